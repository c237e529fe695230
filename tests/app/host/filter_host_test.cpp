// The record our programs hand a module: the published filter record as a real host fills
// it, seen from a stand-in module that keeps a copy of what it was given.
#include "filter_host.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

struct Seen {
  int starts = 0;
  FilterRecord record{};
  BigDocumentStruct big{};
  HandleProcs handles{};
  PIDescriptorParameters desc{};
  ReadDescriptorProcs reads{};
  WriteDescriptorProcs writes{};
  bool platform = false;
};
Seen gSeen;

// Asks for no pixels: the host then ends the run after start.
void KeepRecord(int16_t selector, FilterRecord* r, intptr_t*, int16_t* result) {
  *result = 0;
  if (selector != filterSelectorStart) return;
  ++gSeen.starts;
  gSeen.record = *r;
  if (r->bigDocumentData) gSeen.big = *r->bigDocumentData;
  if (r->handleProcs) gSeen.handles = *r->handleProcs;
  if (r->descriptorParameters) {
    gSeen.desc = *r->descriptorParameters;
    if (gSeen.desc.readDescriptorProcs) gSeen.reads = *gSeen.desc.readDescriptorProcs;
    if (gSeen.desc.writeDescriptorProcs) gSeen.writes = *gSeen.desc.writeDescriptorProcs;
  }
  gSeen.platform = r->platformData != nullptr;
}

// Slots of a table that hold a callback.
template <typename Table>
std::vector<bool> Filled(const Table& t, size_t firstSlot) {
  std::vector<bool> filled;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&t);
  for (size_t at = firstSlot; at + sizeof(void*) <= sizeof(Table); at += sizeof(void*)) {
    void* slot = nullptr;
    std::memcpy(&slot, bytes + at, sizeof slot);
    filled.push_back(slot != nullptr);
  }
  return filled;
}

TEST(FilterHost, HandsTheModuleThePublishedRecordFilledAsARealHostFillsIt) {
  for (const bool dialog : {false, true}) {
    SCOPED_TRACE(dialog);
    gSeen = Seen{};
    quellix::HostImage image;
    image.width = 40000;  // beyond the 16-bit fields, which then hold their largest value
    image.height = 3;
    image.planes = 4;
    image.colours = 3;
    image.bytes = 1;
    image.mode = plugInModeRGBColor;
    image.depth = 8;
    image.pixels.assign(size_t(image.width) * image.height * image.planes, 0);
    quellix::RunRequest req;
    req.image = &image;
    req.filterRect = HostRect32{0, 2, 3, 39000};
    req.dialog = dialog;
    const quellix::RunResult result = quellix::RunFilter(&KeepRecord, req);
    ASSERT_EQ(result.status, 0);
    ASSERT_EQ(gSeen.starts, 1);

    const FilterRecord& r = gSeen.record;
    EXPECT_EQ(r.serialNumber, 0);
    EXPECT_NE(r.hostSig, 0u);
    EXPECT_EQ(r.imageMode, plugInModeRGBColor);
    EXPECT_EQ(r.depth, 8);
    EXPECT_EQ(r.planes, 4);
    EXPECT_EQ(r.imageSize.v, 3);
    EXPECT_EQ(r.imageSize.h, 32767);
    EXPECT_EQ(r.wholeSize.v, r.imageSize.v);
    EXPECT_EQ(r.wholeSize.h, r.imageSize.h);
    EXPECT_EQ(r.filterRect.right, 32767);
    EXPECT_EQ(r.imageHRes, 72 << 16);
    EXPECT_EQ(r.imageVRes, 72 << 16);
    EXPECT_GT(r.maxSpace, 0);
    EXPECT_TRUE(gSeen.platform);
    ASSERT_NE(r.bigDocumentData, nullptr);
    EXPECT_EQ(gSeen.big.imageSize32.v, 3);
    EXPECT_EQ(gSeen.big.imageSize32.h, 40000);
    EXPECT_EQ(gSeen.big.wholeSize32.h, 40000);
    EXPECT_EQ(gSeen.big.filterRect32.right, 39000);
    EXPECT_EQ(gSeen.big.filterRect32.left, 2);

    // Handle callbacks: the published version with all eight there.
    EXPECT_EQ(gSeen.handles.handleProcsVersion, 1);
    EXPECT_EQ(gSeen.handles.numHandleProcs, 8);
    EXPECT_EQ(Filled(gSeen.handles, offsetof(HandleProcs, newProc)), std::vector<bool>(8, true));
    // Descriptor tables: every slot counted; the ones a module reads and records with are there.
    EXPECT_EQ(gSeen.desc.descriptorParametersVersion, 0);
    EXPECT_EQ(gSeen.desc.playInfo, dialog ? plugInDialogDisplay : plugInDialogSilent);
    EXPECT_EQ(gSeen.reads.readDescriptorProcsVersion, 0);
    EXPECT_EQ(gSeen.reads.numReadDescriptorProcs, 18);
    std::vector<bool> reads(18, false);
    for (int i = 0; i < 5; ++i) reads[size_t(i)] = true;  // open, close, key, integer, float
    EXPECT_EQ(Filled(gSeen.reads, offsetof(ReadDescriptorProcs, openReadDescriptorProc)), reads);
    EXPECT_EQ(gSeen.writes.writeDescriptorProcsVersion, 0);
    EXPECT_EQ(gSeen.writes.numWriteDescriptorProcs, 16);
    std::vector<bool> writes(16, false);
    for (int i = 0; i < 4; ++i) writes[size_t(i)] = true;  // open, close, integer, float
    EXPECT_EQ(Filled(gSeen.writes, offsetof(WriteDescriptorProcs, openWriteDescriptorProc)), writes);
  }
}

}  // namespace
