/* Quellix host ABI: what a host passes to PluginMain and what the module calls back.
 *
 * The filter record of the published Photoshop filter plug-in interface, with the tables
 * it points to, laid out as a 64-bit Windows host passes them. The module reads this one
 * layout on every platform, and every host of ours builds it, so a record made here is the
 * record a Windows host makes. Fields are declared with fixed-width types (the Windows
 * `long` is 32 bits): Boolean is 8 bits, Fixed is a 16.16 int32, handles, pointers and
 * callbacks are pointer-sized.
 *
 * Packing: the record itself is packed to 4 bytes, so in a 64-bit build its pointers may
 * fall on 4-byte offsets; the callback tables and the other structures keep the compiler's
 * natural alignment. tests/module/host_record_layout_test.cpp pins the offsets.
 *
 * The module reads imageMode, depth, planes, filterRect, haveMask, maskData, inData,
 * outData, platformData, handleProcs, descriptorParameters and bigDocumentData, calls
 * advanceState, progressProc, abortProc and some handle and descriptor callbacks, and
 * writes only inRect, outRect, maskRect (and their 32-bit forms), the plane ranges,
 * imageMode (32-bit grayscale), descriptorParameters->recordInfo and ->descriptor, and
 * bigDocumentData->PluginUsing32BitCoordinates. Every other field is left as the host set it.
 *
 * Samples as the host delivers and accepts them: 8-bit 0..255; 16-bit 0..32768 (not
 * 65535) in uint16_t; 32-bit float 0..1. CMYK samples count down: the maximum means no
 * ink. Lab: L from 0 to the maximum, a and b neutral at 128 (8-bit) or 16384 (16-bit).
 * Planes run colour channels first, then transparency and other extra channels.
 */
#ifndef QUELLIX_HOST_API_H
#define QUELLIX_HOST_API_H

#include <stddef.h>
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

/* descriptorParameters.recordInfo / playInfo values. */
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

/* Versions and sizes of the tables, as a host of this layout fills them in. */
enum {
  kCurrentHandleProcsVersion = 1,
  kCurrentHandleProcsCount = 8,
  kCurrentReadDescriptorProcsVersion = 0,
  kCurrentReadDescriptorProcsCount = 18,
  kCurrentWriteDescriptorProcsVersion = 0,
  kCurrentWriteDescriptorProcsCount = 16,
  kCurrentDescriptorParametersVersion = 0
};

/* ---- basic types ---- */
typedef uint8_t Boolean;        /* 0 false, anything else true */
typedef int16_t OSErr;          /* 0 success, classic Macintosh error numbers otherwise */
typedef int32_t Fixed;          /* 16.16 fixed point */
typedef uint32_t OSType;        /* four-character code, first character most significant */
typedef OSType PIType;
typedef char* Ptr;
typedef char** Handle;          /* a block owned by the host's handle callbacks; never read through */
typedef unsigned char Str255[256];              /* Pascal string: length byte, then text */
typedef const unsigned char* ConstStr255Param;

typedef struct Point {
  int16_t v, h;
} Point;
typedef struct VPoint {
  int32_t v, h;
} VPoint;
/* Rectangles: top, left, bottom, right; bottom and right exclusive. */
typedef struct Rect {
  int16_t top, left, bottom, right;
} Rect;
typedef struct VRect {
  int32_t top, left, bottom, right;
} VRect;
/* The module's and our programs' name for a 32-bit rectangle. */
typedef VRect HostRect32;

typedef struct PSRGBColor {
  uint16_t red, green, blue;
} PSRGBColor;
typedef uint8_t FilterColor[4];

typedef struct PlugInMonitor {
  Fixed gamma;
  Fixed redX, redY;
  Fixed greenX, greenY;
  Fixed blueX, blueY;
  Fixed whiteX, whiteY;
  Fixed ambient;
} PlugInMonitor;

/* What platformData points to on Windows: the window that parents the dialog. */
typedef struct PlatformData {
  intptr_t hwnd; /* host window, or 0 */
} PlatformData;

/* Tables and records the module never looks into. */
typedef struct BufferProcs BufferProcs;
typedef struct ResourceProcs ResourceProcs;
typedef struct ImageServicesProcs ImageServicesProcs;
typedef struct PropertyProcs PropertyProcs;
typedef struct ChannelPortProcs ChannelPortProcs;
typedef struct ReadImageDocumentDesc ReadImageDocumentDesc;
typedef struct SPBasicSuite SPBasicSuite;
typedef struct PSPixelMap PSPixelMap;
typedef struct ColorServicesInfo ColorServicesInfo;

/* ---- callbacks of the record ---- */
typedef Boolean (*TestAbortProc)(void);                     /* true: the user asked to stop */
typedef void (*ProgressProc)(int32_t done, int32_t total);
typedef void (*HostProc)(int16_t selector, intptr_t* data);
typedef void (*ProcessEventProc)(void* event);
typedef OSErr (*DisplayPixelsProc)(const PSPixelMap* source, const VRect* srcRect, int32_t dstRow,
                                   int32_t dstCol, void* platformContext);
/* Commits the output rows offered by the previous call, then delivers the rectangles now
 * requested: inRect, outRect (pre-filled with the document's current pixels) and maskRect
 * may be requested together. Nonzero: an error, and nothing is delivered. */
typedef OSErr (*AdvanceStateProc)(void);
typedef OSErr (*GetPropertyProc)(PIType signature, PIType key, int32_t index, intptr_t* simpleProperty,
                                 Handle* complexProperty);
typedef OSErr (*ColorServicesProc)(ColorServicesInfo* info);

/* ---- handle callbacks ---- */
typedef Handle (*NewPIHandleProc)(int32_t size);
typedef void (*DisposePIHandleProc)(Handle h);
typedef int32_t (*GetPIHandleSizeProc)(Handle h);
typedef OSErr (*SetPIHandleSizeProc)(Handle h, int32_t newSize);
typedef Ptr (*LockPIHandleProc)(Handle h, Boolean moveHigh);
typedef void (*UnlockPIHandleProc)(Handle h);
typedef void (*RecoverSpaceProc)(int32_t size);
typedef void (*DisposeRegularPIHandleProc)(Handle h);

typedef struct HandleProcs {
  int16_t handleProcsVersion;          /* 1 */
  int16_t numHandleProcs;              /* callbacks that follow (8) */
  NewPIHandleProc newProc;             /* allocate a handle of size bytes, or null */
  DisposePIHandleProc disposeProc;     /* release a handle (descriptor handles among them) */
  GetPIHandleSizeProc getSizeProc;     /* size of a handle's block in bytes */
  SetPIHandleSizeProc setSizeProc;     /* resize a handle's block */
  LockPIHandleProc lockProc;           /* pointer to a handle's bytes */
  UnlockPIHandleProc unlockProc;       /* end of a lockProc */
  RecoverSpaceProc recoverSpaceProc;   /* ask the host to free memory */
  DisposeRegularPIHandleProc disposeRegularHandleProc; /* release a handle the host did not make */
} HandleProcs;

/* ---- descriptor callbacks ---- */
typedef uint32_t DescriptorKeyID;   /* four-character codes */
typedef uint32_t DescriptorTypeID;  /* 'long', 'doub', ... */
typedef uint32_t DescriptorUnitID;
typedef uint32_t DescriptorEnumID;
typedef DescriptorKeyID DescriptorKeyIDArray[]; /* ends with a 0 key */
typedef Handle PIDescriptorHandle;
typedef struct PIOpaqueReadDescriptor* PIReadDescriptor;
typedef struct PIOpaqueWriteDescriptor* PIWriteDescriptor;

typedef struct PIDescriptorSimpleReference {
  DescriptorTypeID desiredClass;
  DescriptorKeyID keyForm;
  struct PIDescriptorSimpleReferenceKeyData {
    Str255 name;
    int32_t index;
    DescriptorTypeID type;
    DescriptorEnumID value;
  } keyData;
} PIDescriptorSimpleReference;

typedef PIReadDescriptor (*OpenReadDescriptorProc)(PIDescriptorHandle descriptor, DescriptorKeyIDArray keys);
typedef OSErr (*CloseReadDescriptorProc)(PIReadDescriptor token);
typedef Boolean (*GetKeyProc)(PIReadDescriptor token, DescriptorKeyID* key, DescriptorTypeID* type,
                              int32_t* flags);
typedef OSErr (*GetIntegerProc)(PIReadDescriptor token, int32_t* value);
typedef OSErr (*GetFloatProc)(PIReadDescriptor token, double* value);
typedef OSErr (*GetUnitFloatProc)(PIReadDescriptor token, DescriptorUnitID* unit, double* value);
typedef OSErr (*GetBooleanProc)(PIReadDescriptor token, Boolean* value);
typedef OSErr (*GetTextProc)(PIReadDescriptor token, Handle* value);
typedef OSErr (*GetAliasProc)(PIReadDescriptor token, Handle* value);
typedef OSErr (*GetEnumeratedProc)(PIReadDescriptor token, DescriptorEnumID* value);
typedef OSErr (*GetClassProc)(PIReadDescriptor token, DescriptorTypeID* value);
typedef OSErr (*GetSimpleReferenceProc)(PIReadDescriptor token, PIDescriptorSimpleReference* value);
typedef OSErr (*GetObjectProc)(PIReadDescriptor token, DescriptorTypeID* type, PIDescriptorHandle* value);
typedef OSErr (*GetCountProc)(PIReadDescriptor token, uint32_t* value);
typedef OSErr (*GetStringProc)(PIReadDescriptor token, Str255* value);
typedef OSErr (*GetPinnedIntegerProc)(PIReadDescriptor token, int32_t min, int32_t max, int32_t* value);
typedef OSErr (*GetPinnedFloatProc)(PIReadDescriptor token, const double* min, const double* max,
                                    double* value);
typedef OSErr (*GetPinnedUnitFloatProc)(PIReadDescriptor token, const double* min, const double* max,
                                        DescriptorUnitID* unit, double* value);

typedef PIWriteDescriptor (*OpenWriteDescriptorProc)(void);
typedef OSErr (*CloseWriteDescriptorProc)(PIWriteDescriptor token, PIDescriptorHandle* newDescriptor);
typedef OSErr (*PutIntegerProc)(PIWriteDescriptor token, DescriptorKeyID key, int32_t value);
typedef OSErr (*PutFloatProc)(PIWriteDescriptor token, DescriptorKeyID key, const double* value);
typedef OSErr (*PutUnitFloatProc)(PIWriteDescriptor token, DescriptorKeyID key, DescriptorUnitID unit,
                                  const double* value);
typedef OSErr (*PutBooleanProc)(PIWriteDescriptor token, DescriptorKeyID key, Boolean value);
typedef OSErr (*PutTextProc)(PIWriteDescriptor token, DescriptorKeyID key, Handle value);
typedef OSErr (*PutAliasProc)(PIWriteDescriptor token, DescriptorKeyID key, Handle value);
typedef OSErr (*PutEnumeratedProc)(PIWriteDescriptor token, DescriptorKeyID key, DescriptorTypeID type,
                                   DescriptorEnumID value);
typedef OSErr (*PutClassProc)(PIWriteDescriptor token, DescriptorKeyID key, DescriptorTypeID value);
typedef OSErr (*PutSimpleReferenceProc)(PIWriteDescriptor token, DescriptorKeyID key,
                                        const PIDescriptorSimpleReference* value);
typedef OSErr (*PutObjectProc)(PIWriteDescriptor token, DescriptorKeyID key, DescriptorTypeID type,
                               PIDescriptorHandle value);
typedef OSErr (*PutCountProc)(PIWriteDescriptor token, DescriptorKeyID key, uint32_t count);
typedef OSErr (*PutStringProc)(PIWriteDescriptor token, DescriptorKeyID key, ConstStr255Param value);
typedef OSErr (*PutScopedClassProc)(PIWriteDescriptor token, DescriptorKeyID key, DescriptorTypeID value);
typedef OSErr (*PutScopedObjectProc)(PIWriteDescriptor token, DescriptorKeyID key, DescriptorTypeID type,
                                     PIDescriptorHandle value);

/* Every slot in its place; the module calls only open, close, getKey, getInteger and getFloat. */
typedef struct ReadDescriptorProcs {
  int16_t readDescriptorProcsVersion;  /* 0 */
  int16_t numReadDescriptorProcs;      /* 18 */
  OpenReadDescriptorProc openReadDescriptorProc;   /* start reading a descriptor for the keys, or null */
  CloseReadDescriptorProc closeReadDescriptorProc; /* end reading */
  GetKeyProc getKeyProc;               /* next key with its type; false when none is left */
  GetIntegerProc getIntegerProc;       /* value of the current 'long' key */
  GetFloatProc getFloatProc;           /* value of the current 'doub' key */
  GetUnitFloatProc getUnitFloatProc;
  GetBooleanProc getBooleanProc;
  GetTextProc getTextProc;
  GetAliasProc getAliasProc;
  GetEnumeratedProc getEnumeratedProc;
  GetClassProc getClassProc;
  GetSimpleReferenceProc getSimpleReferenceProc;
  GetObjectProc getObjectProc;
  GetCountProc getCountProc;
  GetStringProc getStringProc;
  GetPinnedIntegerProc getPinnedIntegerProc;
  GetPinnedFloatProc getPinnedFloatProc;
  GetPinnedUnitFloatProc getPinnedUnitFloatProc;
} ReadDescriptorProcs;

/* Every slot in its place; the module calls only open, close, putInteger and putFloat. */
typedef struct WriteDescriptorProcs {
  int16_t writeDescriptorProcsVersion; /* 0 */
  int16_t numWriteDescriptorProcs;     /* 16 */
  OpenWriteDescriptorProc openWriteDescriptorProc;    /* start a new descriptor, or null */
  CloseWriteDescriptorProc closeWriteDescriptorProc;  /* finish it into a new handle */
  PutIntegerProc putIntegerProc;       /* add a 'long' key */
  PutFloatProc putFloatProc;           /* add a 'doub' key */
  PutUnitFloatProc putUnitFloatProc;
  PutBooleanProc putBooleanProc;
  PutTextProc putTextProc;
  PutAliasProc putAliasProc;
  PutEnumeratedProc putEnumeratedProc;
  PutClassProc putClassProc;
  PutSimpleReferenceProc putSimpleReferenceProc;
  PutObjectProc putObjectProc;
  PutCountProc putCountProc;
  PutStringProc putStringProc;
  PutScopedClassProc putScopedClassProc;
  PutScopedObjectProc putScopedObjectProc;
} WriteDescriptorProcs;

typedef struct PIDescriptorParameters {
  int16_t descriptorParametersVersion; /* 0 */
  int16_t playInfo;                    /* plugInDialogDisplay asks for the dialog */
  int16_t recordInfo;                  /* set by the module to plugInDialogOptional */
  PIDescriptorHandle descriptor;       /* recorded parameters in, new record out */
  WriteDescriptorProcs* writeDescriptorProcs; /* callbacks to record parameters */
  ReadDescriptorProcs* readDescriptorProcs;   /* callbacks to read recorded parameters */
} PIDescriptorParameters;

/* 32-bit coordinates for documents beyond 30000 pixels. */
typedef struct BigDocumentStruct {
  int32_t PluginUsing32BitCoordinates; /* set to 1 by the module: use the *32 fields */
  VPoint imageSize32;
  VRect filterRect32;                  /* area to filter */
  VRect inRect32;                      /* input row requested */
  VRect outRect32;                     /* output row offered */
  VRect maskRect32;                    /* mask row requested */
  VPoint floatCoord32;
  VPoint wholeSize32;
} BigDocumentStruct;

/* The filter record handed to PluginMain, every field in its published place. */
#pragma pack(push, 4)
typedef struct FilterRecord {
  int32_t serialNumber;          /* 0 */
  TestAbortProc abortProc;       /* true: the user asked to stop */
  ProgressProc progressProc;     /* progress (done, total) */
  Handle parameters;
  Point imageSize;
  int16_t planes;                /* planes per pixel, colour channels first */
  Rect filterRect;               /* area to filter (16-bit form) */
  PSRGBColor background;
  PSRGBColor foreground;
  int32_t maxSpace;
  int32_t bufferSpace;
  Rect inRect;                   /* input row requested; all zero requests nothing */
  int16_t inLoPlane;             /* first input plane requested */
  int16_t inHiPlane;             /* last input plane requested */
  Rect outRect;                  /* output row offered; all zero requests nothing */
  int16_t outLoPlane;            /* first output plane offered */
  int16_t outHiPlane;            /* last output plane offered */
  void* inData;                  /* requested input row, planes interleaved per pixel */
  int32_t inRowBytes;
  void* outData;                 /* output row to fill, planes interleaved per pixel */
  int32_t outRowBytes;
  Boolean isFloating;
  Boolean haveMask;              /* a selection exists */
  Boolean autoMask;
  Rect maskRect;                 /* mask row requested; all zero requests nothing */
  void* maskData;                /* mask bytes of the requested mask row, 0..255 */
  int32_t maskRowBytes;
  FilterColor backColor;
  FilterColor foreColor;
  OSType hostSig;
  HostProc hostProc;
  int16_t imageMode;             /* document mode (plugInMode...); rewritten to 17 for 32-bit gray */
  Fixed imageHRes;
  Fixed imageVRes;
  Point floatCoord;
  Point wholeSize;
  PlugInMonitor monitor;
  void* platformData;            /* a PlatformData: the host window */
  BufferProcs* bufferProcs;
  ResourceProcs* resourceProcs;
  ProcessEventProc processEvent;
  DisplayPixelsProc displayPixels;
  HandleProcs* handleProcs;      /* host handle callbacks */
  Boolean supportsDummyChannels;
  Boolean supportsAlternateLayouts;
  int16_t wantLayout;
  int16_t filterCase;
  int16_t dummyPlaneValue;
  void* premiereHook;
  AdvanceStateProc advanceState; /* delivers/accepts the requested rectangles; nonzero is an error */
  Boolean supportsAbsolute;
  Boolean wantsAbsolute;
  GetPropertyProc getPropertyObsolete;
  Boolean cannotUndo;
  Boolean supportsPadding;
  int16_t inputPadding;
  int16_t outputPadding;
  int16_t maskPadding;
  char samplingSupport;
  char reservedByte;
  Fixed inputRate;
  Fixed maskRate;
  ColorServicesProc colorServices;
  int16_t inLayerPlanes;
  int16_t inTransparencyMask;
  int16_t inLayerMasks;
  int16_t inInvertedLayerMasks;
  int16_t inNonLayerPlanes;
  int16_t outLayerPlanes;
  int16_t outTransparencyMask;
  int16_t outLayerMasks;
  int16_t outInvertedLayerMasks;
  int16_t outNonLayerPlanes;
  int16_t absLayerPlanes;
  int16_t absTransparencyMask;
  int16_t absLayerMasks;
  int16_t absInvertedLayerMasks;
  int16_t absNonLayerPlanes;
  int16_t inPreDummyPlanes;
  int16_t inPostDummyPlanes;
  int16_t outPreDummyPlanes;
  int16_t outPostDummyPlanes;
  int32_t inColumnBytes;
  int32_t inPlaneBytes;
  int32_t outColumnBytes;
  int32_t outPlaneBytes;
  ImageServicesProcs* imageServicesProcs;
  PropertyProcs* propertyProcs;
  int16_t inTileHeight;
  int16_t inTileWidth;
  Point inTileOrigin;
  int16_t absTileHeight;
  int16_t absTileWidth;
  Point absTileOrigin;
  int16_t outTileHeight;
  int16_t outTileWidth;
  Point outTileOrigin;
  int16_t maskTileHeight;
  int16_t maskTileWidth;
  Point maskTileOrigin;
  PIDescriptorParameters* descriptorParameters; /* recorded parameters and their callbacks */
  Str255* errorString;
  ChannelPortProcs* channelPortProcs;
  ReadImageDocumentDesc* documentInfo;
  SPBasicSuite* sSPBasic;
  void* plugInRef;
  int32_t depth;                 /* bits per sample: 1, 8, 16 or 32 */
  Handle iCCprofileData;
  int32_t iCCprofileSize;
  int32_t canUseICCProfiles;
  int32_t hasImageScrap;
  BigDocumentStruct* bigDocumentData; /* 32-bit coordinates, or null */
  PIDescriptorParameters* input3DScene;
  PIDescriptorParameters* output3DScene;
  Boolean createNewLayer;
  Handle iCCWorkingProfileData;
  int32_t iCCWorkingProfileSize;
  int64_t bufferSpace64;
  int64_t maxSpace64;
  /* What follows is not pinned by public sources: zeroed room that a host of ours hands
   * over, so that a module reading a later field finds 0 there. */
  uint8_t reserved[256];
} FilterRecord;
#pragma pack(pop)

/* Exported by the module: the host calls it once per selector. */
typedef void (*PluginMainProc)(int16_t selector, FilterRecord* record, intptr_t* data, int16_t* result);

#ifdef __cplusplus
}
#endif

#endif
