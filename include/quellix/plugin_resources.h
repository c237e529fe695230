/* Quellix plug-in resources: the property list and the scripting terminology (id 16000).
 *
 * A host learns from these what the module is, which entry point to call and which
 * documents it accepts, before it runs any of the module's code. The module carries one
 * QxPlugInResources record in two equivalent ways:
 *   - the ELF section named QX_RESOURCES_SECTION (".quellix.resources"), which holds the
 *     record's bytes and nothing else: read it straight from the file, no loading needed;
 *   - the exported data symbol QX_RESOURCES_SYMBOL ("QuellixPlugInResources"), for a host
 *     that has loaded the module anyway.
 * The record holds no pointers (texts are NUL-terminated in fixed arrays, all integers in
 * the machine's byte order), so the bytes mean the same in the file and in memory. Check
 * magic, layoutVersion and recordSize before reading further.
 */
#ifndef QUELLIX_PLUGIN_RESOURCES_H
#define QUELLIX_PLUGIN_RESOURCES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QX_RESOURCES_SECTION ".quellix.resources"
#define QX_RESOURCES_SYMBOL "QuellixPlugInResources"
#define QX_RESOURCES_MAGIC 0x51585253u /* 'QXRS' */
#define QX_RESOURCES_LAYOUT 2u

#define QX_TEXT 64
#define QX_LONG_TEXT 256
#define QX_MAX_TERMS 8

/* Bits of QxPropertyList.modes, one per document family (bit n = 1 << plugInMode n of the
 * 8-bit mode). Deeper modes belong to their family: Gray16 and Gray32 to grayscale, RGB48
 * and RGB96 to RGB, Lab48 to Lab, CMYK64 to CMYK, deep multichannel to multichannel,
 * Duotone16 to duotone. */
enum {
  qxModeBitmap = 1u << 0,
  qxModeGrayScale = 1u << 1,
  qxModeIndexedColor = 1u << 2,
  qxModeRGBColor = 1u << 3,
  qxModeCMYKColor = 1u << 4,
  qxModeHSLColor = 1u << 5,
  qxModeHSBColor = 1u << 6,
  qxModeMultichannel = 1u << 7,
  qxModeDuotone = 1u << 8,
  qxModeLabColor = 1u << 9
};

/* How the host prepares one filter case (fici). */
typedef struct {
  uint8_t inputHandling;  /* 4: transparent input pixels handed over as white matted */
  uint8_t outputHandling; /* 4: output matted against white */
  uint8_t flags1;         /* 6: works with blank data, filters layer masks; host copies source
                             to destination and writes nothing outside the selection */
  uint8_t flags2;         /* 0 */
} QxFilterCase;

/* The property list; every property belongs to the vendor in `vendor`. */
typedef struct {
  uint32_t vendor;                 /* '8BIM' */
  uint32_t kind;                   /* 'kind': '8BFM', a filter */
  char name[QX_TEXT];              /* 'name': menu name, "Quellix..." */
  char category[QX_TEXT];          /* 'catg': menu category */
  uint32_t interfaceVersion;       /* 'vers': 0x00040000, interface 4.0 */
  char entryPoint[QX_TEXT];        /* '8664': name of the exported entry point */
  uint32_t modes;                  /* 'mode': qxMode... bits of the accepted families */
  int32_t scriptingVersion;        /* 'hstm': 0 */
  uint32_t scriptingClass;         /* 'hstm': suite class, 'BVX_' */
  uint32_t scriptingEvent;         /* 'hstm': event, 'qxKn' */
  int32_t terminologyId;           /* 'hstm': 16000 */
  char scriptingScope[QX_TEXT];    /* 'hstm': unique scope string */
  char enableIf[QX_LONG_TEXT];     /* 'enbl': condition on PSHOP_ImageMode / PSHOP_ImageDepth
                                      that a document must also meet */
  int32_t maxWidth;                /* 'ms32': widest document accepted */
  int32_t maxHeight;               /* 'ms32': tallest document accepted */
  uint32_t filterLayerSupport;     /* 'flly': 1, filters layers */
  QxFilterCase filterCases[7];     /* 'fici': the seven filter cases, all alike */
  char moduleVersion[QX_TEXT];     /* this module's release, e.g. "0.1.0" (QUELLIX_VERSION of
                                      quellix/version.h); 'vers' above is the host interface's */
} QxPropertyList;

/* One parameter of the terminology's event. */
typedef struct {
  char name[QX_TEXT];   /* scripting name, e.g. "Threshold" */
  uint32_t key;         /* descriptor key, e.g. 'epsT' */
  uint32_t type;        /* 'long' (integer) or 'doub' (floating point) */
  uint32_t flags;       /* 0 */
  double minimum;       /* smallest value the module takes from a descriptor */
  double maximum;       /* largest value the module takes from a descriptor */
  double defaultValue;  /* value used when none was ever recorded or accepted */
  char label[QX_TEXT];  /* the dialog's label for it */
} QxTermParameter;

/* The scripting terminology: one suite with one event. */
typedef struct {
  uint16_t formatMajor, formatMinor; /* 1.0 */
  int16_t language, script;          /* 0, 0 */
  char suiteName[QX_TEXT];           /* "Tessaline" */
  char suiteDescription[QX_TEXT];    /* "Brevix" */
  uint32_t suiteId;                  /* 'BVX_' */
  int16_t suiteLevel, suiteVersion;  /* 1, 1 */
  char eventName[QX_TEXT];           /* "Quellix,Kn" */
  char eventDescription[QX_TEXT];    /* free text */
  uint32_t eventClass;               /* 'BVX_' */
  uint32_t eventId;                  /* 'qxKn' */
  uint32_t replyType;                /* 'null' */
  uint32_t directParamType;          /* '#ImR' */
  uint32_t directParamFlags;         /* 0xB000 */
  int32_t parameterCount;            /* entries used in parameters */
  QxTermParameter parameters[QX_MAX_TERMS]; /* the event's parameters */
} QxTerminology;

typedef struct {
  uint32_t magic;        /* QX_RESOURCES_MAGIC */
  uint32_t layoutVersion;/* QX_RESOURCES_LAYOUT */
  uint32_t recordSize;   /* sizeof(QxPlugInResources) */
  int32_t resourceId;    /* 16000, the id both resources carry */
  QxPropertyList pipl;   /* the property list */
  QxTerminology terms;   /* the scripting terminology */
} QxPlugInResources;

#ifdef __cplusplus
}
#endif

#endif
