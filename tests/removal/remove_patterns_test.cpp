// Whole removal runs: transform size, size limit, untouched images, memory failures, progress,
// and the job itself on a real photograph with and without a halftone screen.
#include "removal/remove_patterns.h"
#include "run/size_limit.h"

#include <OpenImageIO/imageio.h>
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "module/host_progress.h"
#include "module/run_removal.h"
#include "run/params.h"
#include "run/picinfo.h"
#include "platform/memory.h"
#include "window/message_box.h"
#include "removal/removal_timing.h"

namespace {

// A public-domain photograph (Grace Hopper, US Navy) that Debian's matplotlib data ships.
constexpr const char* kPhotoPath = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";

struct Image {
  int width = 0;
  int height = 0;
  int channels = 0;
  int bytesPerSample = 1;
  std::vector<uint8_t> bytes;  // rows back to back, samples little-endian

  int BytesPerPixel() const { return channels * bytesPerSample; }
  double Sample(int x, int y, int c) const {
    const size_t i = (size_t(y) * width + x) * channels + c;
    if (bytesPerSample == 1) return bytes[i];
    uint16_t v;
    std::memcpy(&v, &bytes[i * 2], 2);
    return v;
  }
  void SetSample(int x, int y, int c, double v) {
    const size_t i = (size_t(y) * width + x) * channels + c;
    if (bytesPerSample == 1) {
      bytes[i] = uint8_t(std::lround(std::fmin(std::fmax(v, 0.0), 255.0)));
    } else {
      const uint16_t s = uint16_t(std::lround(std::fmin(std::fmax(v, 0.0), 32768.0)));
      std::memcpy(&bytes[i * 2], &s, 2);
    }
  }
};

Image Blank(int width, int height, int channels, int bytesPerSample) {
  Image im;
  im.width = width;
  im.height = height;
  im.channels = channels;
  im.bytesPerSample = bytesPerSample;
  im.bytes.assign(size_t(width) * height * im.BytesPerPixel(), 0);
  return im;
}

Image LoadPhoto() {
  Image im;
  auto in = OIIO::ImageInput::open(kPhotoPath);
  if (!in) return im;
  const OIIO::ImageSpec& spec = in->spec();
  im = Blank(spec.width, spec.height, 3, 1);
  std::vector<uint8_t> all(size_t(spec.width) * spec.height * spec.nchannels);
  if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT8, all.data())) return {};
  for (size_t p = 0; p < size_t(spec.width) * spec.height; ++p)
    for (int c = 0; c < 3; ++c)
      im.bytes[p * 3 + c] = all[p * spec.nchannels + std::min(c, spec.nchannels - 1)];
  return im;
}

// The photo in another layout: gray is the channel mean, 16 bits the 0..32768 scale.
Image Relayout(const Image& src, int channels, int bytesPerSample) {
  Image im = Blank(src.width, src.height, channels, bytesPerSample);
  const double scale = bytesPerSample == 2 ? 32768.0 / 255.0 : 1.0;
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      double mean = 0.0;
      for (int c = 0; c < src.channels; ++c) mean += src.Sample(x, y, c) / src.channels;
      for (int c = 0; c < channels; ++c)
        im.SetSample(x, y, c, (channels == src.channels ? src.Sample(x, y, c) : mean) * scale);
    }
  return im;
}

// A clustered-dot halftone at 45 degrees with the given period, printed and scanned: each
// channel thresholded against the screen into full ink or paper, then blurred slightly.
Image Halftone(const Image& src, double period) {
  Image binary = src;
  const double full = src.bytesPerSample == 2 ? 32768.0 : 255.0;
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      const double u = (x + y) / (std::sqrt(2.0) * period);
      const double v = (x - y) / (std::sqrt(2.0) * period);
      const double spot = 0.5 + 0.25 * (std::cos(2 * M_PI * u) + std::cos(2 * M_PI * v));
      for (int c = 0; c < src.channels; ++c)
        binary.SetSample(x, y, c, src.Sample(x, y, c) > spot * full ? full : 0.0);
    }
  // Scanner blur: a 5 x 5 binomial kernel (about sigma 1).
  const double w[5] = {1 / 16.0, 4 / 16.0, 6 / 16.0, 4 / 16.0, 1 / 16.0};
  Image out = binary;
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x)
      for (int c = 0; c < src.channels; ++c) {
        double sum = 0.0;
        for (int j = -2; j <= 2; ++j)
          for (int i = -2; i <= 2; ++i) {
            const int xx = std::clamp(x + i, 0, src.width - 1);
            const int yy = std::clamp(y + j, 0, src.height - 1);
            sum += w[i + 2] * w[j + 2] * binary.Sample(xx, yy, c);
          }
        out.SetSample(x, y, c, sum);
      }
  return out;
}

// Energy of the image's DFT (FFTW, mean removed) in discs of `radius` bins round the given
// frequencies (cycles per pixel), summed over channels.
double EnergyAt(const Image& im, const std::vector<std::pair<double, double>>& freqs,
                double radius) {
  const int w = im.width, h = im.height;
  std::vector<double> in(size_t(w) * h);
  std::vector<fftw_complex> out(size_t(h) * (w / 2 + 1));
  fftw_plan plan = fftw_plan_dft_r2c_2d(h, w, in.data(), out.data(), FFTW_ESTIMATE);
  double energy = 0.0;
  for (int c = 0; c < im.channels; ++c) {
    double mean = 0.0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) mean += im.Sample(x, y, c);
    mean /= double(w) * h;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) in[size_t(y) * w + x] = im.Sample(x, y, c) - mean;
    fftw_execute(plan);
    for (int ky = 0; ky < h; ++ky)
      for (int kx = 0; kx <= w / 2; ++kx) {
        const double fy = (ky <= h / 2 ? ky : ky - h) / double(h);
        const double fx = kx / double(w);
        for (const auto& [px, py] : freqs) {
          // The half spectrum holds each frequency or its conjugate partner.
          for (double sgn : {1.0, -1.0}) {
            const double dx = (fx - sgn * px) * w, dy = (fy - sgn * py) * h;
            if (dx * dx + dy * dy <= radius * radius) {
              const fftw_complex& z = out[size_t(ky) * (w / 2 + 1) + kx];
              energy += z[0] * z[0] + z[1] * z[1];
            }
          }
        }
      }
  }
  fftw_destroy_plan(plan);
  return energy;
}

// Samples that differ (byte vectors print too long to read).
size_t Differences(const Image& a, const Image& b) {
  size_t n = 0;
  for (size_t i = 0; i < a.bytes.size() && i < b.bytes.size(); ++i) n += a.bytes[i] != b.bytes[i];
  return n + (a.bytes.size() > b.bytes.size() ? a.bytes.size() - b.bytes.size()
                                              : b.bytes.size() - a.bytes.size());
}

double Psnr(const Image& a, const Image& b) {
  double se = 0.0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      for (int c = 0; c < a.channels; ++c) {
        const double d = a.Sample(x, y, c) - b.Sample(x, y, c);
        se += d * d;
      }
  const double mse = se / (double(a.width) * a.height * a.channels);
  const double peak = a.bytesPerSample == 2 ? 32768.0 : 255.0;
  return mse == 0.0 ? INFINITY : 10.0 * std::log10(peak * peak / mse);
}

class RemovePatternsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetBufferStore();
    gPicInfo.hostrun = false;
    gPicInfo.filterrecord = nullptr;
    InitParamRecord(&record_);
    AddLongParam(&record_, kKeyAcceptance, 0, 100, 0);
    AddDoubleParam(&record_, kKeyNotchRadius, 1.0f, 16.0f, 0.0f);
    AddDoubleParam(&record_, kKeyProtection, 1.0f, 128.0f, 0.0f);
    params_ = NewHandle(kFilterParamsBytes);
    ASSERT_NE(params_, nullptr);
    SetParams(kDefaultAcceptance, kDefaultNotchRadius, kDefaultProtection);
    baseBlocks_ = LiveBlocks();
    run_ = EntryRunContext(nullptr);
  }
  void TearDown() override {
    FailNthAllocation(0);
    SetMessageBoxSink({});
    gPicInfo.hostrun = false;
    gPicInfo.filterrecord = nullptr;
    FlushBuffers();
    DisposeHandle(params_);
  }

  void SetParams(float acceptance, float notchRadius, float protection) {
    float* p = FilterParamsData(params_);
    p[kAcceptance] = acceptance;
    p[kNotchRadius] = notchRadius;
    p[kLowFrequencyProtection] = protection;
  }

  BufferId Store(const Image& im) {
    BufferId id = 0;
    EXPECT_EQ(CreateBuffer("main", im.width, im.height, im.BytesPerPixel(), &id), 0);
    if (id) std::memcpy(BufferRecordOf(id).data, im.bytes.data(), im.bytes.size());
    return id;
  }
  Image Fetch(BufferId id, const Image& like) {
    Image im = like;
    std::memcpy(im.bytes.data(), BufferRecordOf(id).data, im.bytes.size());
    return im;
  }
  // Runs the filter over `im` (non-interactive) and returns the status; `im` receives the result.
  int32_t Filter(Image& im, bool noDialog = true) {
    const BufferId id = Store(im);
    const int32_t status = RunRemoval(id, params_, &record_, noDialog, run_);
    im = Fetch(id, im);
    FreeBuffer(id);
    return status;
  }

  ParamRecord record_{};
  LocalHandle params_ = nullptr;
  long baseBlocks_ = 0;
  RunContext run_;  // the run's threads, progress and timings
};

// ---- geometry ----

TEST_F(RemovePatternsTest, TransformSizeFollowsTheLargerSide) {
  struct Case {
    int width, height, side;
  };
  const Case cases[] = {{774, 1, 1024},  {1, 775, 2048},  {1748, 1, 2048}, {1, 1749, 4096},
                        {3700, 1, 4096}, {1, 3701, 8192}, {7500, 1, 8192}, {1, 1, 1024},
                        {7501, 1, 16384}, {1, 16000, 16384}};
  ASSERT_TRUE(SetSideLimit(kLargestSideLimit));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    RemovalTimings timings{};
    run_.timings = &timings;
    bool messaged = false;
    SetMessageBoxSink([&](const std::string&, const std::string&) { messaged = true; });
    const BufferId id = Store(Blank(c.width, c.height, 1, 1));
    FailNthAllocation(1);  // the run stops at its first buffer, after choosing the size
    EXPECT_EQ(RemovePatterns(id, params_, run_), -108);
    FailNthAllocation(0);
    EXPECT_EQ(timings.transformSize, c.side);
    EXPECT_FALSE(messaged);
    EXPECT_EQ(LiveBufferCount(), 1);
    EXPECT_EQ(LiveBlocks(), baseBlocks_ + 1);
    FreeBuffer(id);
  }
  SetSideLimit(kSideLimit);
}

// The entry points refuse such a region first, with the message (host_run_test, direct_api_test);
// the removal run itself refuses it silently, before any buffer.
TEST_F(RemovePatternsTest, RegionsOverTheLimitGetNoBufferAndNoMessage) {
  const std::pair<int, int> sizes[] = {{7501, 10}, {10, 7501}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    std::vector<std::pair<std::string, std::string>> messages;
    SetMessageBoxSink([&](const std::string& caption, const std::string& text) {
      messages.emplace_back(caption, text);
    });
    Image im = Blank(w, h, 1, 1);
    for (size_t i = 0; i < im.bytes.size(); ++i) im.bytes[i] = uint8_t(i * 7);
    const BufferId id = Store(im);
    const long attempts = AllocationAttempts();
    EXPECT_EQ(RemovePatterns(id, params_, run_), -128);
    EXPECT_EQ(AllocationAttempts(), attempts);
    EXPECT_EQ(LiveBufferCount(), 1);
    EXPECT_EQ(std::memcmp(BufferRecordOf(id).data, im.bytes.data(), im.bytes.size()), 0);
    EXPECT_TRUE(messages.empty());
    FreeBuffer(id);
  }
}

// ---- nothing removed: the image comes back as it was ----

TEST_F(RemovePatternsTest, AcceptanceZeroGivesEveryLayoutBackBitForBit) {
  const Image photo = LoadPhoto();
  ASSERT_GT(photo.width, 0) << kPhotoPath;
  struct Case {
    int channels, bytesPerSample;
  };
  for (const Case c : {Case{1, 1}, Case{3, 1}, Case{1, 2}, Case{3, 2}}) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels of " << 8 * c.bytesPerSample);
    Image im = Relayout(photo, c.channels, c.bytesPerSample);
    // The extremes of the scale, and one near either end.
    const double full = c.bytesPerSample == 2 ? 32768.0 : 255.0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x)
        for (int ch = 0; ch < c.channels; ++ch)
          im.SetSample(x, y, ch, (x < 10) ? 0.0 : (x < 20) ? 1.0 : (x < 30) ? full - 1.0 : full);
    const Image original = im;
    SetParams(0.0f, 6.0f, 8.0f);
    EXPECT_EQ(Filter(im), 0);
    EXPECT_EQ(Differences(im, original), 0u);
  }
  Image pixel = Blank(1, 1, 1, 1);
  pixel.bytes[0] = 200;
  EXPECT_EQ(Filter(pixel), 0);
  EXPECT_EQ(pixel.bytes[0], 200);
  EXPECT_EQ(LiveBlocks(), baseBlocks_);
  EXPECT_EQ(LiveBufferCount(), 0);
}

// ---- failures ----

// A gray image with a screen, so that a run that goes through changes it.
Image ScreenedGray(int width, int height) {
  Image im = Blank(width, height, 1, 1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      im.SetSample(x, y, 0,
                   120 + 60 * std::sin(x * 0.05) * std::cos(y * 0.03) +
                       40 * std::cos(2 * M_PI * (x + y) / 7.0));
  return im;
}

// Three different screened channels on the 16-bit scale.
Image ScreenedColour16(int width, int height) {
  Image im = Blank(width, height, 3, 2);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        im.SetSample(x, y, c,
                     128.5 * (120 + 60 * std::sin(x * 0.05 + c) * std::cos(y * 0.03) +
                              40 * std::cos(2 * M_PI * (x + y + 2 * c) / 7.0)));
  return im;
}

// Every allocation of a run failed in turn: the run must say so with -108 and leave the image
// as it was, whatever step lacked the memory (padding, peak enhancement, notch mask, transforms).
// One channel of the store's own, and three 16-bit channels bound from the caller's memory,
// where channels already filtered must not reach the pixels when a later one fails.
TEST_F(RemovePatternsTest, EveryFailedAllocationEndsTheRunWithTheImageAsItWas) {
  struct Case {
    const char* name;
    Image image;
    bool bound;
  };
  const Case cases[] = {{"gray 8 bits", ScreenedGray(96, 80), false},
                        {"bound 3 x 16 bits", ScreenedColour16(96, 80), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image& original = c.image;
    Image pixels = original;  // the bound image's memory
    long attempts = 0;  // of the run itself
    auto run = [&](long failAt, int32_t& status) {
      pixels = original;
      BufferId id = 0;
      if (c.bound) {
        EXPECT_EQ(BindBuffer(pixels.bytes.data(), uint32_t(pixels.width), uint32_t(pixels.height),
                             uint32_t(pixels.BytesPerPixel()), &id),
                  0);
      } else {
        id = Store(original);
      }
      const long before = AllocationAttempts();
      FailNthAllocation(failAt);
      status = RemovePatterns(id, params_, run_);
      FailNthAllocation(0);
      attempts = AllocationAttempts() - before;
      Image result = c.bound ? pixels : Fetch(id, original);
      EXPECT_EQ(LiveBufferCount(), 1);
      EXPECT_EQ(LiveBlocks(), baseBlocks_ + (c.bound ? 0 : 1));
      if (c.bound)
        ReleaseBoundBuffer(id);
      else
        FreeBuffer(id);
      return result;
    };
    int32_t status = 0;
    const Image clean = run(0, status);
    const long runAttempts = attempts;
    ASSERT_EQ(status, 0);
    ASSERT_GT(Differences(clean, original), 0u);
    if (c.bound) {
      // Held back channel by channel or written at once, the result is the same.
      Image owned = original;
      ASSERT_EQ(Filter(owned), 0);
      EXPECT_EQ(Differences(clean, owned), 0u);
    }
    for (long n = 1; n <= runAttempts; ++n) {
      SCOPED_TRACE(testing::Message() << "allocation " << n << " of " << runAttempts);
      const Image result = run(n, status);
      EXPECT_EQ(status, -108);
      EXPECT_EQ(Differences(result, original), 0u);
    }
  }
}

TEST_F(RemovePatternsTest, CancelledDialogChangesNothing) {
  Image im = ScreenedGray(64, 64);
  const Image original = im;
  SetPrefFloat(kPrefLastAcceptance, 11.0f);
  EXPECT_EQ(Filter(im, /*noDialog=*/false), -128);
  EXPECT_EQ(Differences(im, original), 0u);
  EXPECT_EQ(record_.entries[kEntryAcceptance].l.value, 0);
  EXPECT_EQ(GetPrefFloat(kPrefLastAcceptance), 11.0f);
  EXPECT_EQ(LiveBlocks(), baseBlocks_);
  EXPECT_EQ(LiveBufferCount(), 0);
}

// ---- progress during host runs ----

struct ProgressLog {
  std::vector<std::pair<int32_t, int32_t>> calls;  // (done, total)
  int32_t abortWhenTotal = 0;                      // answer abort at the first poll of this scale
  bool sawScale = false;
};
ProgressLog* gLog = nullptr;
void LogProgress(int32_t done, int32_t total) {
  gLog->calls.emplace_back(done, total);
  if (total == gLog->abortWhenTotal) gLog->sawScale = true;
}
uint8_t AnswerAbort() { return gLog->sawScale ? 1 : 0; }

class RemovalProgressTest : public RemovePatternsTest {
 protected:
  void SetUp() override {
    RemovePatternsTest::SetUp();
    std::memset(&host_, 0, sizeof host_);
    host_.progressProc = LogProgress;
    host_.abortProc = AnswerAbort;
    gLog = &log_;
    gPicInfo.filterrecord = &host_;
    gPicInfo.hostrun = true;
    run_.progress = &sink_;
  }
  void TearDown() override {
    RemovePatternsTest::TearDown();
    gLog = nullptr;
  }
  FilterRecord host_;
  ProgressLog log_;
  const ProgressSink sink_ = HostProgressSink(&gPicInfo);
};

TEST_F(RemovalProgressTest, ProgressCoversEachTransformsShareOfTheRun) {
  Image im = Relayout(ScreenedGray(90, 70), 3, 1);
  ASSERT_EQ(Filter(im), 0);
  // Each call names its transform's stretch: (done - 100 S) / 400 lies in [from, to) out of S.
  std::vector<std::pair<int32_t, int32_t>> stretches;  // (scale, from)
  for (const auto& [done, total] : log_.calls) {
    ASSERT_EQ(total % 600, 0);
    const int32_t scale = total / 600;
    const int32_t from = (done - 100 * scale) / 400;
    ASSERT_GE(done - 100 * scale, 0);
    if (stretches.empty() || stretches.back() != std::make_pair(scale, from))
      stretches.emplace_back(scale, from);
  }
  const std::vector<std::pair<int32_t, int32_t>> expected = {
      {6, 0}, {6, 1}, {6, 2}, {16, 8}, {16, 9}, {16, 10}, {16, 11}, {16, 12}, {16, 13}};
  EXPECT_EQ(stretches, expected);
  for (size_t i = 1; i < log_.calls.size(); ++i) {
    if (log_.calls[i].second == log_.calls[i - 1].second) {
      EXPECT_GE(log_.calls[i].first, log_.calls[i - 1].first);
    }
  }

  log_.calls.clear();
  gPicInfo.hostrun = false;
  Image again = Relayout(ScreenedGray(90, 70), 3, 1);
  ASSERT_EQ(Filter(again), 0);
  EXPECT_TRUE(log_.calls.empty());
  EXPECT_EQ(Differences(again, im), 0u);
}

TEST_F(RemovalProgressTest, AnAbortInEitherPassReturnsCancelledAndFreesEverything) {
  for (int32_t total : {600 * 6, 600 * 16}) {
    SCOPED_TRACE(total);
    log_ = ProgressLog{};
    log_.abortWhenTotal = total;
    Image im = ScreenedGray(64, 48);
    const Image original = im;
    EXPECT_EQ(Filter(im), -128);
    EXPECT_EQ(Differences(im, original), 0u);
    EXPECT_EQ(LiveBlocks(), baseBlocks_);
    EXPECT_EQ(LiveBufferCount(), 0);
  }
}

// Three equal channels sum to three times one channel's spectrum, which scales to the same log
// spectrum: each channel must come out as the one-channel image does. Any trace of an earlier
// channel in a later load (its padding starts from the mean of the whole load) breaks this.
TEST_F(RemovePatternsTest, ThreeEqualChannelsComeOutAsOneChannel) {
  const Image photo = LoadPhoto();
  ASSERT_GT(photo.width, 0) << kPhotoPath;
  Image gray = Halftone(Relayout(photo, 1, 1), 6.0);
  Image rgb = Relayout(gray, 3, 1);
  const Image screened = gray;
  ASSERT_EQ(Filter(gray), 0);
  ASSERT_EQ(Filter(rgb), 0);
  ASSERT_GT(Differences(gray, screened), 0u);
  EXPECT_EQ(Differences(rgb, Relayout(gray, 3, 1)), 0u);
}

// ---- the job ----

TEST_F(RemovePatternsTest, DefaultsRemoveAHalftoneScreenAndSpareAPlainPhoto) {
  const Image photo = LoadPhoto();
  ASSERT_GT(photo.width, 0) << kPhotoPath;
  constexpr double kPeriod = 6.0;
  const double f = 1.0 / (kPeriod * std::sqrt(2.0));  // both axes of the 45-degree screen
  const std::vector<std::pair<double, double>> screen = {{f, f}, {f, -f}};
  struct Case {
    int channels, bytesPerSample;
  };
  for (const Case c : {Case{3, 1}, Case{1, 2}}) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels of " << 8 * c.bytesPerSample);
    const Image plain = Relayout(photo, c.channels, c.bytesPerSample);
    Image screened = Halftone(plain, kPeriod);
    const double before = EnergyAt(screened, screen, 4.0);
    ASSERT_GT(before, 20.0 * EnergyAt(plain, screen, 4.0));  // the screen dominates there
    ASSERT_EQ(Filter(screened), 0);
    const double after = EnergyAt(screened, screen, 4.0);
    EXPECT_LE(after, 0.1 * before);
    RecordProperty("screen_energy_left_" + std::to_string(c.channels) + "x" +
                       std::to_string(8 * c.bytesPerSample),
                   std::to_string(after / before));

    Image untouched = plain;
    ASSERT_EQ(Filter(untouched), 0);
    const double psnr = Psnr(untouched, plain);
    EXPECT_GE(psnr, 40.0);
    RecordProperty(
        "plain_psnr_" + std::to_string(c.channels) + "x" + std::to_string(8 * c.bytesPerSample),
        std::to_string(psnr));
  }
}

}  // namespace
