/*
 * Exercises the preview code end to end on small synthetic buffers: padded row reads, format
 * conversion, zooming, spectrum rendering, the staged preview cycle and the painting of bound
 * dialog items. The code under test takes much of its input from the global gDialog and the buffer
 * store, so the base fixture resets both around each test. Derived fixtures fill gDialog with the
 * buffers and sizes a stage needs, run the stages in order, and compare single pixels with values
 * worked out by hand. Expected numbers depend on truncation when floats become integers, so
 * changing a scale factor or a rounding step shows up here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "buffers/buffer_store.h"
#include "buffers/convert_buffer.h"
#include "platform/memory.h"
#include "window/message_box.h"
#include "ui/dialog_helpers.h"
#include "window/window.h"
#include "window/window_headless.h"
#include "resources/dialog_templates.h"
#include "ui/dialog_state.h"
#include "ui/preview.h"
#include "ui/spectrum_view.h"

namespace {

class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetBufferStore();
    FlushBuffers();
    gDialog = FilterDialogState{};
  }
  void TearDown() override {
    ReleaseBoundItems();
    // The row pointers live only in gDialog, so they have to be released before the assignment
    // below overwrites them.
    for (uint8_t* p : {gDialog.extendedRow, gDialog.conversionRow, gDialog.complexRow})
      ReleaseBlock(p);
    gDialog = FilterDialogState{};
    FlushBuffers();
    // The bound-item test installs a sink that captures a local vector by reference, so it must
    // not stay installed for later tests.
    SetMessageBoxSink({});
  }
  static BufferId Make(uint32_t w, uint32_t h, uint32_t bpp) {
    BufferId id = 0;
    // A failed creation is recorded but does not stop the test; the caller then carries on with id
    // 0.
    EXPECT_EQ(CreateBuffer("test", w, h, bpp, &id), 0);
    return id;
  }
  // Addresses a pixel on the assumption that rows are packed with no padding, so the stride is
  // width times bytesPerPixel. Coordinates are not range checked, and the pointer is good only
  // while the buffer exists.
  static uint8_t* Px(BufferId id, int32_t x, int32_t y) {
    BufferRecord& r = BufferRecordOf(id);
    return r.data + (size_t(y) * r.width + size_t(x)) * r.bytesPerPixel;
  }
  // Reads 16-bit sample c of a pixel; memcpy avoids alignment and aliasing trouble on the byte
  // buffer.
  static uint16_t U16(BufferId id, int32_t x, int32_t y, int c = 0) {
    uint16_t v;
    std::memcpy(&v, Px(id, x, y) + 2 * c, 2);
    return v;
  }
  static void Set16(BufferId id, int32_t x, int32_t y, int c, uint16_t v) {
    std::memcpy(Px(id, x, y) + 2 * c, &v, 2);
  }
  static std::tuple<int, int, int> Rgb(BufferId id, int32_t x, int32_t y) {
    const uint8_t* p = Px(id, x, y);
    return {p[0], p[1], p[2]};
  }
};

TEST_F(PreviewTest, ReadRowPaddedZeroesWhatLiesOutside) {
  BufferId id = Make(4, 2, 1);
  std::memcpy(Px(id, 0, 0), "\x01\x02\x03\x04", 4);
  uint8_t out[8];
  std::memset(out, 0xEE, sizeof out);
  // Six pixels are asked for from column 2 of a 4-wide row: two exist (3 and 4) and four must be
  // filled with zeros. The 0xEE in out[6] shows that nothing is written past the requested count.
  ReadRowPadded(id, 2, 0, 6, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{3, 4, 0, 0, 0, 0}));
  EXPECT_EQ(out[6], 0xEE);
  std::memset(out, 0xEE, sizeof out);
  // Row 2 is the first row below a buffer of height 2, so the whole result is padding.
  ReadRowPadded(id, 0, 2, 4, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  ReadRowPadded(id, 9, 0, 3, out);
  EXPECT_EQ(out[0] | out[1] | out[2], 0);
}

TEST_F(PreviewTest, CopyConvertsBetweenTheFourFormats) {
  struct Case {
    uint32_t from, to;
    std::vector<uint16_t> in;   // one pixel's samples
    std::vector<uint16_t> out;  // the destination pixel's samples
  };
  const std::vector<Case> cases = {
      {1, 2, {100}, {12850}},          {1, 3, {100}, {100, 100, 100}},
      {1, 6, {255}, {32768, 32768, 32768}},  // 255 x 128.50197 = 32768.0
      {2, 1, {32768}, {255}},          {2, 3, {16384}, {127, 127, 127}},
      {2, 6, {1234}, {1234, 1234, 1234}},
      {3, 1, {30, 60, 90}, {60}},      {3, 2, {255, 255, 255}, {32768}},
      {3, 6, {1, 2, 3}, {128, 257, 385}},
      {6, 1, {32768, 0, 0}, {85}},     {6, 2, {300, 300, 300}, {300}},
      {6, 3, {32768, 16384, 128}, {255, 127, 0}},
  };
  for (const Case& c : cases) {
    FlushBuffers();
    BufferId s = Make(3, 2, c.from), d = Make(2, 3, c.to);
    // Source pixel (1, 1) holds the case; the copy starts at (1, 1).
    for (size_t k = 0; k < c.in.size(); ++k) {
      // Formats 1 and 3 hold one byte per sample, 2 and 6 hold two, so the same list of samples
      // needs two ways of writing.
      if (c.from <= 1 || c.from == 3) Px(s, 1, 1)[k] = uint8_t(c.in[k]);
      else Set16(s, 1, 1, int(k), c.in[k]);
    }
    // The fill is non-zero so that the zeros expected below must have been written by the copy.
    std::memset(BufferRecordOf(d).data, 0x55, 2 * 3 * c.to);
    CopyBufferAtOffset(s, 1, 1, d);
    for (size_t k = 0; k < c.out.size(); ++k) {
      const int got = (c.to == 1 || c.to == 3) ? Px(d, 0, 0)[k] : U16(d, 0, 0, int(k));
      EXPECT_EQ(got, c.out[k]) << c.from << "->" << c.to << " sample " << k;
    }
    // Column 2 of the source is past the copy's reach: the padding reads zeros; the rows
    // below the source are zero.
    const int last = (c.to == 1 || c.to == 3) ? Px(d, 1, 0)[0] : U16(d, 1, 0);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(Px(d, 0, 1)[0], 0);
    EXPECT_EQ(Px(d, 0, 2)[0], 0);
  }
}

TEST_F(PreviewTest, EnlargingReplicatesBlocksCutAtTheEdges) {
  BufferId s = Make(4, 3, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      uint8_t* p = Px(s, x, y);
      // Red encodes the column and green the row, so a wrong pixel tells which source position was
      // read. The constant 7 in blue keeps every source pixel distinct from black.
      p[0] = uint8_t(10 * x + 1);
      p[1] = uint8_t(10 * y + 1);
      p[2] = 7;
    }
  for (float z : {2.0f, 3.0f}) {
    const int k = int(z);
    BufferId d = Make(7, 5, 3);  // blocks are cut at column 7 and row 5
    ResampleBuffer(s, 1, 0, z, d);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        // The view starts at source column 1, and each source pixel covers k x k destination
        // pixels. At zoom 2, destination column 6 maps to 1 + 6 / 2 = 4, past the last source
        // column 3, so it must be black; at zoom 3 it maps to 3 and is still inside.
        const int sx = 1 + x / k, sy = y / k;
        const auto want = sx > 3 ? std::make_tuple(0, 0, 0)  // past the source: black
                                 : std::make_tuple(10 * sx + 1, 10 * sy + 1, 7);
        EXPECT_EQ(Rgb(d, x, y), want)
            << z << " " << x << "," << y;
      }
    FreeBuffer(d);
  }
  // At 100% the zoomed view is the source converted to the destination's format.
  BufferId gray = Make(4, 3, 1);
  ResampleBuffer(s, 0, 0, 1.0f, gray);
  // Source pixel (2, 1) is (21, 11, 7), with sum 39 and mean 13.
  EXPECT_EQ(Px(gray, 2, 1)[0], (21 + 11 + 7) * 0.33333334f);
}

TEST_F(PreviewTest, ReducingSamplesPixelsInvApart) {
  // 512 columns into 250: column 249 mixes source columns 509 and 511 (512 limited).
  BufferId s = Make(512, 2, 1);
  // Both rows are alike, so vertical mixing cannot alter the result. Column 509 is 0, which leaves
  // only the right-hand sample's share to measure.
  for (int y = 0; y < 2; ++y) {
    Px(s, 509, y)[0] = 0;
    Px(s, 510, y)[0] = 100;
    Px(s, 511, y)[0] = 200;
  }
  BufferId d = Make(250, 1, 3);
  const float z = 250.0f / 512.0f;
  ResampleBuffer(s, 0, 0, z, d);
  // One destination step is 512 / 250 = 2.048 source columns, so column 249 falls at 509.952. The
  // right-hand weight is 0.952, and 0.952 x 200 truncates to 190; taking the adjacent column 510
  // instead would give 0.952 x 100, about 95.
  const float inv = 1.0f / z;
  const float x = 249 * inv;
  const float fx = x - 509;
  const int expect = int(fx * 200.0f);
  EXPECT_EQ(std::get<0>(Rgb(d, 249, 0)), expect);
  EXPECT_GT(expect, 180);  // 510 would have given about 95
}

class SpectrumViewTest : public PreviewTest {
 protected:
  // A uniform spectrum of 150 with the mask at `m` everywhere, red highlight, PSPEC of w x h.
  void Prepare(float protection, uint8_t m, int32_t w = 512, int32_t h = 512) {
    // These three buffers are the only ones alive after Prepare, which is the count the tests
    // compare with to find a leaked scratch buffer.
    gDialog.spectrumGray8Id = Make(512, 512, 1);
    std::memset(BufferRecordOf(gDialog.spectrumGray8Id).data, 150, 512 * 512);
    gDialog.tempMask = Make(512, 512, 1);
    std::memset(BufferRecordOf(gDialog.tempMask).data, m, 512 * 512);
    gDialog.spectrumView = Make(uint32_t(w), uint32_t(h), 3);
    // The protected disc shrinks as this grows: the tests expect radius 32 for 8 and radius 256
    // for 1, that is 256 divided by the value.
    gDialog.lowFrequencyProtection = protection;
  }
  const uint8_t red[3] = {255, 0, 0};
  const uint8_t cyan[3] = {0, 255, 255};
};

TEST_F(SpectrumViewTest, FlatColoursAndDisc) {
  Prepare(8, 255);
  RenderFlatSpectrum(1.0f, red);
  const BufferId v = gDialog.spectrumView;
  // The gray 150 contributes two thirds, 100. Where the mask is 255 the highlight adds a third,
  // 255 / 3 = 85, giving 185 in red. In the disc the complementary colour is added at half that
  // strength, 42, giving 142 in green and blue.
  const auto outside = std::make_tuple(185, 100, 100), inside = std::make_tuple(100, 142, 142);
  EXPECT_EQ(Rgb(v, 0, 0), outside);
  EXPECT_EQ(Rgb(v, 256, 256), inside);
  EXPECT_EQ(Rgb(v, 223, 256), outside);
  EXPECT_EQ(Rgb(v, 224, 256), inside);  // radius 32 round (256, 256)
  EXPECT_EQ(Rgb(v, 288, 256), inside);
  EXPECT_EQ(Rgb(v, 289, 256), outside);
  EXPECT_EQ(Rgb(v, 256, 225), inside);
  EXPECT_EQ(Rgb(v, 256, 224), outside);  // d = 0 there: the row is not tinted
  EXPECT_EQ(LiveBufferCount(), 3);  // the scratch buffer is gone

  // Kept frequencies are gray at two thirds; cyan turns the disc dark red.
  FlushBuffers();
  Prepare(8, 0);
  RenderFlatSpectrum(1.0f, cyan);
  EXPECT_EQ(Rgb(gDialog.spectrumView, 10, 10), std::make_tuple(100, 100, 100));
  EXPECT_EQ(Rgb(gDialog.spectrumView, 256, 256), std::make_tuple(142, 100, 100));
}

TEST_F(SpectrumViewTest, WholeDiscAtProtectionOne) {
  Prepare(1, 255);
  RenderFlatSpectrum(1.0f, red);
  const BufferId v = gDialog.spectrumView;
  const auto inside = std::make_tuple(100, 142, 142), outside = std::make_tuple(185, 100, 100);
  // With radius 256 the disc spans the view. On the centre row, column 0 is expected to stay
  // outside while columns 1 and 511 are inside; the right edge at 512 would lie beyond the view.
  EXPECT_EQ(Rgb(v, 0, 256), outside);
  EXPECT_EQ(Rgb(v, 1, 256), inside);
  EXPECT_EQ(Rgb(v, 511, 256), inside);
  EXPECT_EQ(Rgb(v, 256, 0), outside);  // d = 0 at row 0: not tinted
}

TEST_F(SpectrumViewTest, ScaledToTheItemWidthWithBlackBelow) {
  Prepare(8, 255, 245, 250);
  // The scale fits 512 columns into the view's 245, so the picture is also 245 rows high and the
  // last five of the 250 rows must be cleared. The disc's centre moves from 256 to about 122.
  RenderFlatSpectrum(245.0f / 512.0f, red);
  const BufferId v = gDialog.spectrumView;
  EXPECT_EQ(Rgb(v, 5, 5), std::make_tuple(185, 100, 100));
  EXPECT_EQ(Rgb(v, 122, 122), std::make_tuple(100, 142, 142));
  for (int y = 245; y < 250; ++y) EXPECT_EQ(Rgb(v, 100, y), std::make_tuple(0, 0, 0)) << y;
}

TEST_F(SpectrumViewTest, ReliefKeepsTheColours) {
  Prepare(8, 255);
  Render3DSpectrum(1.0f, red);
  std::set<std::tuple<int, int, int>> colours;
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) colours.insert(Rgb(gDialog.spectrumView, x, y));
  // Only the two tints, black and the white of the horizon lines: the geometry changes,
  // the colours do not.
  const std::set<std::tuple<int, int, int>> allowed = {
      {0, 0, 0}, {255, 255, 255}, {185, 100, 100}, {100, 142, 142}};
  for (const auto& c : colours) EXPECT_TRUE(allowed.count(c)) << std::get<0>(c) << "," << std::get<1>(c);
  EXPECT_TRUE(colours.count({185, 100, 100}));
  EXPECT_TRUE(colours.count({100, 142, 142}));
  // A flat height 150 relief: the front row's line sits 0.6 H down, raised by 150 x zScale.
  EXPECT_EQ(Rgb(gDialog.spectrumView, 0, 200), std::make_tuple(185, 100, 100));
  EXPECT_EQ(Rgb(gDialog.spectrumView, 0, 10), std::make_tuple(0, 0, 0));
  EXPECT_EQ(LiveBufferCount(), 3);
}

// The preview cycle over a 300 x 200 gray image in the small template's 564 x 497 preview.
class PreviewCycleTest : public PreviewTest {
 protected:
  // Fills gDialog by hand with what the stages read. It overwrites the row pointers and buffer ids
  // without releasing old ones, so a test calling it repeatedly has to free them in between.
  void SetUpCycle(bool previewOn, uint32_t bpp = 1) {
    FilterDialogState& d = gDialog;
    d.imageId = Make(300, 200, bpp);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 300; ++x) Px(d.imageId, x, y)[0] = uint8_t((x + 3 * y) % 251);
    d.imageWidth = 300;
    d.imageHeight = 200;
    d.imageBpp = int32_t(bpp);
    d.channels = bpp >= 3 ? 3 : 1;
    d.previewWidth = 564;
    d.previewHeight = 497;
    // The image is smaller than the preview in both directions, so there is nothing to scroll.
    d.maxOriginX = d.maxOriginY = 0;
    // The margins centre the preview in the 1024 x 1024 tile: 230 columns on each side, and 527 /
    // 2 = 263 rows after integer division, which leaves one spare row.
    d.tileMarginX = (1024 - 564) / 2;
    d.tileMarginY = (1024 - 497) / 2;
    d.previewOn = previewOn;
    d.rowBytes = (d.previewWidth + 2 * (d.tileMarginX + d.tileMarginY) + 1539 + d.imageWidth) * 12;
    d.extendedRow = static_cast<uint8_t*>(AllocateBlock(size_t(d.rowBytes)));
    d.conversionRow = static_cast<uint8_t*>(AllocateBlock(size_t(d.rowBytes)));
    d.complexRow = static_cast<uint8_t*>(AllocateBlock(24576));
    for (int c = 0; c < 3; ++c) {
      d.proxy[c] = Make(1024, 1024, 8);
      d.proxyCache[c] = Make(1024, 1024, 8);
    }
    d.proxyView = Make(564, 497, 3);
  }
  // Reads the first four bytes of an 8-byte proxy pixel as a float.
  static float Re(BufferId id, int x, int y) {
    float v;
    std::memcpy(&v, Px(id, x, y), 4);
    return v;
  }
  // What a sample becomes through the 16-bit scale and back.
  static int RoundTrip(int v) { return int(float(uint16_t(v * 128.50197f)) * 0.007781982f); }
};

TEST_F(PreviewCycleTest, TileRepeatsEdgesAndOutsideIsBlack) {
  SetUpCycle(true);
  RunTileStage();
  const FilterDialogState& d = gDialog;
  const int mx = d.tileMarginX, my = d.tileMarginY;
  // Tile (mx + x, my + y) is image (x, y); above and left the first row and column repeat,
  // below the last row; past the right margin it is black.
  EXPECT_EQ(Re(d.proxy[0], mx + 17, my + 5), uint16_t(((17 + 15) % 251) * 128.50197f));
  EXPECT_EQ(Re(d.proxy[0], mx + 17, 0), Re(d.proxy[0], mx + 17, my));
  EXPECT_EQ(Re(d.proxy[0], mx + 17, 1023), Re(d.proxy[0], mx + 17, my + 199));
  EXPECT_EQ(Re(d.proxy[0], 0, my + 5), Re(d.proxy[0], mx, my + 5));
  // The right-hand repeat is as wide as the margin: column 230 + 300 + 229 = 759 still holds the
  // last image column, while 761 is black.
  EXPECT_EQ(Re(d.proxy[0], mx + 300 + mx - 1, my + 5), Re(d.proxy[0], mx + 299, my + 5));
  EXPECT_EQ(Re(d.proxy[0], mx + 300 + mx + 1, my + 5), 0.0f);

  // The transforms are left out: the caches are the tile itself.
  ASSERT_EQ(ConvertBuffer(d.proxy[0], d.proxyCache[0]), 0);
  RunReadBackStage();
  RunBlankingStage();
  EXPECT_EQ(Rgb(d.proxyView, 17, 5), std::make_tuple(RoundTrip(32), RoundTrip(32), RoundTrip(32)));
  EXPECT_EQ(Rgb(d.proxyView, 299, 199), std::make_tuple(RoundTrip((299 + 597) % 251),
                                                        RoundTrip((299 + 597) % 251),
                                                        RoundTrip((299 + 597) % 251)));
  EXPECT_EQ(Rgb(d.proxyView, 300, 10), std::make_tuple(0, 0, 0));
  EXPECT_EQ(Rgb(d.proxyView, 563, 10), std::make_tuple(0, 0, 0));
  EXPECT_EQ(Rgb(d.proxyView, 10, 200), std::make_tuple(0, 0, 0));
  EXPECT_EQ(Rgb(d.proxyView, 10, 496), std::make_tuple(0, 0, 0));
}

TEST_F(PreviewCycleTest, UnfilteredViewIsTheImage) {
  SetUpCycle(false);
  // A non-zero fill makes sure that the black area is really written by the stages and not left
  // over from creation.
  std::memset(BufferRecordOf(gDialog.proxyView).data, 0x77, 564 * 497 * 3);
  RunTileStage();
  RunBlankingStage();
  const BufferId v = gDialog.proxyView;
  EXPECT_EQ(Rgb(v, 17, 5), std::make_tuple(32, 32, 32));
  // This black is the image's own value at (0, 0); the ones after it lie outside the 300 x 200
  // image.
  EXPECT_EQ(Rgb(v, 0, 0), std::make_tuple(0, 0, 0));
  EXPECT_EQ(Rgb(v, 300, 10), std::make_tuple(0, 0, 0));
  EXPECT_EQ(Rgb(v, 10, 300), std::make_tuple(0, 0, 0));
  EXPECT_EQ(Rgb(v, 563, 496), std::make_tuple(0, 0, 0));
  // Nothing of the proxies was touched.
  float re;
  // In a filled tile this spot would repeat the last row at image column 270, (270 + 597) % 251 =
  // 114 before scaling, so zero means the tile was not built.
  std::memcpy(&re, Px(gDialog.proxy[0], 500, 500), 4);
  EXPECT_EQ(re, 0.0f);
}

// Without the filter the preview shows the image's own 8-bit values, every one of them, from
// each layout: 8-bit samples, and 16-bit samples that came from 8-bit ones.
TEST_F(PreviewCycleTest, UnfilteredViewKeepsEveryEightBitValue) {
  for (uint32_t bpp : {1u, 2u, 3u, 6u}) {
    SetUpCycle(false, bpp);
    const FilterDialogState& d = gDialog;
    const bool wide = bpp == 2 || bpp == 6;
    const int channels = bpp >= 3 ? 3 : 1;
    // Each channel gets its own pattern, so swapped channels are noticed. The mask also wraps
    // negative values into range: at x = 299, y = 0 the second pattern is -44, which becomes 212.
    auto value = [](int x, int y, int c) { return (c == 0 ? x + y : c == 1 ? 255 - x + 2 * y : 7 * x + y) & 255; };
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 300; ++x)
        for (int c = 0; c < channels; ++c) {
          // Wide samples are scaled and truncated just as 8-bit data is on conversion. The view
          // must still give back the starting value: 32 is stored as 4112 and has to show as 32,
          // not the 31 that plain truncation yields.
          if (wide)
            Set16(d.imageId, x, y, c, uint16_t(float(value(x, y, c)) * 128.50197f));
          else
            Px(d.imageId, x, y)[c] = uint8_t(value(x, y, c));
        }
    RunTileStage();
    RunBlankingStage();
    int wrong = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 300; ++x) {
        const int g = value(x, y, 0);
        const auto expect = channels == 1 ? std::make_tuple(g, g, g)
                                          : std::make_tuple(g, value(x, y, 1), value(x, y, 2));
        // The counter moves only on a mismatch, so the first three are printed in detail and the
        // rest are merely counted.
        if (Rgb(d.proxyView, x, y) != expect && wrong++ < 3)
          ADD_FAILURE() << "bytes per pixel " << bpp << " at (" << x << ", " << y << "): "
                        << std::get<0>(Rgb(d.proxyView, x, y)) << " for " << g;
      }
    EXPECT_EQ(wrong, 0) << "bytes per pixel " << bpp;
    // The next SetUpCycle allocates new rows over these pointers, so they are released here;
    // clearing them keeps TearDown from releasing the last set twice.
    for (uint8_t** p : {&gDialog.extendedRow, &gDialog.conversionRow, &gDialog.complexRow}) {
      ReleaseBlock(*p);
      *p = nullptr;
    }
    FlushBuffers();
  }
}

TEST_F(PreviewTest, BoundItemsCentreSmallerBuffersOnBlack) {
  UseHeadlessWindows();
  UseDialogResources();
  WindowHandle dialog = CreateHeadlessDialog(kSmallFilterTemplate,
                                             [](WindowHandle, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; }, 0);
  ASSERT_NE(dialog, nullptr);
  std::vector<std::string> boxes;
  SetMessageBoxSink([&](const std::string& c, const std::string& t) { boxes.push_back(c + ": " + t); });
  DrawBoundItem(dialog, 16);  // nothing bound yet
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Error: BindFrefToDITLitem() was never called for this item");

  const WinRect r = ItemClientRect(dialog, 16);
  const int iw = r.right - r.left, ih = r.bottom - r.top;
  // Ten columns narrower and twenty rows shorter than the item, so centring leaves a border of 5
  // on the left and right and 10 above and below.
  BufferId small = Make(uint32_t(iw - 10), uint32_t(ih - 20), 3);
  std::memset(BufferRecordOf(small).data, 200, size_t(iw - 10) * size_t(ih - 20) * 3);
  BindFrefToDITLitem(dialog, 16, small);
  // Adding a lower id must leave the binding of item 16 intact, which the checks below confirm.
  BindFrefToDITLitem(dialog, 3, small);  // a smaller id after a larger one
  DrawBoundItem(dialog, 40);              // beyond the table
  EXPECT_EQ(boxes.size(), 2u);
  ASSERT_NE(BoundItem(16), nullptr);
  EXPECT_EQ(BoundItem(16)->width, iw);
  EXPECT_EQ(BoundItem(16)->rowBytes, iw * 4);

  // DrawBoundItem takes only the dialog and the item id, so the paint context is handed over
  // through gDialog and must be cleared once painting ends.
  gDialog.paintContext = BeginPaint(dialog);
  DrawBoundItem(dialog, 16);
  EndPaint(dialog, gDialog.paintContext);
  gDialog.paintContext = nullptr;
  const uint32_t* c = CanvasPixels(dialog);
  const int cw = ClientRect(dialog).right;
  // The canvas covers the whole client area, so item coordinates are shifted by the item's corner
  // and rows are stepped by the client width.
  auto at = [&](int x, int y) { return c[size_t(r.top + y) * size_t(cw) + size_t(r.left + x)]; };
  EXPECT_EQ(at(0, 0), 0u);
  EXPECT_EQ(at(4, 9), 0u);
  // First and last pixels of the centred buffer, where 200 is 0xC8 in each channel. The last
  // column is 5 + (iw - 10) - 1 = iw - 6 and the last row 10 + (ih - 20) - 1 = ih - 11; one step
  // further out is black.
  EXPECT_EQ(at(5, 10), 0xC8C8C8u);
  EXPECT_EQ(at(iw - 6, ih - 11), 0xC8C8C8u);
  EXPECT_EQ(at(iw - 5, ih - 10), 0u);
  EXPECT_EQ(boxes.size(), 2u);
  ReleaseBoundItems();
  EXPECT_EQ(BoundItem(16), nullptr);
  DestroyHeadlessDialog(dialog);
}

}  // namespace
