/* Quellix direct-call interface: pattern removal on images in memory or raw frame files,
 * without a host. Exported by Quellix64.8bf with C linkage. Calls must not overlap, neither
 * with each other nor with a host run.
 */
#ifndef QUELLIX_DIRECT_API_H
#define QUELLIX_DIRECT_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses; any other value is the removal run's own status. */
enum {
  TLAPI_OK = 0,
  TLAPI_BAD_REQUEST = 2,     /* bad geometry, format, pointer or file, or any call after a rejected image */
  TLAPI_NO_MEMORY = -108,    /* work memory could not be had; nothing was processed */
  TLAPI_CANCELLED = -128     /* dialog cancelled, or the image exceeds 7500 pixels on a side */
};

/* Pixel formats: abs(code) is the number of bytes per pixel. */
enum {
  TLAPI_GRAY8 = 1,           /* one 8-bit channel, processed in place */
  TLAPI_RGB8 = 3,            /* three 8-bit channels, processed in place */
  TLAPI_GRAY16 = 2,          /* one 16-bit channel 0..65535, processed in a scaled copy */
  TLAPI_RGB16 = 6,           /* three 16-bit channels 0..65535, likewise */
  TLAPI_GRAY16_HALF = -2,    /* one 16-bit channel 0..32768, processed in place */
  TLAPI_RGB16_HALF = -6      /* three 16-bit channels 0..32768, processed in place */
};

enum { TLAPI_PARAM_TEXT_BYTES = 4096, TLAPI_PATH_BYTES = 1024 };

/* Filled by CreateInstance; the blocks belong to the module until FreeInstance. */
typedef struct TLAPI_Instance {
  char* paramText;           /* parameter lines in, results out; zero-filled at creation */
  char* description;         /* the module's name and purpose, NUL-terminated */
  uint32_t reserved;         /* not written at creation; zero after FreeInstance */
  uint32_t paramTextCapacity;/* 4096 */
} TLAPI_Instance;

typedef struct TLAPI_Image {
  int32_t width;             /* pixels per row */
  int32_t height;            /* rows */
  int32_t format;            /* one of the format codes */
  uint8_t reserved[4];
  void* pixels;              /* rows of width * abs(format) bytes, back to back */
} TLAPI_Image;

typedef struct TLAPI_Stream {
  int32_t width;
  int32_t height;
  int32_t format;
  int32_t firstFrame;        /* first frame to process, 0-based */
  int32_t lastFrame;         /* last frame to process */
  int32_t dialogFrame;       /* the frame that receives the dialog request */
  char inputPath[TLAPI_PATH_BYTES];   /* raw frames, no header; NUL-terminated */
  char outputPath[TLAPI_PATH_BYTES];  /* receives the processed frames only */
} TLAPI_Stream;

#ifdef __cplusplus
#define QUELLIX_STATIC_ASSERT static_assert
#else
#define QUELLIX_STATIC_ASSERT _Static_assert
#endif
QUELLIX_STATIC_ASSERT(sizeof(void*) == 8, "the direct-call records are laid out for 64-bit pointers");
QUELLIX_STATIC_ASSERT(offsetof(TLAPI_Instance, paramText) == 0, "TLAPI_Instance.paramText");
QUELLIX_STATIC_ASSERT(offsetof(TLAPI_Instance, description) == 8, "TLAPI_Instance.description");
QUELLIX_STATIC_ASSERT(offsetof(TLAPI_Instance, reserved) == 16, "TLAPI_Instance.reserved");
QUELLIX_STATIC_ASSERT(offsetof(TLAPI_Instance, paramTextCapacity) == 20, "TLAPI_Instance.paramTextCapacity");
QUELLIX_STATIC_ASSERT(sizeof(TLAPI_Instance) == 24, "TLAPI_Instance size");
QUELLIX_STATIC_ASSERT(offsetof(TLAPI_Image, width) == 0, "TLAPI_Image.width");
QUELLIX_STATIC_ASSERT(offsetof(TLAPI_Image, height) == 4, "TLAPI_Image.height");
QUELLIX_STATIC_ASSERT(offsetof(TLAPI_Image, format) == 8, "TLAPI_Image.format");
QUELLIX_STATIC_ASSERT(offsetof(TLAPI_Image, pixels) == 16, "TLAPI_Image.pixels");
QUELLIX_STATIC_ASSERT(sizeof(TLAPI_Image) == 24, "TLAPI_Image size");
QUELLIX_STATIC_ASSERT(offsetof(TLAPI_Stream, firstFrame) == 12, "TLAPI_Stream.firstFrame");
QUELLIX_STATIC_ASSERT(offsetof(TLAPI_Stream, lastFrame) == 16, "TLAPI_Stream.lastFrame");
QUELLIX_STATIC_ASSERT(offsetof(TLAPI_Stream, dialogFrame) == 20, "TLAPI_Stream.dialogFrame");
QUELLIX_STATIC_ASSERT(offsetof(TLAPI_Stream, inputPath) == 24, "TLAPI_Stream.inputPath");
QUELLIX_STATIC_ASSERT(offsetof(TLAPI_Stream, outputPath) == 1048, "TLAPI_Stream.outputPath");
QUELLIX_STATIC_ASSERT(sizeof(TLAPI_Stream) == 2072, "TLAPI_Stream size");
#undef QUELLIX_STATIC_ASSERT

/* 0, or TLAPI_NO_MEMORY when the instance's blocks cannot be allocated (fields then zero). */
int32_t TLAPI_CreateInstance(TLAPI_Instance* instance);
/* Releases the blocks and zeroes the record; null is ignored. */
void TLAPI_FreeInstance(TLAPI_Instance* instance);
/* Filters the image; a non-null dialogRequest shows the dialog. On any status but 0 the pixels
   are left as they were. */
int32_t TLAPI_Process(TLAPI_Instance* instance, TLAPI_Image* image, void* dialogRequest);
/* Filters frames firstFrame..lastFrame of a raw file into another; the dialog frame gets the request. */
int32_t TLAPI_ProcessStream(TLAPI_Instance* instance, TLAPI_Stream* stream, void* dialogRequest);

/* The same operations under other names, for callers built against them. */
int32_t VRAPI_CreateInstance(TLAPI_Instance* instance);
void VRAPI_FreeInstance(TLAPI_Instance* instance);
int32_t VRAPI_Process(TLAPI_Instance* instance, TLAPI_Image* image, void* dialogRequest);
int32_t VRAPI_ProcessStream(TLAPI_Instance* instance, TLAPI_Stream* stream, void* dialogRequest);
int32_t _Moraine(TLAPI_Instance* instance);
void _Fjord(TLAPI_Instance* instance);
int32_t _Tarn(TLAPI_Instance* instance, TLAPI_Image* image, void* dialogRequest);
int32_t _Scree(TLAPI_Instance* instance, TLAPI_Stream* stream, void* dialogRequest);

/* Function types for callers that load the module at run time. */
typedef int32_t (*TLAPI_CreateInstanceProc)(TLAPI_Instance*);
typedef void (*TLAPI_FreeInstanceProc)(TLAPI_Instance*);
typedef int32_t (*TLAPI_ProcessProc)(TLAPI_Instance*, TLAPI_Image*, void*);
typedef int32_t (*TLAPI_ProcessStreamProc)(TLAPI_Instance*, TLAPI_Stream*, void*);

#ifdef __cplusplus
}
#endif

#endif
