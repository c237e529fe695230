// Image files through the document reader and back out through the writer. The first byte
// picks the file's extension (which reader OpenImageIO tries first); the rest is the file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "document.h"
#include "fuzz_support.h"

namespace {

constexpr const char* kExtensions[] = {"png", "tif", "jpg", "exr", "bmp", "pnm", "tga", "psd"};
constexpr int kExtensionCount = int(sizeof kExtensions / sizeof *kExtensions);

// A file may declare any size; what matters here is what the reader does with its bytes, so
// larger declarations are not read at all (the reader's own limit is tested elsewhere).
constexpr int64_t kMaxSamples = int64_t(1) << 22;

bool DeclaresLittle(const std::string& path) {
  auto in = OIIO::ImageInput::open(path);
  if (!in) return true;  // unreadable: the document reader must say so itself
  const OIIO::ImageSpec& s = in->spec();
  const int64_t channels = std::max(s.nchannels, 1), depth = std::max(s.depth, 1);
  const int64_t samples = int64_t(std::max(s.width, 1)) * std::max(s.height, 1) * depth * channels;
  const int64_t tile = int64_t(std::max(s.tile_width, 1)) * std::max(s.tile_height, 1) *
                       std::max(s.tile_depth, 1) * channels;
  return samples <= kMaxSamples && tile <= kMaxSamples;
}

// The document reader, as the programs call it.
quellix::FileError Load(const std::string& path, quellix::Document& doc, std::string& error) {
  return quellix::LoadDocument(path, doc, error);
}

void CheckDocument(const quellix::Document& d) {
  FUZZ_CHECK(d.width > 0 && d.height > 0 && d.planes > 0, "%dx%d, %d planes", d.width, d.height, d.planes);
  FUZZ_CHECK(d.bytes == 1 || d.bytes == 2 || d.bytes == 4, "%d bytes a sample", d.bytes);
  FUZZ_CHECK(d.colours >= 1 && d.colours <= d.planes, "%d colours of %d planes", d.colours, d.planes);
  const size_t samples = size_t(d.width) * size_t(d.height) * size_t(d.planes);
  FUZZ_CHECK(d.pixels.size() == samples * size_t(d.bytes), "%zu pixel bytes", d.pixels.size());
  FUZZ_CHECK(d.bytes != 2 || d.file16.size() == samples, "%zu file samples", d.file16.size());
  std::vector<int> order = d.order;
  std::sort(order.begin(), order.end());
  for (int p = 0; p < d.planes; ++p)
    FUZZ_CHECK(size_t(p) < order.size() && order[size_t(p)] == p, "plane order is no permutation");
  FUZZ_CHECK(order.size() == size_t(d.planes), "%zu planes ordered of %d", order.size(), d.planes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // One thread: the fuzzer's stacks and timings then belong to the input alone.
  OIIO::attribute("threads", 1);
  OIIO::attribute("exr_threads", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string ext = kExtensions[data[0] % kExtensionCount];
  const std::string path = PrivateFolder() + "in." + ext;
  WriteWhole(path, data + 1, size - 1);
  if (!DeclaresLittle(path)) return 0;

  quellix::Document doc;
  std::string error;
  const quellix::FileError loaded = Load(path, doc, error);
  if (loaded != quellix::FileError::None) {
    FUZZ_CHECK(!error.empty(), "a failure without a message");
    return 0;
  }
  CheckDocument(doc);

  // Out again as a TIFF, which carries every document the reader accepts.
  const std::string out = PrivateFolder() + "out.tif";
  const std::string temp = PrivateFolder() + "out.tmp.tif";
  error.clear();
  const quellix::FileError saved = quellix::SaveDocument(out, temp, doc, doc.pixels, error);
  FUZZ_CHECK(saved == quellix::FileError::None || !error.empty(), "a failed write without a message");
  std::remove(temp.c_str());
  return 0;
}
