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

constexpr const char* kExtensions[] = {"png", "tif", "jpg", "bmp", "pnm", "tga", "psd"};
constexpr int kExtensionCount = int(sizeof kExtensions / sizeof *kExtensions);

// A file may declare any size. Larger declarations are not handed to the reader: it would
// spend the run zero-filling memory for pixels the file does not hold, and find nothing.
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

// OpenEXR allocates what a header attribute declares (up to 2 GB) before it reads it, and
// its parsers of known attribute types move on by their own count, not the declared size,
// so no check here can tell in advance: a 200-byte file then takes the run's memory limit.
// EXR is left out (float documents come as TIFF); since OpenImageIO tries the other readers
// when the first fails, that means any input that starts like one.
bool LooksLikeExr(const uint8_t* p, size_t n) {
  return n >= 4 && p[0] == 0x76 && p[1] == 0x2f && p[2] == 0x31 && p[3] == 0x01;
}

// The document reader and writer, as the programs call them.
quellix::FileError Load(const std::string& path, quellix::Document& doc, std::string& error) {
  quellix::LoadLimits limits;
  limits.maxBytes = uint64_t(kMaxSamples) * 4 * 3;
  return quellix::LoadDocument(path, limits, doc, error);
}
quellix::FileError Save(const std::string& path, const quellix::Document& doc, std::string& error) {
  std::vector<std::string> warnings;
  return quellix::SaveDocument(path, doc, doc.pixels, warnings, error);
}
// A few pages at most; the memory limit holds for them together, checked before any is read.
quellix::FileError LoadPages(const std::string& path, std::vector<quellix::Document>& pages, std::string& error) {
  quellix::LoadLimits limits;
  limits.maxBytes = uint64_t(kMaxSamples) * 4 * 3;
  limits.pages = 4;
  return quellix::LoadDocumentPages(path, limits, pages, error);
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
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string ext = kExtensions[data[0] % kExtensionCount];
  const std::string path = PrivateFolder() + "in." + ext;
  if (LooksLikeExr(data + 1, size - 1)) return 0;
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
  const std::string temp = PrivateFolder() + "out.tif";
  error.clear();
  const quellix::FileError saved = Save(temp, doc, error);
  FUZZ_CHECK(saved == quellix::FileError::None || !error.empty(), "a failed write without a message");
  if (saved == quellix::FileError::None) {
    // Unfiltered pixels must come back as they went out.
    quellix::Document back;
    const quellix::FileError reread = Load(temp, back, error);
    FUZZ_CHECK(reread == quellix::FileError::None, "written file not read back: %s", error.c_str());
    FUZZ_CHECK(back.width == doc.width && back.height == doc.height && back.planes == doc.planes &&
                   back.colours == doc.colours && back.bytes == doc.bytes && back.model == doc.model,
               "%dx%d, %d planes (%d colours) of %d bytes, model %d came back as %dx%d, %d (%d) of %d, %d",
               doc.width, doc.height, doc.planes, doc.colours, doc.bytes, int(doc.model), back.width,
               back.height, back.planes, back.colours, back.bytes, int(back.model));
    FUZZ_CHECK(back.pixels == doc.pixels, "pixels changed on the way through a TIFF");
  }
  std::remove(temp.c_str());

  // And in the file's own format, where the writer may refuse (Lab and CMYK, or no writer).
  const std::string own = PrivateFolder() + "out." + ext;
  error.clear();
  const quellix::FileError ownSaved = Save(own, doc, error);
  FUZZ_CHECK(ownSaved == quellix::FileError::None || !error.empty(), "a failed write without a message");
  std::remove(own.c_str());

  // Every page, out as one TIFF and back.
  std::vector<quellix::Document> pages;
  error.clear();
  if (LoadPages(path, pages, error) != quellix::FileError::None) {
    FUZZ_CHECK(!error.empty(), "a failure of the pages without a message");
    return 0;
  }
  FUZZ_CHECK(!pages.empty() && pages.size() <= size_t(pages[0].pageCount), "%zu pages read", pages.size());
  std::vector<quellix::PageToWrite> written;
  for (const quellix::Document& d : pages) {
    CheckDocument(d);
    written.push_back({&d, &d.pixels});
  }
  std::vector<std::string> warnings;
  error.clear();
  if (quellix::SaveDocumentPages(temp, written, warnings, error) == quellix::FileError::None) {
    std::vector<quellix::Document> back;
    FUZZ_CHECK(LoadPages(temp, back, error) == quellix::FileError::None, "pages not read back: %s", error.c_str());
    FUZZ_CHECK(back.size() == pages.size(), "%zu pages came back as %zu", pages.size(), back.size());
    for (size_t k = 0; k < back.size() && k < pages.size(); ++k)
      FUZZ_CHECK(back[k].pixels == pages[k].pixels, "page %zu changed on the way through a TIFF", k);
  } else {
    FUZZ_CHECK(!error.empty(), "a failed write of the pages without a message");
  }
  std::remove(temp.c_str());
  return 0;
}
