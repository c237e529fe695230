// Our PNG writer against libpng's own, single-threaded, at the same zlib level on a made
// 7000 x 5000 RGB picture: libpng with its adaptive filter choice (what OpenImageIO's writer
// gets from it, so what quellix wrote before) and with no filter; ours on 1, 2 and all threads.
// Each reports the file's size as a counter ("bytes") beside its time.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio.h"
#include "png_writer.h"

namespace {

constexpr int kWidth = 7000, kHeight = 5000, kLevel = 6;

// A smooth scene under a fine screen, with a little noise: as a scan, neither flat nor random.
const std::vector<uint8_t>& Picture() {
  static const std::vector<uint8_t> picture = [] {
    std::vector<uint8_t> p(size_t(kWidth) * kHeight * 3);
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 2.0f);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const float scene = 0.5f + 0.25f * std::sin(x / 310.0f) * std::cos(y / 270.0f) +
                            0.15f * std::sin((x + 2.0f * y) / 97.0f);
        const float screen = 0.08f * std::sin(2 * float(M_PI) * x / 6.0f) * std::sin(2 * float(M_PI) * y / 6.0f);
        for (int c = 0; c < 3; ++c) {
          const float v = (scene * (0.8f + 0.1f * c) + screen) * 255.0f + noise(random);
          p[(size_t(y) * kWidth + x) * 3 + c] = uint8_t(std::fmin(255.0f, std::fmax(0.0f, std::round(v))));
        }
      }
    return p;
  }();
  return picture;
}

void Append(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// libpng writing `height` rows of the picture; `filters` as png_set_filter takes them.
std::vector<uint8_t> LibpngWrite(int height, int filters) {
  std::vector<uint8_t> file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &file, Append, nullptr);
  png_set_compression_level(png, kLevel);
  png_set_compression_strategy(png, 0);  // Z_DEFAULT_STRATEGY, as OpenImageIO sets it
  png_set_filter(png, 0, filters);
  png_set_IHDR(png, info, kWidth, png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const uint8_t* rows = Picture().data();
  for (int y = 0; y < height; ++y) png_write_row(png, rows + size_t(y) * kWidth * 3);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return file;
}

// Argument: 0 no filter, 1 libpng's adaptive choice (its default, which OpenImageIO's writer keeps).
void BM_PngLibpng(benchmark::State& state) {
  Picture();
  const int filters = state.range(0) == 0 ? PNG_FILTER_NONE : PNG_ALL_FILTERS;
  size_t bytes = 0;
  for (auto _ : state) bytes = LibpngWrite(kHeight, filters).size();
  state.counters["bytes"] = double(bytes);
}

// Arguments: threads (0 for one per core), zlib level.
void BM_PngOurs(benchmark::State& state) {
  const std::vector<uint8_t> model = LibpngWrite(1, PNG_ALL_FILTERS);
  const int threads = state.range(0) > 0 ? int(state.range(0)) : int(std::thread::hardware_concurrency());
  const quellix::PngPicture picture{Picture().data(), kWidth, kHeight, 3, 1};
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<uint8_t> png;
    std::string error;
    if (!quellix::EncodePng(picture, model, int(state.range(1)), threads, png, error))
      state.SkipWithError(error.c_str());
    bytes = png.size();
  }
  state.counters["bytes"] = double(bytes);
}

const bool kRegistered = [] {
  // Seconds each: one iteration of each, side by side.
  benchmark::RegisterBenchmark("BM_PngLibpng", BM_PngLibpng)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  // The default level on 1, 2 and all threads; then lower levels on all, for the size they cost.
  benchmark::RegisterBenchmark("BM_PngOurs", BM_PngOurs)
      ->Args({1, kLevel})->Args({2, kLevel})->Args({0, kLevel})->Args({0, 3})->Args({0, 1})
      ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
  AddComparison("png-ours-1-thread/libpng", "BM_PngOurs/1/6/iterations:1/real_time",
                "BM_PngLibpng/1/iterations:1/real_time");
  AddComparison("png-ours-2-threads/libpng", "BM_PngOurs/2/6/iterations:1/real_time",
                "BM_PngLibpng/1/iterations:1/real_time");
  AddComparison("png-ours-all-cores/libpng", "BM_PngOurs/0/6/iterations:1/real_time",
                "BM_PngLibpng/1/iterations:1/real_time");
  return true;
}();

}  // namespace
