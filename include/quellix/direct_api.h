/* Quellix direct-call interface: pattern removal on images in memory or raw frame files,
 * without a host. Exported by Quellix64.8bf with C linkage. Extensions beyond these functions
 * are declared in quellix/quellix_ext.h, quellix/quellix_threads.h and quellix/quellix_analysis.h.
 *
 * ONE CALL AT A TIME
 *   The module keeps process-wide state (its buffers, the run description, the preferences),
 *   so it serves one call at a time: every export (PluginMain included) holds one
 *   process-wide lock, and a call made from another thread while one runs waits until it
 *   ends. Do not call from a signal handler. Only QuellixRequestStop (quellix_ext.h) may be
 *   called at any time; it does not wait.
 *
 * THE REJECTION LATCH -- read this
 *   The first image that TLAPI_Process rejects (width or height below 1, an unknown format
 *   code, or null pixels) sets a process-wide latch that is never cleared: from then on EVERY
 *   TLAPI_Process and every TLAPI_ProcessStream returns TLAPI_BAD_REQUEST (2) and processes
 *   nothing, for every instance, until the module is unloaded. Validate width, height, format
 *   and pixels before calling. A stream with bad geometry returns 2 without setting the latch;
 *   a null instance or image record does not set it either. A long-running host that would
 *   rather go on serving may clear the latch with QuellixClearRejection (quellix_ext.h), an
 *   opt-in reset: without that call the latch stays set as described.
 *
 * OWNERSHIP
 *   TLAPI_CreateInstance fills a caller-owned TLAPI_Instance with two blocks that belong to the
 *   module (the parameter text and the description) until TLAPI_FreeInstance releases them;
 *   do not free or reallocate them. The caller may read and write the parameter text's 4096
 *   bytes between calls. Image, stream and pixel memory belong to the caller; the module keeps
 *   no pointer to any of them after a call returns.
 *
 * THE PARAMETER TEXT (instance->paramText, 4096 bytes, NUL-terminated)
 *   Lines are separated by CR (13). Every character below 32 is dropped from a line before it
 *   is read, so CR LF works too -- but LF ALONE IS NOT A SEPARATOR: an LF-only text reads as one
 *   line, and only its first value can take effect. Use CR or CR LF.
 *   Each line: a six-character tag, the four-character key, one separator, the value:
 *       <long>epsT,60          pattern frequency acceptance, integer 0..100 (%)
 *       <doub>NoRd,6.000000    notch radius, decimal 1..16 (spectrum pixels)
 *       <doub>LFct,8.000000    low frequency protection, decimal 1..128
 *   The tag (characters 1-6) and the separator (character 11) are not examined: the key is
 *   characters 7-10 and the value starts at character 12. Values are read in the C locale:
 *   leading white space and a sign are allowed, reading stops at the first character that is
 *   not part of the number, and a value without digits reads as 0. Only the first three lines
 *   are read (empty lines count), in any order; unknown keys, lines shorter than 12
 *   characters and values out of range are ignored -- the value held before stays.
 *   The value held before is the last one accepted in a dialog of this process (kept in the
 *   preferences), or 0 when none was. When the protection value ends up 0 (neither given nor
 *   ever accepted), the run uses the defaults 60, 6 and 8 for all three, whatever acceptance
 *   and radius the text gave: give LFct whenever you give the others.
 *   Written back: every call that reaches the filter (also when its dialog is cancelled)
 *   replaces the text with the three lines in the order above, integers in decimal and
 *   decimals with six places, each line ended by CR LF, e.g.
 *       "<long>epsT,60\r\n<doub>NoRd,6.000000\r\n<doub>LFct,8.000000\r\n"
 *   holding the values the run used: the defaults when they were used, the dialog's values
 *   when one was accepted. A call refused before the run (statuses 2 and -128 for the request
 *   itself, -108 before the filter started) leaves the text as it was. The text a call writes
 *   back is what the next call reads, so values accepted in one call carry into the next.
 *
 * THE PREFERENCES FILE
 *   Every call that reaches the filter loads and saves "Plug-In Preferences.xyz" in $TMPDIR
 *   (or /tmp; on Windows the folder GetTempPathW names): the last accepted values, the
 *   dialog's highlight colour and other settings. It
 *   is replaced whole through a private temporary file; a link or anything but a plain file
 *   at that name is left alone (the settings are then not saved).
 *
 * STATUSES
 *   0 (TLAPI_OK)            done: the image or every frame from first to last was filtered.
 *   2 (TLAPI_BAD_REQUEST)   a null record, width or height below 1, an unknown format, null
 *                           pixels, any call after a rejected image (see the latch), and for
 *                           streams: last frame before first, a path without its NUL, an input
 *                           that is missing or not a plain file, an input that ends before the
 *                           first frame to process (so no frame was processed), an output that
 *                           is the input (same path or same file), a link, a folder or a device,
 *                           and an output that cannot be created or written in full.
 *   -108 (TLAPI_NO_MEMORY)  work memory could not be had; nothing was processed. A run the
 *                           process could not hold is refused so before it starts, with the
 *                           module's message (see quellix_side_limit.h).
 *   -128 (TLAPI_CANCELLED)  the dialog was cancelled; or the image is over the side limit, 7500
 *                           pixels unless QuellixSetSideLimit raised it (refused before any
 *                           pixel is read, with the module's message on standard error or in
 *                           a message box); or a stream was asked to
 *                           stop (QuellixRequestStop).
 *   Any other value is the removal run's own status. On every status but 0 the caller's pixels
 *   are left as they were and a stream's output file is left exactly as it was.
 *
 * DIALOG
 *   A non-null dialogRequest shows the filter dialog (it needs a display; without one the
 *   call returns -128). Null runs without it.
 */
#ifndef QUELLIX_DIRECT_API_H
#define QUELLIX_DIRECT_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses (see STATUSES above); any other value is the removal run's own status. */
enum {
  TLAPI_OK = 0,
  TLAPI_BAD_REQUEST = 2,     /* bad geometry, format, pointer or file, or any call after a rejected image */
  TLAPI_NO_MEMORY = -108,    /* work memory could not be had; nothing was processed */
  TLAPI_CANCELLED = -128     /* dialog cancelled, or the image exceeds the side limit (7500) */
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

/* A raw frame file: frames back to back without any header, each `height` rows of
 * `width` * abs(format) bytes laid out like TLAPI_Image pixels. Frames before firstFrame are
 * read and dropped; frames firstFrame..lastFrame are processed in order, each as one
 * TLAPI_Process call whose parameter text is the one the frame before wrote back. A final
 * partial frame is processed whole: the rest of the frame block keeps the previous frame's
 * bytes (zeros when it is the first frame read). The output receives the processed frames
 * only, in the same layout. */
typedef struct TLAPI_Stream {
  int32_t width;
  int32_t height;
  int32_t format;
  int32_t firstFrame;        /* first frame to process, 0-based */
  int32_t lastFrame;         /* last frame to process */
  int32_t dialogFrame;       /* the frame that receives the dialog request */
  char inputPath[TLAPI_PATH_BYTES];   /* raw frames, no header; NUL-terminated (UTF-8 on Windows) */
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
/* Filters the image; a non-null dialogRequest shows the dialog. Formats 1, 3, -2 and -6 are
   filtered in the caller's memory; formats 2 and 6 in a scaled copy, written back only on
   success. On any status but 0 the pixels are left as they were. A rejected image sets the
   latch (see above). */
int32_t TLAPI_Process(TLAPI_Instance* instance, TLAPI_Image* image, void* dialogRequest);
/* Filters frames firstFrame..lastFrame of a raw frame file into outputPath; frame dialogFrame
   gets dialogRequest, the others run without a dialog. The input may be a plain file, or on
   POSIX a FIFO or a device (opening a FIFO waits for its writer). An input that ends before
   firstFrame, an empty one included, gives an empty output and status 0.
   A plain output (or a new one) is written to a temporary file in its folder (created
   exclusively, never through a link) and renamed over it only after the last frame was
   written and synced; it gets the permissions of the file it replaces, or those of a new file
   (0666 less the umask). An output that is a symbolic link is written through: the file it
   leads to is replaced so, and the link stays; a link that leads nowhere is refused. On
   Windows an existing output is replaced in place (keeping its attributes), a link there is
   refused, and one that another program holds open is retried briefly, then refused. On any
   status but 0 a plain output is left exactly as it was and no temporary remains.
   On POSIX a FIFO or a device output (/dev/null, a pipe another program reads) is written
   directly, frame by frame (opening a FIFO waits for its reader): on a failure, frames
   already written stay with the reader, and the status says the stream did not complete. A
   reader that goes away fails the call with 2; no SIGPIPE reaches the caller from it.
   The output may not be the input, under any name (a link, a hard link): status 2.
   A process that limits its file size should ignore SIGXFSZ, so that a short write is
   reported instead of ending it. */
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
