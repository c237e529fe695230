// The host record's layout, field by field, against the offsets of the published filter
// record as a 64-bit Windows host lays it out. Only the header and GoogleTest are used, so
// the same source builds with the Windows cross compiler and runs there: the two platforms
// must give the same numbers.
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>

#include "quellix/host_api.h"

namespace {

struct FieldLayout {
  const char* name;
  size_t offset, size;                  // as this build lays the field out
  size_t expectedOffset, expectedSize;  // x86-64, the record packed to 4 bytes
};

#define QX_FIELD(type, field, offset, size) \
  FieldLayout{#type "." #field, offsetof(type, field), sizeof(type::field), offset, size}

void ExpectLayout(const FieldLayout* fields, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const FieldLayout& f = fields[i];
    EXPECT_EQ(f.offset, f.expectedOffset) << f.name;
    EXPECT_EQ(f.size, f.expectedSize) << f.name;
  }
}

// Every field of the record: one out of place moves all that follow.
TEST(HostRecordLayout, FilterRecordFieldsSitAtTheirPublishedOffsets) {
  const FieldLayout fields[] = {
      QX_FIELD(FilterRecord, serialNumber, 0, 4),
      QX_FIELD(FilterRecord, abortProc, 4, 8),
      QX_FIELD(FilterRecord, progressProc, 12, 8),
      QX_FIELD(FilterRecord, parameters, 20, 8),
      QX_FIELD(FilterRecord, imageSize, 28, 4),
      QX_FIELD(FilterRecord, planes, 32, 2),
      QX_FIELD(FilterRecord, filterRect, 34, 8),
      QX_FIELD(FilterRecord, background, 42, 6),
      QX_FIELD(FilterRecord, foreground, 48, 6),
      QX_FIELD(FilterRecord, maxSpace, 56, 4),
      QX_FIELD(FilterRecord, bufferSpace, 60, 4),
      QX_FIELD(FilterRecord, inRect, 64, 8),
      QX_FIELD(FilterRecord, inLoPlane, 72, 2),
      QX_FIELD(FilterRecord, inHiPlane, 74, 2),
      QX_FIELD(FilterRecord, outRect, 76, 8),
      QX_FIELD(FilterRecord, outLoPlane, 84, 2),
      QX_FIELD(FilterRecord, outHiPlane, 86, 2),
      QX_FIELD(FilterRecord, inData, 88, 8),
      QX_FIELD(FilterRecord, inRowBytes, 96, 4),
      QX_FIELD(FilterRecord, outData, 100, 8),
      QX_FIELD(FilterRecord, outRowBytes, 108, 4),
      QX_FIELD(FilterRecord, isFloating, 112, 1),
      QX_FIELD(FilterRecord, haveMask, 113, 1),
      QX_FIELD(FilterRecord, autoMask, 114, 1),
      QX_FIELD(FilterRecord, maskRect, 116, 8),
      QX_FIELD(FilterRecord, maskData, 124, 8),
      QX_FIELD(FilterRecord, maskRowBytes, 132, 4),
      QX_FIELD(FilterRecord, backColor, 136, 4),
      QX_FIELD(FilterRecord, foreColor, 140, 4),
      QX_FIELD(FilterRecord, hostSig, 144, 4),
      QX_FIELD(FilterRecord, hostProc, 148, 8),
      QX_FIELD(FilterRecord, imageMode, 156, 2),
      QX_FIELD(FilterRecord, imageHRes, 160, 4),
      QX_FIELD(FilterRecord, imageVRes, 164, 4),
      QX_FIELD(FilterRecord, floatCoord, 168, 4),
      QX_FIELD(FilterRecord, wholeSize, 172, 4),
      QX_FIELD(FilterRecord, monitor, 176, 40),
      QX_FIELD(FilterRecord, platformData, 216, 8),
      QX_FIELD(FilterRecord, bufferProcs, 224, 8),
      QX_FIELD(FilterRecord, resourceProcs, 232, 8),
      QX_FIELD(FilterRecord, processEvent, 240, 8),
      QX_FIELD(FilterRecord, displayPixels, 248, 8),
      QX_FIELD(FilterRecord, handleProcs, 256, 8),
      QX_FIELD(FilterRecord, supportsDummyChannels, 264, 1),
      QX_FIELD(FilterRecord, supportsAlternateLayouts, 265, 1),
      QX_FIELD(FilterRecord, wantLayout, 266, 2),
      QX_FIELD(FilterRecord, filterCase, 268, 2),
      QX_FIELD(FilterRecord, dummyPlaneValue, 270, 2),
      QX_FIELD(FilterRecord, premiereHook, 272, 8),
      QX_FIELD(FilterRecord, advanceState, 280, 8),
      QX_FIELD(FilterRecord, supportsAbsolute, 288, 1),
      QX_FIELD(FilterRecord, wantsAbsolute, 289, 1),
      QX_FIELD(FilterRecord, getPropertyObsolete, 292, 8),
      QX_FIELD(FilterRecord, cannotUndo, 300, 1),
      QX_FIELD(FilterRecord, supportsPadding, 301, 1),
      QX_FIELD(FilterRecord, inputPadding, 302, 2),
      QX_FIELD(FilterRecord, outputPadding, 304, 2),
      QX_FIELD(FilterRecord, maskPadding, 306, 2),
      QX_FIELD(FilterRecord, samplingSupport, 308, 1),
      QX_FIELD(FilterRecord, reservedByte, 309, 1),
      QX_FIELD(FilterRecord, inputRate, 312, 4),
      QX_FIELD(FilterRecord, maskRate, 316, 4),
      QX_FIELD(FilterRecord, colorServices, 320, 8),
      QX_FIELD(FilterRecord, inLayerPlanes, 328, 2),
      QX_FIELD(FilterRecord, inTransparencyMask, 330, 2),
      QX_FIELD(FilterRecord, inLayerMasks, 332, 2),
      QX_FIELD(FilterRecord, inInvertedLayerMasks, 334, 2),
      QX_FIELD(FilterRecord, inNonLayerPlanes, 336, 2),
      QX_FIELD(FilterRecord, outLayerPlanes, 338, 2),
      QX_FIELD(FilterRecord, outTransparencyMask, 340, 2),
      QX_FIELD(FilterRecord, outLayerMasks, 342, 2),
      QX_FIELD(FilterRecord, outInvertedLayerMasks, 344, 2),
      QX_FIELD(FilterRecord, outNonLayerPlanes, 346, 2),
      QX_FIELD(FilterRecord, absLayerPlanes, 348, 2),
      QX_FIELD(FilterRecord, absTransparencyMask, 350, 2),
      QX_FIELD(FilterRecord, absLayerMasks, 352, 2),
      QX_FIELD(FilterRecord, absInvertedLayerMasks, 354, 2),
      QX_FIELD(FilterRecord, absNonLayerPlanes, 356, 2),
      QX_FIELD(FilterRecord, inPreDummyPlanes, 358, 2),
      QX_FIELD(FilterRecord, inPostDummyPlanes, 360, 2),
      QX_FIELD(FilterRecord, outPreDummyPlanes, 362, 2),
      QX_FIELD(FilterRecord, outPostDummyPlanes, 364, 2),
      QX_FIELD(FilterRecord, inColumnBytes, 368, 4),
      QX_FIELD(FilterRecord, inPlaneBytes, 372, 4),
      QX_FIELD(FilterRecord, outColumnBytes, 376, 4),
      QX_FIELD(FilterRecord, outPlaneBytes, 380, 4),
      QX_FIELD(FilterRecord, imageServicesProcs, 384, 8),
      QX_FIELD(FilterRecord, propertyProcs, 392, 8),
      QX_FIELD(FilterRecord, inTileHeight, 400, 2),
      QX_FIELD(FilterRecord, inTileWidth, 402, 2),
      QX_FIELD(FilterRecord, inTileOrigin, 404, 4),
      QX_FIELD(FilterRecord, absTileHeight, 408, 2),
      QX_FIELD(FilterRecord, absTileWidth, 410, 2),
      QX_FIELD(FilterRecord, absTileOrigin, 412, 4),
      QX_FIELD(FilterRecord, outTileHeight, 416, 2),
      QX_FIELD(FilterRecord, outTileWidth, 418, 2),
      QX_FIELD(FilterRecord, outTileOrigin, 420, 4),
      QX_FIELD(FilterRecord, maskTileHeight, 424, 2),
      QX_FIELD(FilterRecord, maskTileWidth, 426, 2),
      QX_FIELD(FilterRecord, maskTileOrigin, 428, 4),
      QX_FIELD(FilterRecord, descriptorParameters, 432, 8),
      QX_FIELD(FilterRecord, errorString, 440, 8),
      QX_FIELD(FilterRecord, channelPortProcs, 448, 8),
      QX_FIELD(FilterRecord, documentInfo, 456, 8),
      QX_FIELD(FilterRecord, sSPBasic, 464, 8),
      QX_FIELD(FilterRecord, plugInRef, 472, 8),
      QX_FIELD(FilterRecord, depth, 480, 4),
      QX_FIELD(FilterRecord, iCCprofileData, 484, 8),
      QX_FIELD(FilterRecord, iCCprofileSize, 492, 4),
      QX_FIELD(FilterRecord, canUseICCProfiles, 496, 4),
      QX_FIELD(FilterRecord, hasImageScrap, 500, 4),
      QX_FIELD(FilterRecord, bigDocumentData, 504, 8),
      QX_FIELD(FilterRecord, input3DScene, 512, 8),
      QX_FIELD(FilterRecord, output3DScene, 520, 8),
      QX_FIELD(FilterRecord, createNewLayer, 528, 1),
      QX_FIELD(FilterRecord, iCCWorkingProfileData, 532, 8),
      QX_FIELD(FilterRecord, iCCWorkingProfileSize, 540, 4),
      QX_FIELD(FilterRecord, bufferSpace64, 544, 8),
      QX_FIELD(FilterRecord, maxSpace64, 552, 8),
      QX_FIELD(FilterRecord, reserved, 560, 256),
  };
  ExpectLayout(fields, std::size(fields));
}

// The tables the record points to keep natural alignment: their pointers start at 8.
TEST(HostRecordLayout, TheTablesTheModuleUsesSitAtTheirPublishedOffsets) {
  const FieldLayout fields[] = {
      QX_FIELD(Rect, top, 0, 2),
      QX_FIELD(Rect, right, 6, 2),
      QX_FIELD(VRect, top, 0, 4),
      QX_FIELD(VRect, left, 4, 4),
      QX_FIELD(VRect, bottom, 8, 4),
      QX_FIELD(VRect, right, 12, 4),
      QX_FIELD(Point, v, 0, 2),
      QX_FIELD(Point, h, 2, 2),
      QX_FIELD(PlatformData, hwnd, 0, 8),
      QX_FIELD(HandleProcs, handleProcsVersion, 0, 2),
      QX_FIELD(HandleProcs, numHandleProcs, 2, 2),
      QX_FIELD(HandleProcs, newProc, 8, 8),
      QX_FIELD(HandleProcs, disposeProc, 16, 8),
      QX_FIELD(HandleProcs, getSizeProc, 24, 8),
      QX_FIELD(HandleProcs, setSizeProc, 32, 8),
      QX_FIELD(HandleProcs, lockProc, 40, 8),
      QX_FIELD(HandleProcs, unlockProc, 48, 8),
      QX_FIELD(HandleProcs, recoverSpaceProc, 56, 8),
      QX_FIELD(HandleProcs, disposeRegularHandleProc, 64, 8),
      QX_FIELD(PIDescriptorParameters, descriptorParametersVersion, 0, 2),
      QX_FIELD(PIDescriptorParameters, playInfo, 2, 2),
      QX_FIELD(PIDescriptorParameters, recordInfo, 4, 2),
      QX_FIELD(PIDescriptorParameters, descriptor, 8, 8),
      QX_FIELD(PIDescriptorParameters, writeDescriptorProcs, 16, 8),
      QX_FIELD(PIDescriptorParameters, readDescriptorProcs, 24, 8),
      QX_FIELD(ReadDescriptorProcs, readDescriptorProcsVersion, 0, 2),
      QX_FIELD(ReadDescriptorProcs, numReadDescriptorProcs, 2, 2),
      QX_FIELD(ReadDescriptorProcs, openReadDescriptorProc, 8, 8),
      QX_FIELD(ReadDescriptorProcs, closeReadDescriptorProc, 16, 8),
      QX_FIELD(ReadDescriptorProcs, getKeyProc, 24, 8),
      QX_FIELD(ReadDescriptorProcs, getIntegerProc, 32, 8),
      QX_FIELD(ReadDescriptorProcs, getFloatProc, 40, 8),
      QX_FIELD(ReadDescriptorProcs, getPinnedUnitFloatProc, 144, 8),
      QX_FIELD(WriteDescriptorProcs, writeDescriptorProcsVersion, 0, 2),
      QX_FIELD(WriteDescriptorProcs, numWriteDescriptorProcs, 2, 2),
      QX_FIELD(WriteDescriptorProcs, openWriteDescriptorProc, 8, 8),
      QX_FIELD(WriteDescriptorProcs, closeWriteDescriptorProc, 16, 8),
      QX_FIELD(WriteDescriptorProcs, putIntegerProc, 24, 8),
      QX_FIELD(WriteDescriptorProcs, putFloatProc, 32, 8),
      QX_FIELD(WriteDescriptorProcs, putScopedObjectProc, 128, 8),
      QX_FIELD(BigDocumentStruct, PluginUsing32BitCoordinates, 0, 4),
      QX_FIELD(BigDocumentStruct, imageSize32, 4, 8),
      QX_FIELD(BigDocumentStruct, filterRect32, 12, 16),
      QX_FIELD(BigDocumentStruct, inRect32, 28, 16),
      QX_FIELD(BigDocumentStruct, outRect32, 44, 16),
      QX_FIELD(BigDocumentStruct, maskRect32, 60, 16),
      QX_FIELD(BigDocumentStruct, floatCoord32, 76, 8),
      QX_FIELD(BigDocumentStruct, wholeSize32, 84, 8),
  };
  ExpectLayout(fields, std::size(fields));
}

TEST(HostRecordLayout, StructureSizes) {
  const struct {
    const char* name;
    size_t size, expected;
  } sizes[] = {
      {"FilterRecord", sizeof(FilterRecord), 816},
      {"HandleProcs", sizeof(HandleProcs), 72},
      {"ReadDescriptorProcs", sizeof(ReadDescriptorProcs), 152},
      {"WriteDescriptorProcs", sizeof(WriteDescriptorProcs), 136},
      {"PIDescriptorParameters", sizeof(PIDescriptorParameters), 32},
      {"PIDescriptorSimpleReference", sizeof(PIDescriptorSimpleReference), 276},
      {"BigDocumentStruct", sizeof(BigDocumentStruct), 92},
      {"PlatformData", sizeof(PlatformData), 8},
      {"PlugInMonitor", sizeof(PlugInMonitor), 40},
      {"PSRGBColor", sizeof(PSRGBColor), 6},
      {"Point", sizeof(Point), 4},
      {"VPoint", sizeof(VPoint), 8},
      {"Rect", sizeof(Rect), 8},
      {"VRect", sizeof(VRect), 16},
      {"Boolean", sizeof(Boolean), 1},
      {"Fixed", sizeof(Fixed), 4},
      {"OSType", sizeof(OSType), 4},
      {"Handle", sizeof(Handle), 8},
  };
  for (const auto& s : sizes) EXPECT_EQ(s.size, s.expected) << s.name;
  // Packed to 4: a host may place the record at any 4-byte boundary.
  EXPECT_EQ(alignof(FilterRecord), 4u);
  // The counts a host puts in the tables are the slots the tables have.
  EXPECT_EQ(size_t(kCurrentHandleProcsCount),
            (sizeof(HandleProcs) - offsetof(HandleProcs, newProc)) / sizeof(void*));
  EXPECT_EQ(size_t(kCurrentReadDescriptorProcsCount),
            (sizeof(ReadDescriptorProcs) - offsetof(ReadDescriptorProcs, openReadDescriptorProc)) / sizeof(void*));
  EXPECT_EQ(size_t(kCurrentWriteDescriptorProcsCount),
            (sizeof(WriteDescriptorProcs) - offsetof(WriteDescriptorProcs, openWriteDescriptorProc)) /
                sizeof(void*));
}

#undef QX_FIELD

}  // namespace
