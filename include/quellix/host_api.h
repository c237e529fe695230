/* Quellix host ABI: what a host passes to PluginMain and what the module calls back.
 *
 * This is Quellix's own definition of a Photoshop-style filter interface: the
 * selectors, the filter record, and the handle and descriptor callback tables.
 * Only the fields the module reads or writes are given meaning here; the layout
 * is ours and is shared by the module and every host built against this header.
 *
 * Samples as the host delivers and accepts them: 8-bit 0..255; 16-bit 0..32768 (not
 * 65535) in uint16_t; 32-bit float 0..1. CMYK samples count down: the maximum means no
 * ink. Lab: L from 0 to the maximum, a and b neutral at 128 (8-bit) or 16384 (16-bit).
 * Planes run colour channels first, then transparency and other extra channels.
 */
#ifndef QUELLIX_HOST_API_H
#define QUELLIX_HOST_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Selectors passed to PluginMain. Only start and continue act. */
enum {
  filterSelectorAbout = 0,
  filterSelectorParameters = 1,
  filterSelectorPrepare = 2,
  filterSelectorStart = 3,
  filterSelectorContinue = 4,
  filterSelectorFinish = 5
};

/* Document modes (FilterRecord.imageMode). */
enum {
  plugInModeBitmap = 0,
  plugInModeGrayScale = 1,
  plugInModeIndexedColor = 2,
  plugInModeRGBColor = 3,
  plugInModeCMYKColor = 4,
  plugInModeHSLColor = 5,
  plugInModeHSBColor = 6,
  plugInModeMultichannel = 7,
  plugInModeDuotone = 8,
  plugInModeLabColor = 9,
  plugInModeGray16 = 10,
  plugInModeRGB48 = 11,
  plugInModeLab48 = 12,
  plugInModeCMYK64 = 13,
  plugInModeDeepMultichannel = 14,
  plugInModeDuotone16 = 15,
  plugInModeRGB96 = 16,
  plugInModeGray32 = 17
};

/* descriptorParameters.playInfo / recordInfo values. */
enum {
  plugInDialogOptional = 0,
  plugInDialogRequired = 1,
  plugInDialogNone = 2
};
enum {
  plugInDialogDontDisplay = 0,
  plugInDialogDisplay = 1,
  plugInDialogSilent = 2
};

typedef int16_t OSErr;      /* 0 success, classic Macintosh error numbers otherwise */
typedef uint32_t DescKey;   /* four-character code, first character most significant */
typedef uint32_t DescType;  /* 'long', 'doub', ... */
typedef struct QxHostHandle* Handle; /* opaque block owned by the host's handle callbacks */

/* Rectangles: top, left, bottom, right; bottom and right exclusive. */
typedef struct {
  int16_t top, left, bottom, right;
} HostRect16;
typedef struct {
  int32_t top, left, bottom, right;
} HostRect32;

/* ---- handle callbacks ---- */
typedef Handle (*NewPIHandleProc)(int32_t size);
typedef void (*DisposePIHandleProc)(Handle h);
typedef int32_t (*GetPIHandleSizeProc)(Handle h);
typedef OSErr (*SetPIHandleSizeProc)(Handle h, int32_t newSize);
typedef void* (*LockPIHandleProc)(Handle h, uint8_t moveHigh);
typedef void (*UnlockPIHandleProc)(Handle h);
typedef void (*RecoverSpaceProc)(int32_t size);
typedef void (*DisposeRegularPIHandleProc)(Handle h);

typedef struct {
  int16_t handleProcsVersion;          /* 1 for this layout */
  int16_t numHandleProcs;              /* number of callbacks that follow (8) */
  NewPIHandleProc newProc;             /* allocate a handle of size bytes, or null */
  DisposePIHandleProc disposeProc;     /* release a handle (descriptor handles among them) */
  GetPIHandleSizeProc getSizeProc;     /* size of a handle's block in bytes */
  SetPIHandleSizeProc setSizeProc;     /* resize a handle's block */
  LockPIHandleProc lockProc;           /* pointer to a handle's bytes */
  UnlockPIHandleProc unlockProc;       /* end of a lockProc */
  RecoverSpaceProc recoverSpaceProc;   /* ask the host to free memory (unused) */
  DisposeRegularPIHandleProc disposeRegularHandleProc; /* release a non-host handle (unused) */
} HandleProcs;

/* ---- descriptor callbacks ---- */
typedef struct QxReadDescriptor* PIReadDescriptor;
typedef struct QxWriteDescriptor* PIWriteDescriptor;

typedef PIReadDescriptor (*OpenReadDescriptorProc)(Handle descriptor, const DescKey* keys);
typedef OSErr (*CloseReadDescriptorProc)(PIReadDescriptor token);
typedef uint8_t (*GetKeyProc)(PIReadDescriptor token, DescKey* key, DescType* type, int32_t* flags);
typedef OSErr (*GetIntegerProc)(PIReadDescriptor token, int32_t* value);
typedef OSErr (*GetFloatProc)(PIReadDescriptor token, double* value);

typedef PIWriteDescriptor (*OpenWriteDescriptorProc)(void);
typedef OSErr (*CloseWriteDescriptorProc)(PIWriteDescriptor token, Handle* newDescriptor);
typedef OSErr (*PutIntegerProc)(PIWriteDescriptor token, DescKey key, int32_t value);
typedef OSErr (*PutFloatProc)(PIWriteDescriptor token, DescKey key, const double* value);

typedef struct {
  int16_t readDescriptorProcsVersion;    /* 0 for this layout */
  int16_t numReadDescriptorProcs;        /* 5 */
  OpenReadDescriptorProc openReadDescriptorProc;   /* start reading a descriptor for the keys, or null */
  CloseReadDescriptorProc closeReadDescriptorProc; /* end reading */
  GetKeyProc getKeyProc;                 /* next key with its type; false when none is left */
  GetIntegerProc getIntegerProc;         /* value of the current 'long' key */
  GetFloatProc getFloatProc;             /* value of the current 'doub' key */
} ReadDescriptorProcs;

typedef struct {
  int16_t writeDescriptorProcsVersion;   /* 0 for this layout */
  int16_t numWriteDescriptorProcs;       /* 4 */
  OpenWriteDescriptorProc openWriteDescriptorProc;    /* start a new descriptor, or null */
  CloseWriteDescriptorProc closeWriteDescriptorProc;  /* finish it into a new handle */
  PutIntegerProc putIntegerProc;         /* add a 'long' key */
  PutFloatProc putFloatProc;             /* add a 'doub' key */
} WriteDescriptorProcs;

typedef struct {
  int16_t descriptorParametersVersion;   /* 0 for this layout */
  int16_t playInfo;                      /* plugInDialogDisplay asks for the dialog */
  int16_t recordInfo;                    /* set by the module to plugInDialogOptional */
  Handle descriptor;                     /* recorded parameters in, new record out */
  WriteDescriptorProcs* writeDescriptorProcs; /* callbacks to record parameters */
  ReadDescriptorProcs* readDescriptorProcs;   /* callbacks to read recorded parameters */
} PIDescriptorParameters;

/* 32-bit coordinates for documents beyond 32767 pixels. */
typedef struct {
  int32_t PluginUsing32BitCoordinates;   /* set to 1 by the module: use the *32 rectangles */
  HostRect32 filterRect32;               /* area to filter */
  HostRect32 inRect32;                   /* input row requested */
  HostRect32 outRect32;                  /* output row offered */
  HostRect32 maskRect32;                 /* mask row requested */
} BigDocumentStruct;

/* Host platform data: the window that parents the dialog. */
typedef struct {
  void* hwnd;                            /* host window, or null */
} PlatformData;

/* Commits the output rows offered by the previous call, then delivers the rectangles now
 * requested: inRect, outRect (pre-filled with the document's current pixels) and maskRect
 * may be requested together. Nonzero: an error, and nothing is delivered. */
typedef OSErr (*AdvanceStateProc)(void);
typedef void (*ProgressProc)(int32_t done, int32_t total);
typedef uint8_t (*TestAbortProc)(void);

/* The filter record handed to PluginMain. */
typedef struct FilterRecord {
  int16_t imageMode;             /* document mode (plugInMode...); rewritten to 17 for 32-bit gray */
  int16_t depth;                 /* bits per sample: 1, 8, 16 or 32 */
  int16_t planes;                /* planes per pixel, colour channels first */
  HostRect16 filterRect;         /* area to filter (16-bit form) */
  uint8_t haveMask;              /* a selection exists */
  const uint8_t* maskData;       /* mask bytes of the requested mask row, 0..255 */
  int32_t maskRowBytes;          /* bytes between mask rows (one row is delivered) */
  HostRect16 inRect;             /* input row requested; all zero requests nothing */
  HostRect16 outRect;            /* output row offered; all zero requests nothing */
  HostRect16 maskRect;           /* mask row requested; all zero requests nothing */
  int16_t inLoPlane;             /* first input plane requested */
  int16_t inHiPlane;             /* last input plane requested */
  int16_t outLoPlane;            /* first output plane offered */
  int16_t outHiPlane;            /* last output plane offered */
  void* inData;                  /* requested input row, planes interleaved per pixel */
  int32_t inRowBytes;            /* bytes between input rows */
  void* outData;                 /* output row to fill, planes interleaved per pixel */
  int32_t outRowBytes;           /* bytes between output rows */
  AdvanceStateProc advanceState; /* delivers/accepts the requested rectangles; nonzero is an error */
  ProgressProc progressProc;     /* progress (done, total) */
  TestAbortProc abortProc;       /* true: the user asked to stop */
  PlatformData* platformData;    /* host window */
  HandleProcs* handleProcs;      /* host handle callbacks */
  PIDescriptorParameters* descriptorParameters; /* recorded parameters and their callbacks */
  BigDocumentStruct* bigDocumentData;           /* 32-bit coordinates, or null */
} FilterRecord;

/* Exported by the module: the host calls it once per selector. */
typedef void (*PluginMainProc)(int16_t selector, FilterRecord* record, intptr_t* data, int16_t* result);

#ifdef __cplusplus
}
#endif

#endif
