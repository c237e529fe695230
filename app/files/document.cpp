#include "document.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include "parallel_rows.h"
#include "png_writer.h"
#include "quellix/host_api.h"
#include "safe_file.h"
#include "sample_scale.h"
#include "std_streams.h"

namespace quellix {

using OIIO::ImageInput;
using OIIO::ImageOutput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

// The reader's description of the file, kept for writing it back.
struct FileHeader {
  ImageSpec spec;
  TypeDesc type;  // UINT8, UINT16 or FLOAT as the samples are moved
};

namespace {

// A document made in memory has no file behind it: 8-bit samples, its planes in order.
const FileHeader& HeaderOf(const Document& doc, FileHeader& fresh) {
  if (doc.header) return *doc.header;
  fresh.spec = ImageSpec(doc.width, doc.height, doc.planes, TypeDesc::UINT8);
  fresh.type = TypeDesc::UINT8;
  return fresh;
}

constexpr int kPhotometricSeparated = 5;
constexpr int kPhotometricCIELab = 8;
constexpr int kPhotometricICCLab = 9;

ImageSpec ReadConfig() {
  ImageSpec config;
  // The samples as stored: no colour model conversion, no premultiplication.
  config.attribute("oiio:RawColor", 1);
  config.attribute("oiio:UnassociatedAlpha", 1);
  return config;
}

// What a file sample becomes on the host's scale, per plane kind. CMYK is inverted
// (the host's maximum means no ink); signed Lab a and b get their offset.
struct PlaneRule {
  bool invert = false;
  bool offset = false;
};

std::vector<PlaneRule> RulesOf(const Document& d) {
  std::vector<PlaneRule> rules(size_t(d.planes));
  for (int p = 0; p < d.colours; ++p) {
    if (d.model == ColourModel::CMYK) rules[size_t(p)].invert = true;
    if (d.model == ColourModel::Lab && d.labSigned && p > 0) rules[size_t(p)].offset = true;
  }
  return rules;
}

// OpenImageIO writes a three-channel TIFF as RGB whatever it holds, and writes 16-bit CMYK
// as zeros; so Lab and CMYK go out as RGB files whose colour model is then set in place:
// the photometric interpretation, and for CMYK the first "extra" sample (K) taken out of
// the extra samples (or, when it was the only one, the tag turned into InkSet = CMYK).
struct ColourPatch {
  bool apply = false;
  uint16_t photometric = 0;
  bool cmyk = false;
};

// Each page's directory in turn, the directories' chain followed from the header.
bool PatchTiffColourModel(std::vector<unsigned char>& f, const std::vector<ColourPatch>& pages) {
  auto has = [&](uint64_t at, uint64_t n) { return at <= f.size() && n <= f.size() - at; };
  if (!has(0, 8)) return false;
  const bool little = f[0] == 'I' && f[1] == 'I';
  if (!little && !(f[0] == 'M' && f[1] == 'M')) return false;
  auto u16 = [&](const uint8_t* b) { return little ? uint16_t(b[0] | b[1] << 8) : uint16_t(b[0] << 8 | b[1]); };
  auto u32 = [&](const uint8_t* b) {
    return little ? uint32_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24)
                  : uint32_t(uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]);
  };
  auto put16 = [&](uint8_t* b, uint16_t v) {
    b[little ? 0 : 1] = uint8_t(v & 0xff);
    b[little ? 1 : 0] = uint8_t(v >> 8);
  };
  auto put32 = [&](uint8_t* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[little ? i : 3 - i] = uint8_t(v >> (8 * i));
  };
  if (u16(&f[2]) != 42) return false;
  uint64_t ifd = u32(&f[4]);
  for (const ColourPatch& page : pages) {
    if (!has(ifd, 2)) return false;
    const uint16_t count = u16(&f[ifd]);
    if (!has(ifd + 2, 12ull * count + 4)) return false;
    const uint64_t next = u32(&f[ifd + 2 + 12ull * count]);
    if (!page.apply) {
      ifd = next;
      continue;
    }
    const uint16_t photometric = page.photometric;
    const bool cmyk = page.cmyk;
    bool photometricDone = false, extrasDone = !cmyk;
    for (uint16_t i = 0; i < count; ++i) {
      uint8_t* e = &f[ifd + 2 + 12ull * i];
      const uint16_t tag = u16(e);
      if (tag == 262) {
        put16(e + 8, photometric);
        photometricDone = true;
      } else if (tag == 338 && cmyk && u16(e + 2) == 3) {
        const uint32_t n = u32(e + 4);
        if (n == 1) {
          put16(e, 332);  // InkSet: CMYK; sorts where ExtraSamples stood among OpenImageIO's tags
          put16(e + 8, 1);
        } else if (n == 2) {
          put32(e + 4, 1);
          std::memmove(e + 8, e + 10, 2);
          put16(e + 10, 0);
        } else {
          // More than two values live elsewhere in the file: shift them down by one.
          const uint64_t where = u32(e + 8);
          if (!has(where, 2ull * n)) return false;
          std::memmove(&f[where], &f[where + 2], 2ull * n - 2);
          put32(e + 4, n - 1);
        }
        extrasDone = true;
      }
    }
    if (!photometricDone || !extrasDone) return false;
    ifd = next;
  }
  return true;
}

// Encoded bytes in memory. OpenImageIO's own vector output appends every write at the end,
// which breaks an encoder that seeks back (TIFF writes its directory offset last); this one
// writes at the position.
class MemoryOutput final : public OIIO::Filesystem::IOProxy {
 public:
  explicit MemoryOutput(std::vector<unsigned char>& bytes) : IOProxy("", Write), bytes_(bytes) {}
  const char* proxytype() const override { return "quellix-memory"; }
  size_t write(const void* data, size_t size) override {
    const size_t n = pwrite(data, size, m_pos);
    m_pos += int64_t(n);
    return n;
  }
  size_t pwrite(const void* data, size_t size, int64_t offset) override {
    if (offset < 0 || size > SIZE_MAX - size_t(offset)) return 0;
    const size_t end = size_t(offset) + size;
    if (end > bytes_.size()) bytes_.resize(end);  // may throw: caught as a failed write
    if (size) std::memcpy(&bytes_[size_t(offset)], data, size);
    return size;
  }
  size_t size() const override { return bytes_.size(); }

 private:
  std::vector<unsigned char>& bytes_;
};

bool MulChecked(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// What this process may hold: physical memory, within its address-space and data limits.
uint64_t MemoryCeiling() {
  uint64_t ceiling = UINT64_MAX;
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) ceiling = uint64_t(pages) * uint64_t(page);
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit r{};
    if (::getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY) ceiling = std::min<uint64_t>(ceiling, r.rlim_cur);
  }
  return ceiling;
}

std::string Describe(OIIO::TypeDesc t) {
  switch (t.basetype) {
    case TypeDesc::UINT8: return "8-bit";
    case TypeDesc::UINT16: return "16-bit";
    case TypeDesc::HALF: return "16-bit floating-point";
    case TypeDesc::FLOAT: return "32-bit floating-point";
    default: return t.c_str();
  }
}

// Descriptive metadata goes along; settings of a writer (bits per sample, compression, quality,
// library hints, tiling, planar layout) never do, whichever file they came from.
bool CarriedAttribute(const std::string& name) {
  static const char* const exact[] = {"ICCProfile", "XResolution", "YResolution", "ResolutionUnit",
                                      "Orientation", "ImageDescription", "Comment", "XMP",
                                      // EXIF fields the library names without its prefix
                                      "ExposureTime", "FNumber"};
  static const char* const prefixes[] = {"Exif:", "GPS:", "IPTC:", "XMP:", "xmp:", "photoshop:"};
  for (const char* e : exact)
    if (name == e) return true;
  for (const char* p : prefixes)
    if (name.rfind(p, 0) == 0) return true;
  return false;
}

// The input's DateTime, else SOURCE_DATE_EPOCH, else the input file's modification time (the
// start of 1970 for a stream), in the TIFF form "YYYY:MM:DD HH:MM:SS", UTC.
std::string OutputDateTime(const Document& doc, const ImageSpec& read) {
  const std::string own = read.get_string_attribute("DateTime");
  if (!own.empty()) return own;
  int64_t when = doc.sourceTime >= 0 ? doc.sourceTime : 0;
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(epoch, &end, 10);
    if (errno == 0 && *end == '\0' && v >= 0) when = v;
  }
  const time_t t = time_t(when);
  struct tm parts {};
  char text[32] = "1970:01:01 00:00:00";
  if (gmtime_r(&t, &parts) != nullptr) std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &parts);
  return text;
}

// One line, whatever the libraries' messages hold.
FileError OneLine(FileError e, std::string& error) {
  for (char& c : error)
    if (c == '\n' || c == '\r') c = ' ';
  while (!error.empty() && error.back() == ' ') error.pop_back();
  return e;
}

template <class Body>
FileError Guarded(const std::string& what, std::string& error, Body body) {
  try {
    return OneLine(body(), error);
  } catch (const std::bad_alloc&) {
    error = what + ": not enough memory";
    return FileError::NoMemory;
  } catch (const std::length_error&) {
    error = what + ": not enough memory (a size beyond what can be held)";
    return FileError::NoMemory;
  } catch (const std::system_error& e) {
    error = what + ": " + e.what();
    return FileError::Unreadable;
  } catch (const std::exception& e) {
    error = what + ": " + e.what();
    return FileError::Unreadable;
  } catch (...) {
    error = what + ": an unexpected failure in the image library";
    return FileError::Unreadable;
  }
}

// RLE8 exists only for 8-bit and RLE4 only for 4-bit palette files; OpenImageIO 2.4 reads
// any other pairing out of bounds (a crafted 24-bit RLE8 file crashes it), so such files are
// refused from their header before it decodes a row.
bool BmpRunLengthMismatch(const std::string& path) {
  uint8_t h[34] = {};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  const size_t got = std::fread(h, 1, sizeof h, f);
  std::fclose(f);
  if (got < sizeof h || h[0] != 'B' || h[1] != 'M') return false;
  const uint32_t infoSize = uint32_t(h[14]) | uint32_t(h[15]) << 8 | uint32_t(h[16]) << 16 | uint32_t(h[17]) << 24;
  if (infoSize < 40) return false;  // the old core header has no compression field
  const uint32_t bits = uint32_t(h[28]) | uint32_t(h[29]) << 8;
  const uint32_t compression = uint32_t(h[30]) | uint32_t(h[31]) << 8 | uint32_t(h[32]) << 16 | uint32_t(h[33]) << 24;
  return (compression == 1 && bits != 8) || (compression == 2 && bits != 4);
}

// One page (subimage) of an open file, the reader positioned at it; `where` names it in
// messages. `budget` is what the pages still to read may take, and is reduced by this one.
// The data of a PNG's sBIT chunk (the bits that are significant), empty when it has none.
std::string PngSignificantBits(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string found;
  unsigned char head[8];
  off_t at = 8;
  if (::pread(fd, head, 8, 0) == 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) {
    // The chunks before the image data, where sBIT must stand.
    for (int k = 0; k < 64; ++k) {
      unsigned char c[8];
      if (::pread(fd, c, 8, at) != 8) break;
      const uint32_t length = uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | c[3];
      if (std::memcmp(c + 4, "IDAT", 4) == 0 || std::memcmp(c + 4, "IEND", 4) == 0 || length > (1u << 24)) break;
      if (std::memcmp(c + 4, "sBIT", 4) == 0 && length >= 1 && length <= 4) {
        char data[4];
        if (::pread(fd, data, length, at + 8) == ssize_t(length)) found.assign(data, length);
        break;
      }
      at += off_t(12) + off_t(length);
    }
  }
  ::close(fd);
  return found;
}

// Puts the input's sBIT chunk into an encoded PNG, after its header, where it still fits
// the written channels and depth.
void AddPngSignificantBits(std::vector<unsigned char>& png, const std::string& bits) {
  if (bits.empty() || png.size() < 33 || std::memcmp(png.data() + 12, "IHDR", 4) != 0) return;
  const int depth = png[24], colourType = png[25];
  const size_t wanted = colourType == 0 ? 1 : colourType == 4 ? 2 : colourType == 2 ? 3 : colourType == 6 ? 4 : 0;
  if (wanted != bits.size()) return;
  for (char b : bits)
    if ((unsigned char)b < 1 || (unsigned char)b > depth) return;
  std::vector<unsigned char> chunk = {0, 0, 0, (unsigned char)bits.size(), 's', 'B', 'I', 'T'};
  chunk.insert(chunk.end(), bits.begin(), bits.end());
  uint32_t crc = 0xffffffffu;  // PNG's CRC-32 over the chunk's type and data
  for (size_t i = 4; i < chunk.size(); ++i) {
    crc ^= chunk[i];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xffffffffu;
  for (int sh = 24; sh >= 0; sh -= 8) chunk.push_back((unsigned char)(crc >> sh));
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());
}

FileError ReadPage(ImageInput& reader, const std::string& path, const std::string& where, const LoadLimits& limits,
                   uint64_t& budget, Document& doc, std::string& error) {
  const int threads = limits.threads;
  ImageInput* in = &reader;
  const ImageSpec& spec = in->spec();
  doc = Document{};
  // Only the header so far: everything it declares is checked before memory is taken.
  if (spec.depth > 1) {
    error = where + ": volume images are not supported";
    return FileError::Unsupported;
  }
  if (spec.width <= 0 || spec.height <= 0 || spec.depth < 1 || spec.nchannels <= 0) {
    error = where + ": the header declares no pixels (" + std::to_string(spec.width) + " x " +
            std::to_string(spec.height) + ", " + std::to_string(spec.nchannels) + " channels)";
    return FileError::Unreadable;
  }
  if (in->format_name() == std::string("bmp") && BmpRunLengthMismatch(path)) {
    error = where + ": a damaged BMP file (run-length compression at a depth it does not exist for)";
    return FileError::Unreadable;
  }
  if (spec.width > limits.maxWidth || spec.height > limits.maxHeight) {
    error = where + ": " + std::to_string(spec.width) + " x " + std::to_string(spec.height) +
            " is over the size limit of " + std::to_string(limits.maxWidth) + " x " +
            std::to_string(limits.maxHeight) + " pixels";
    return FileError::TooLarge;
  }
  if (spec.nchannels > 32767) {
    error = where + ": too many channels";
    return FileError::Unsupported;
  }
  auto header = std::make_shared<FileHeader>();
  header->spec = spec;
  doc.header = header;
  if (const float x = spec.get_float_attribute("XResolution", 0.0f); x > 0) {
    const std::string unit = spec.get_string_attribute("ResolutionUnit");
    if (unit == "in" || unit == "inch") doc.dpi = x;
    if (unit == "cm") doc.dpi = x * 2.54;
  }
  if (struct stat st; ::stat(path.c_str(), &st) == 0) doc.sourceTime = int64_t(st.st_mtime);
  doc.width = spec.width;
  doc.height = spec.height;

  const TypeDesc::BASETYPE base = TypeDesc::BASETYPE(spec.format.basetype);
  if (base == TypeDesc::UINT8) {
    header->type = TypeDesc::UINT8;
    doc.bytes = 1;
    doc.depth = 8;
  } else if (base == TypeDesc::UINT16) {
    header->type = TypeDesc::UINT16;
    doc.bytes = 2;
    doc.depth = 16;
  } else if (base == TypeDesc::FLOAT || base == TypeDesc::HALF) {
    header->type = TypeDesc::FLOAT;
    doc.bytes = 4;
    doc.depth = 32;
  } else {
    error = where + ": samples of type " + std::string(spec.format.c_str()) +
            " are not supported (8-bit, 16-bit and floating point are)";
    return FileError::Unsupported;
  }

  uint64_t pixelCount = 0, samples = 0, sampleBytes = 0, needed = 0;
  // The file's samples, the host's and a run's copy, and for 16 bits the samples as read.
  const uint64_t copies = doc.bytes == 2 ? 4 : 3;
  if (!MulChecked(uint64_t(spec.width), uint64_t(spec.height), pixelCount) ||
      !MulChecked(pixelCount, uint64_t(spec.nchannels), samples) ||
      !MulChecked(samples, uint64_t(doc.bytes), sampleBytes) || !MulChecked(sampleBytes, copies, needed) ||
      sampleBytes > SIZE_MAX / 2) {
    error = where + ": " + std::to_string(spec.width) + " x " + std::to_string(spec.height) + " x " +
            std::to_string(spec.nchannels) + " channels is over the size limit";
    return FileError::TooLarge;
  }
  if (needed > budget) {
    error = where + ": " + std::to_string(spec.width) + " x " + std::to_string(spec.height) + " x " +
            std::to_string(spec.nchannels) + " channels needs " + std::to_string(needed >> 20) +
            " MiB, over the size limit (" + std::to_string(budget >> 20) + " MiB left for it)";
    return FileError::TooLarge;
  }
  budget -= needed;

  const std::string format = in->format_name();
  doc.fileFormat = format;
  // The JPEG reader turns CMYK into RGB whatever is asked; the user is told rather than
  // handed an RGB result as if it were the file.
  if (const std::string jcs = spec.get_string_attribute("jpeg:ColorSpace"); format == "jpeg" && (jcs == "CMYK" || jcs == "YCCK"))
    doc.notes.push_back(where + ": a CMYK JPEG, read as RGB (the JPEG reader converts it); the output is RGB");
  if (format == "png") doc.pngSignificantBits = PngSignificantBits(path);
  doc.photometric = format == "tiff" ? spec.get_int_attribute("tiff:PhotometricInterpretation", -1) : -1;
  int alpha = spec.alpha_channel;
  if (doc.photometric == kPhotometricSeparated) {
    doc.model = ColourModel::CMYK;
    doc.colours = 4;
    if (alpha < 4) alpha = -1;  // K is no alpha
  } else if (doc.photometric == kPhotometricCIELab || doc.photometric == kPhotometricICCLab) {
    doc.model = ColourModel::Lab;
    doc.colours = 3;
    doc.labSigned = doc.photometric == kPhotometricCIELab;
    if (alpha < 3) alpha = -1;
  } else {
    const int nonAlpha = spec.nchannels - (alpha >= 0 ? 1 : 0);
    doc.model = nonAlpha >= 3 ? ColourModel::RGB : ColourModel::Gray;
    doc.colours = nonAlpha >= 3 ? 3 : 1;
  }
  if (spec.nchannels < doc.colours) {
    error = where + ": a " + std::string(doc.model == ColourModel::CMYK ? "CMYK" : "Lab") + " file needs " +
            std::to_string(doc.colours) + " channels, it has " + std::to_string(spec.nchannels);
    return FileError::Unsupported;
  }
  if ((doc.model == ColourModel::Lab || doc.model == ColourModel::CMYK) && doc.bytes == 4) {
    error = where + ": floating-point Lab and CMYK documents are not supported";
    return FileError::Unsupported;
  }

  // Colour channels first in file order, then alpha, then any other channel.
  for (int c = 0; c < spec.nchannels && int(doc.order.size()) < doc.colours; ++c)
    if (c != alpha) doc.order.push_back(c);
  if (alpha >= 0) doc.order.push_back(alpha);
  for (int c = 0; c < spec.nchannels; ++c)
    if (std::find(doc.order.begin(), doc.order.end(), c) == doc.order.end()) doc.order.push_back(c);
  doc.planes = spec.nchannels;

  switch (doc.model) {
    case ColourModel::Gray: doc.mode = doc.bytes == 2 ? plugInModeGray16 : plugInModeGrayScale; break;
    case ColourModel::RGB:
      doc.mode = doc.bytes == 1 ? plugInModeRGBColor : doc.bytes == 2 ? plugInModeRGB48 : plugInModeRGB96;
      break;
    case ColourModel::Lab: doc.mode = doc.bytes == 1 ? plugInModeLabColor : plugInModeLab48; break;
    case ColourModel::CMYK: doc.mode = doc.bytes == 1 ? plugInModeCMYKColor : plugInModeCMYK64; break;
  }

  // The file's samples land where they stay: a 16-bit page's in file16, kept for writing back;
  // any other page's, when they need no change, in the host image itself.
  const std::vector<PlaneRule> rules = RulesOf(doc);
  bool asStored = doc.bytes != 2;
  for (int p = 0; p < doc.planes; ++p)
    asStored = asStored && doc.order[size_t(p)] == p && !rules[size_t(p)].invert && !rules[size_t(p)].offset;
  std::vector<uint8_t> file;
  void* target = nullptr;
  if (doc.bytes == 2) {
    doc.file16.resize(size_t(samples));
    target = doc.file16.data();
  } else {
    file.resize(static_cast<size_t>(sampleBytes));
    target = file.data();
  }
  (void)in->geterror();  // what the header's reading left, e.g. a failed seek past the last page
  (void)OIIO::geterror();
  if (!in->read_image(in->current_subimage(), 0, 0, spec.nchannels, header->type, target)) {
    error = "cannot read the pixels of " + where + ": " + in->geterror();
    return FileError::Unreadable;
  }
  // A reader's warning (a JPEG or TIFF cut short, a damaged strip) leaves rows filled in by
  // the library: the file is damaged, not whole.
  if (in->has_error() || OIIO::has_error()) {
    std::string why = in->geterror();
    if (why.empty()) why = OIIO::geterror();
    why = why.substr(0, why.find('\n'));  // the first of the reader's complaints
    error = where + ": a damaged or truncated file (" + why + "); nothing written";
    return FileError::Unreadable;
  }
  if (asStored) {
    doc.pixels = std::move(file);
    return FileError::None;
  }

  doc.pixels.resize(size_t(sampleBytes));
  const size_t planes = size_t(doc.planes);
  ForParts(FileThreads(threads), int64_t(pixelCount), int64_t(1) << 15, [&](int64_t first, int64_t end) {
    for (size_t i = size_t(first); i < size_t(end); ++i)
      for (size_t p = 0; p < planes; ++p) {
        const size_t from = i * planes + size_t(doc.order[p]), to = i * planes + p;
        const PlaneRule r = rules[p];
        if (doc.bytes == 1) {
          uint8_t v = file[from];
          if (r.invert) v = uint8_t(255 - v);
          if (r.offset) v ^= 0x80;
          doc.pixels[to] = v;
        } else if (doc.bytes == 2) {
          uint16_t v = doc.file16[from];
          if (r.invert) v = uint16_t(65535 - v);
          if (r.offset) v ^= 0x8000;
          const uint16_t h = FileToHost16(v);
          std::memcpy(&doc.pixels[to * 2], &h, 2);
        } else {
          std::memcpy(&doc.pixels[to * 4], &file[from * 4], 4);
        }
      }
  });
  return FileError::None;
}

constexpr int kMaxPages = 10000;

// Every page of the file, up to limits.pages of them; each is checked before its pixels are read.
FileError LoadPagesUnguarded(const std::string& path, const LoadLimits& limits, std::vector<Document>& pages,
                             std::string& error) {
  pages.clear();
  if (!CheckRegularInput(path, "input", error)) return FileError::Unreadable;
  // The library's own ceiling on declared sizes would call an oversized file unreadable; the
  // header is checked against the caller's limits instead, before any pixel is read.
  OIIO::attribute("limits:imagesize_MB", 0);
  const ImageSpec config = ReadConfig();
  auto in = ImageInput::open(path, &config);
  if (!in) {
    error = "cannot read " + path + ": " + OIIO::geterror();
    return FileError::Unreadable;
  }
  int count = 1;
  while (count <= kMaxPages && in->seek_subimage(count, 0)) ++count;
  // The failed seek past the last page is no fault, but a TIFF whose chain of pages points
  // into a cut or damaged directory would lose the pages after it without a word.
  if (const std::string why = in->geterror(); why.find("Failed to read directory") != std::string::npos) {
    error = path + " (page " + std::to_string(count + 1) + "): a damaged or truncated file (" +
            why.substr(0, why.find('\n')) + "); nothing written";
    return FileError::Unreadable;
  }
  if (count > kMaxPages) {
    error = path + ": more than " + std::to_string(kMaxPages) + " pages";
    return FileError::Unsupported;
  }
  const int wanted = std::min(count, std::max(1, limits.pages));
  uint64_t budget = limits.maxBytes ? limits.maxBytes : MemoryCeiling();
  pages.resize(size_t(wanted));
  for (int k = 0; k < wanted; ++k) {
    const std::string where =
        count > 1 ? path + " (page " + std::to_string(k + 1) + " of " + std::to_string(count) + ")" : path;
    if (!in->seek_subimage(k, 0)) {
      error = "cannot read " + where + ": " + in->geterror();
      return FileError::Unreadable;
    }
    if (const FileError e = ReadPage(*in, path, where, limits, budget, pages[size_t(k)], error); e != FileError::None)
      return e;
    pages[size_t(k)].pageCount = count;
  }
  in->close();
  return FileError::None;
}

// Sets the colour model in a written temporary, through a descriptor of that very file.
bool PatchFile(const std::string& temp, const struct stat& held, const std::vector<ColourPatch>& pages) {
  const int rw = ::open(temp.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (rw < 0) return false;
  struct stat st {};
  bool ok = ::fstat(rw, &st) == 0 && st.st_dev == held.st_dev && st.st_ino == held.st_ino && st.st_size >= 0;
  std::vector<unsigned char> bytes;
  if (ok) {
    bytes.resize(size_t(st.st_size));
    size_t got = 0;
    while (ok && got < bytes.size()) {
      const ssize_t n = ::pread(rw, bytes.data() + got, bytes.size() - got, off_t(got));
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) got += size_t(n);
    }
  }
  ok = ok && PatchTiffColourModel(bytes, pages);
  size_t put = 0;
  while (ok && put < bytes.size()) {
    const ssize_t n = ::pwrite(rw, bytes.data() + put, bytes.size() - put, off_t(put));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) put += size_t(n);
  }
  ok = ::close(rw) == 0 && ok;
  return ok;
}

// The encoder's own name for a format, for messages.
std::string FormatName(const std::string& name) {
  std::string n = name;
  if (n == "openexr") return "OpenEXR";
  for (char& c : n) c = char(std::toupper(static_cast<unsigned char>(c)));
  return n;
}

// Which format a document is written in: an explicit format wins over the name's extension;
// standard output has none, and takes the format read.
std::string FormatChooser(const std::string& path, const Document& doc) {
  if (!doc.outputFormat.empty()) return doc.outputFormat;
  return IsStandardStream(path) ? doc.fileFormat : path;
}

// OpenImageIO's terminal writer draws on standard output and its null writer writes
// nothing: neither leaves an image file.
bool WritesImageFiles(const std::string& format) { return format != "term" && format != "null"; }

int PngLevel(const Document& doc) { return doc.pngLevel >= 0 && doc.pngLevel <= 9 ? doc.pngLevel : kDefaultPngLevel; }

// One page as the encoder takes it.
struct EncodedPage {
  ImageSpec spec;
  TypeDesc type;
  const uint8_t* data = nullptr;  // the samples to write: `file`, or the caller's pixels as they are
  std::vector<uint8_t> file;
  ColourPatch patch;
};

// The file channels of one page and its description: all channels, or the colour ones where
// the format holds no others; then only the input's descriptive metadata.
FileError PreparePage(const Document& doc, const std::vector<uint8_t>& pixels, ImageOutput& out,
                      const std::string& shown, std::vector<std::string>& warnings, EncodedPage& page,
                      std::string& error) {
  FileHeader fresh;
  const FileHeader& h = HeaderOf(doc, fresh);
  const std::string format = out.format_name();
  const size_t count = size_t(doc.width) * size_t(doc.height);
  if (doc.planes <= 0 || pixels.size() != count * size_t(doc.planes) * size_t(doc.bytes) ||
      doc.order.size() != size_t(doc.planes)) {
    error = "cannot write " + shown + ": the pixels do not match the document";
    return FileError::Unwritable;
  }
  if ((doc.model == ColourModel::Lab || doc.model == ColourModel::CMYK) && format != "tiff") {
    error = "cannot write " + shown + ": Lab and CMYK documents are written as TIFF only";
    return FileError::Unsupported;
  }
  std::vector<int> keep;
  const bool extras = doc.planes > doc.colours;
  const bool dropExtras = extras && !out.supports("alpha");
  for (int c = 0; c < doc.planes; ++c)
    if (!dropExtras || std::find(doc.order.begin(), doc.order.begin() + doc.colours, c) != doc.order.begin() + doc.colours)
      keep.push_back(c);
  if (dropExtras)
    warnings.push_back(FormatName(format) + " cannot hold an alpha channel: " +
                       std::to_string(doc.planes - doc.colours) + " channel(s) beyond the colour ones left out");
  const int outChannels = int(keep.size());
  std::vector<int> slot(size_t(doc.planes), -1);  // file channel -> written channel
  for (int k = 0; k < outChannels; ++k) slot[size_t(keep[size_t(k)])] = k;

  const std::vector<PlaneRule> rules = RulesOf(doc);
  bool asHeld = doc.bytes != 2 && outChannels == doc.planes;
  for (int p = 0; p < doc.planes; ++p)
    asHeld = asHeld && doc.order[size_t(p)] == p && !rules[size_t(p)].invert && !rules[size_t(p)].offset;
  if (asHeld) {
    page.data = pixels.data();
  } else {
    std::vector<uint8_t>& file = page.file;
    file.resize(count * size_t(outChannels) * size_t(doc.bytes));
    page.data = file.data();
    const size_t planes = size_t(doc.planes), outs = size_t(outChannels);
    ForParts(FileThreads(doc.threads), int64_t(count), int64_t(1) << 15, [&](int64_t first, int64_t end) {
      for (size_t i = size_t(first); i < size_t(end); ++i)
        for (size_t p = 0; p < planes; ++p) {
          const int fileChannel = doc.order[p];
          const int k = slot[size_t(fileChannel)];
          if (k < 0) continue;
          const size_t from = i * planes + p, to = i * outs + size_t(k);
          const PlaneRule r = rules[p];
          if (doc.bytes == 1) {
            uint8_t v = pixels[from];
            if (r.offset) v ^= 0x80;
            if (r.invert) v = uint8_t(255 - v);
            file[to] = v;
          } else if (doc.bytes == 2) {
            uint16_t hv;
            std::memcpy(&hv, &pixels[from * 2], 2);
            uint16_t v = HostToFile16(hv);
            if (r.offset) v ^= 0x8000;
            if (r.invert) v = uint16_t(65535 - v);
            const size_t read = i * planes + size_t(fileChannel);
            if (read < doc.file16.size()) {
              const uint16_t orig = doc.file16[read];
              uint16_t u = orig;
              if (r.invert) u = uint16_t(65535 - u);
              if (r.offset) u ^= 0x8000;
              if (FileToHost16(u) == hv) v = orig;
            }
            std::memcpy(&file[to * 2], &v, 2);
          } else {
            std::memcpy(&file[to * 4], &pixels[from * 4], 4);
          }
        }
    });
  }

  ImageSpec spec(doc.width, doc.height, outChannels, h.spec.format);
  spec.x = h.spec.x;
  spec.y = h.spec.y;
  spec.full_x = h.spec.full_x;
  spec.full_y = h.spec.full_y;
  spec.full_width = h.spec.full_width;
  spec.full_height = h.spec.full_height;
  spec.channelnames.clear();
  for (int c : keep)
    spec.channelnames.push_back(size_t(c) < h.spec.channelnames.size() ? h.spec.channelnames[size_t(c)]
                                                                         : "channel" + std::to_string(c));
  if (!dropExtras && h.spec.channelformats.size() == size_t(doc.planes)) spec.channelformats = h.spec.channelformats;
  spec.alpha_channel = h.spec.alpha_channel >= 0 ? slot[size_t(h.spec.alpha_channel)] : -1;
  spec.z_channel = -1;
  for (const OIIO::ParamValue& a : h.spec.extra_attribs)
    if (CarriedAttribute(a.name().string())) spec.extra_attribs.push_back(a);
  // A PNG's gAMA chunk, which the reader gives as a colour space "GammaN" and a gamma.
  if (const std::string cs = h.spec.get_string_attribute("oiio:ColorSpace"); doc.fileFormat == "png" && cs.rfind("Gamma", 0) == 0) {
    spec.attribute("oiio:ColorSpace", cs);
    spec.attribute("oiio:Gamma", h.spec.get_float_attribute("oiio:Gamma", 1.0f));
  }
  // JPEG: the input's chroma subsampling where it was a JPEG, else none; the quality asked.
  if (format == "jpeg") {
    std::string sub = doc.fileFormat == "jpeg" ? std::string(h.spec.get_string_attribute("jpeg:subsampling")) : std::string();
    if (sub.empty()) sub = "4:4:4";
    spec.attribute("jpeg:subsampling", sub);
    const int q = doc.quality >= 1 && doc.quality <= 100 ? doc.quality : 98;
    spec.attribute("compression", "jpeg:" + std::to_string(q));
    spec.attribute("CompressionQuality", q);
  }
  if (format == "png") spec.attribute("png:compressionLevel", PngLevel(doc));
  // The parts of a multi-part EXR must keep distinct names.
  if (const std::string part = h.spec.get_string_attribute("name"); !part.empty() && format == "openexr")
    spec.attribute("name", part);
  // The samples are the stored ones: the writer must neither convert colour nor premultiply,
  // and is told whether the input's alpha was associated.
  spec.attribute("oiio:RawColor", 1);
  if (h.spec.get_int_attribute("oiio:UnassociatedAlpha", 0)) spec.attribute("oiio:UnassociatedAlpha", 1);
  // The writer's settings are this program's own, whatever the input held: TIFF goes out
  // uncompressed, which every TIFF reader takes.
  if (format == "tiff") {
    spec.attribute("compression", "none");
    // The TIFF writer stamps the current time where no date is given, and then no two runs
    // write the same file: the date written is the input's own.
    spec.attribute("DateTime", OutputDateTime(doc, h.spec));
  }
  page.patch.apply = doc.model == ColourModel::Lab || doc.model == ColourModel::CMYK;
  page.patch.photometric = uint16_t(doc.photometric);
  page.patch.cmyk = doc.model == ColourModel::CMYK;
  if (page.patch.apply) spec.alpha_channel = doc.planes > doc.colours ? doc.order[size_t(doc.colours)] : -1;
  page.spec = spec;
  page.type = h.type;
  return FileError::None;
}

// Whether libpng would write the page's samples unchanged, so that our encoder writes the same
// picture: 8- or 16-bit samples of one type and no alpha for the writer to disassociate.
bool OurPngEncoderTakes(const EncodedPage& e) {
  const ImageSpec& s = e.spec;
  if ((e.type != TypeDesc::UINT8 && e.type != TypeDesc::UINT16) || s.format != e.type) return false;
  if (s.nchannels < 1 || s.nchannels > 4 || s.width < 1 || s.height < 1) return false;
  for (const TypeDesc& t : s.channelformats)
    if (t != e.type) return false;
  return s.alpha_channel < 0 || s.get_int_attribute("oiio:UnassociatedAlpha", 0) != 0;
}

FileError SaveDocumentUnguarded(const std::string& path, const std::vector<PageToWrite>& pages,
                                std::vector<std::string>& warnings, std::string& error) {
  const bool toStdout = IsStandardStream(path);
  const std::string shown = toStdout ? "standard output" : path;
  if (pages.empty() || !pages[0].doc || !pages[0].pixels) {
    error = "cannot write " + shown + ": no page to write";
    return FileError::Unwritable;
  }
  const std::string chooser = FormatChooser(path, *pages[0].doc);
  auto out = chooser.empty() ? nullptr : ImageOutput::create(chooser);
  if (!out) {
    error = "cannot write " + shown + ": " +
            (chooser.empty() ? std::string("no format to write it in (give an output format)") : OIIO::geterror());
    return FileError::Unwritable;
  }
  const std::string format = out->format_name();
  if (!WritesImageFiles(format)) {
    error = "cannot write " + shown + ": " + FormatName(format) + " is no image file format";
    return FileError::Unsupported;
  }
  if (pages.size() > 1 && !out->supports("multiimage")) {
    error = "cannot write " + shown + ": " + FormatName(format) + " holds one page, the document has " +
            std::to_string(pages.size());
    return FileError::Unsupported;
  }
  std::vector<EncodedPage> encoded(pages.size());
  bool patch = false;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (!pages[i].doc || !pages[i].pixels) {
      error = "cannot write " + shown + ": a page is missing";
      return FileError::Unwritable;
    }
    if (const FileError e = PreparePage(*pages[i].doc, *pages[i].pixels, *out, shown, warnings, encoded[i], error);
        e != FileError::None)
      return e;
    patch = patch || encoded[i].patch.apply;
  }
  std::vector<ColourPatch> patches;
  for (const EncodedPage& e : encoded) patches.push_back(e.patch);
  std::sort(warnings.begin(), warnings.end());
  warnings.erase(std::unique(warnings.begin(), warnings.end()), warnings.end());

  auto noteConversion = [&](const ImageSpec& asked) {
    const ImageSpec& got = out->spec();
    std::string w;
    if (got.format != asked.format)
      w = FormatName(format) + " cannot hold " + Describe(asked.format) + " samples: written as " +
          Describe(got.format) +
          (asked.format.is_floating_point() && !got.format.is_floating_point() ? " (values outside 0..1 are clipped)"
                                                                                 : "");
    if (!w.empty() && std::find(warnings.begin(), warnings.end(), w) == warnings.end()) warnings.push_back(w);
    if (got.nchannels != asked.nchannels)
      warnings.push_back(FormatName(format) + " wrote " + std::to_string(got.nchannels) + " of the " +
                         std::to_string(asked.nchannels) + " channels");
  };
  // Every page in order; the caller closes the encoder.
  auto encodeAll = [&](const std::string& target) {
    std::vector<ImageSpec> specs;
    for (const EncodedPage& e : encoded) specs.push_back(e.spec);
    bool ok = specs.size() == 1 ? out->open(target, specs[0]) : out->open(target, int(specs.size()), specs.data());
    for (size_t i = 0; ok && i < encoded.size(); ++i) {
      if (i > 0) ok = out->open(target, specs[i], ImageOutput::AppendSubimage);
      if (ok) {
        noteConversion(specs[i]);
        ok = out->write_image(encoded[i].type, encoded[i].data);
      }
    }
    return ok;
  };
  auto encodeFailed = [&]() {
    std::string why = out->geterror();
    if (why.empty()) why = OIIO::geterror();
    error = "cannot write " + shown + ": " + (why.empty() ? "the encoder failed" : why);
    return FileError::Unwritable;
  };

  // OpenImageIO 2.4 writes a TIFF with EXIF data through a proxy with its header pointing at the
  // EXIF directory, an unreadable file; TIFF is written by name instead.
  if (out->supports("ioproxy") && format != "tiff") {
    // Encoded in memory: a full disk or a size limit then meets one checked write, never the encoder.
    std::vector<unsigned char> bytes;
    MemoryOutput proxy(bytes);
    if (!out->set_ioproxy(&proxy)) return encodeFailed();
    if (format == "png" && encoded.size() == 1 && OurPngEncoderTakes(encoded[0])) {
      // libpng writes the description, on a picture of one row; the image data is ours.
      const EncodedPage& e = encoded[0];
      ImageSpec model = e.spec;
      model.height = model.full_height = 1;
      bool ok = out->open(path, model);
      if (ok) {
        noteConversion(e.spec);
        ok = out->write_image(e.type, e.data);
      }
      ok = out->close() && ok;
      if (!ok) return encodeFailed();
      const Document& doc = *pages[0].doc;
      PngPicture picture;
      picture.samples = e.data;
      picture.width = e.spec.width;
      picture.height = e.spec.height;
      picture.channels = e.spec.nchannels;
      picture.bytesPerSample = e.type == TypeDesc::UINT16 ? 2 : 1;
      std::vector<unsigned char> png;
      std::string why;
      if (!EncodePng(picture, bytes, PngLevel(doc), FileThreads(doc.threads), png, why)) {
        error = "cannot write " + shown + ": " + why;
        return FileError::Unwritable;
      }
      bytes.swap(png);
    } else {
      bool ok = encodeAll(path);
      ok = out->close() && ok;
      if (!ok) return encodeFailed();
    }
    if (patch && !PatchTiffColourModel(bytes, patches)) {
      error = "cannot write " + shown + ": the colour model could not be recorded in the file";
      return FileError::Unwritable;
    }
    if (format == "png") AddPngSignificantBits(bytes, pages[0].doc->pngSignificantBits);
    if (toStdout) return WriteStandardOutput(bytes.data(), bytes.size(), error) ? FileError::None : FileError::Unwritable;
    return WriteFileSafely(path, bytes.data(), bytes.size(), error) ? FileError::None : FileError::Unwritable;
  }

  if (toStdout) {
    // An encoder that writes only by name writes into a file in memory, sent on once whole.
    const int memory = CreateMemoryFile("quellix-output", error);
    if (memory < 0) {
      error = "cannot write standard output: " + error;
      return FileError::Unwritable;
    }
    bool ok = false;
    try {
      ok = encodeAll("/proc/self/fd/" + std::to_string(memory));
      ok = out->close() && ok;
    } catch (...) {
      ::close(memory);
      throw;
    }
    if (!ok) {
      const FileError e = encodeFailed();
      ::close(memory);
      return e;
    }
    std::vector<unsigned char> bytes;
    const bool read = ReadWholeFile(memory, bytes, error);
    ::close(memory);
    if (!read) {
      error = "cannot write standard output: " + error;
      return FileError::Unwritable;
    }
    if (patch && !PatchTiffColourModel(bytes, patches)) {
      error = "cannot write standard output: the colour model could not be recorded in the file";
      return FileError::Unwritable;
    }
    if (format == "png") AddPngSignificantBits(bytes, pages[0].doc->pngSignificantBits);
    return WriteStandardOutput(bytes.data(), bytes.size(), error) ? FileError::None : FileError::Unwritable;
  }

  // An encoder that writes only by name gets a fresh, exclusive temporary that stays open here,
  // so that what it writes and what is renamed are that very file.
  std::string temp;
  const int fd = CreateTemporaryFor(path, temp, error);
  if (fd < 0) return FileError::Unwritable;
  // The encoder opens the file by a name; /proc's name for the descriptor is that very file
  // whatever is done to its name in the folder meanwhile.
  const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
  const std::string encoderPath = ::access(byDescriptor.c_str(), W_OK) == 0 ? byDescriptor : temp;
  bool ok = false;
  try {
    ok = encodeAll(encoderPath);
    ok = out->close() && ok;
  } catch (...) {
    DiscardTemporary(fd, temp);
    throw;
  }
  if (!ok) {
    const FileError e = encodeFailed();
    DiscardTemporary(fd, temp);
    return e;
  }
  struct stat held {}, named {};
  if (::fstat(fd, &held) != 0 || ::lstat(temp.c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    // Whatever now stands at the name is not ours: leave it, and leave the target alone.
    ::close(fd);
    ForgetTemporary(temp);
    error = "cannot write " + shown + ": its temporary file was replaced while being written";
    return FileError::Unwritable;
  }
  if (patch && !PatchFile(temp, held, patches)) {
    DiscardTemporary(fd, temp);
    error = "cannot write " + shown + ": the colour model could not be recorded in the file";
    return FileError::Unwritable;
  }
  return CommitTemporary(fd, temp, path, error) ? FileError::None : FileError::Unwritable;
}

FileError LoadMaskUnguarded(const std::string& path, int width, int height, std::vector<uint8_t>& mask,
                            std::string& error) {
  if (!CheckRegularInput(path, "selection", error)) return FileError::Unreadable;
  auto in = ImageInput::open(path);
  if (!in) {
    error = "cannot read the selection " + path + ": " + OIIO::geterror();
    return FileError::Unreadable;
  }
  const ImageSpec& spec = in->spec();
  if (spec.width != width || spec.height != height || spec.depth != 1 || spec.nchannels < 1) {
    error = "the selection " + path + " is " + std::to_string(spec.width) + " x " + std::to_string(spec.height) +
            ", the image " + std::to_string(width) + " x " + std::to_string(height);
    return FileError::Unsupported;
  }
  mask.assign(size_t(width) * size_t(height), 0);
  if (!in->read_image(0, 0, 0, 1, TypeDesc::UINT8, mask.data())) {
    error = "cannot read the selection " + path + ": " + in->geterror();
    return FileError::Unreadable;
  }
  return FileError::None;
}

// Standard input is copied whole into a file in memory and read from there by name, so that
// the reader finds the format from the first bytes and may seek.
FileError LoadStandardInput(const LoadLimits& limits, std::vector<Document>& pages, std::string& error) {
  const uint64_t limit = limits.maxBytes ? limits.maxBytes : MemoryCeiling();
  bool over = false;
  const int fd = StandardInputToMemoryFile(limit, over, error);
  if (fd < 0) return over ? FileError::TooLarge : FileError::Unreadable;
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  const FileError e = Guarded("cannot read standard input", error,
                              [&] { return LoadPagesUnguarded(name, limits, pages, error); });
  ::close(fd);
  for (size_t at; (at = error.find(name)) != std::string::npos;) error.replace(at, name.size(), "standard input");
  if (e != FileError::None) pages.clear();
  return e;
}

}  // namespace

bool KnownOutputFormat(const std::string& format) {
  try {
    if (format.empty()) return false;
    auto out = ImageOutput::create(format);
    return out != nullptr && WritesImageFiles(out->format_name());
  } catch (...) {
    return false;
  }
}

std::string ExtensionForFormat(const std::string& format) {
  std::string wanted = format;
  for (char& c : wanted) c = char(std::tolower(static_cast<unsigned char>(c)));
  // "name:ext,ext;name:ext,...", the library's own list.
  const std::string list = OIIO::get_string_attribute("extension_list");
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    const std::string entry = list.substr(start, end - start);
    start = end + 1;
    const size_t colon = entry.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = entry.substr(0, colon);
    std::vector<std::string> exts;
    for (size_t a = colon + 1; a <= entry.size();) {
      size_t b = entry.find(',', a);
      if (b == std::string::npos) b = entry.size();
      if (b > a) exts.push_back(entry.substr(a, b - a));
      a = b + 1;
    }
    if (exts.empty()) continue;
    if (name == wanted || std::find(exts.begin(), exts.end(), wanted) != exts.end()) return exts.front();
  }
  return {};
}

FileError LoadDocumentPages(const std::string& path, const LoadLimits& limits, std::vector<Document>& pages,
                            std::string& error) {
  if (IsStandardStream(path)) return LoadStandardInput(limits, pages, error);
  const FileError e =
      Guarded("cannot read " + path, error, [&] { return LoadPagesUnguarded(path, limits, pages, error); });
  if (e != FileError::None) pages.clear();
  return e;
}

FileError LoadDocument(const std::string& path, const LoadLimits& limits, Document& doc, std::string& error) {
  LoadLimits first = limits;
  first.pages = 1;
  std::vector<Document> pages;
  const FileError e = LoadDocumentPages(path, first, pages, error);
  doc = e == FileError::None ? std::move(pages[0]) : Document{};
  return e;
}

FileError SaveDocumentPages(const std::string& path, const std::vector<PageToWrite>& pages,
                            std::vector<std::string>& warnings, std::string& error) {
  const FileError e = Guarded("cannot write " + path, error,
                              [&] { return SaveDocumentUnguarded(path, pages, warnings, error); });
  // Anything thrown mid-way is a failed write, not a failed read.
  return e == FileError::Unreadable ? FileError::Unwritable : e;
}

FileError SaveDocument(const std::string& path, const Document& doc, const std::vector<uint8_t>& pixels,
                       std::vector<std::string>& warnings, std::string& error) {
  return SaveDocumentPages(path, {PageToWrite{&doc, &pixels}}, warnings, error);
}

bool OutputHoldsPages(const std::string& path, const Document& doc) {
  try {
    const std::string chooser = FormatChooser(path, doc);
    auto out = chooser.empty() ? nullptr : ImageOutput::create(chooser);
    return out && out->supports("multiimage");
  } catch (...) {
    return false;
  }
}

FileError LoadMask(const std::string& path, int width, int height, std::vector<uint8_t>& mask,
                   std::string& error) {
  return Guarded("cannot read the selection " + path, error,
                 [&] { return LoadMaskUnguarded(path, width, height, mask, error); });
}

}  // namespace quellix
