/*
 * Converts image files to the plane order and sample scale the filter host works with, and back
 * again. Loading settles the colour model, puts colour planes before alpha and the rest, and
 * applies the per-plane rules; saving undoes the same steps in reverse using the order, rules and
 * ImageSpec kept in the Document. For 16-bit files the untouched file samples are kept as well,
 * since the host scale is coarser and could not give them back. Lab and CMYK TIFFs need a last
 * step after writing, in which their tags are edited in place.
 */
#include "document.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "quellix/host_api.h"

namespace quellix {

using OIIO::ImageInput;
using OIIO::ImageOutput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

// Scales 0..65535 to 0..32768, rounding to nearest. Two file values mostly share one host value: 1
// and 2 both become 1, while 65535 becomes 32768.
uint16_t FileToHost16(uint16_t v) { return uint16_t((uint64_t(v) * 65536u + 65535u) / 131070u); }
// The inverse scale, also rounded: 1 becomes 2 and 16384 becomes 32768. Anything from 32768 up is
// held at 65535, which keeps values above the host's maximum from wrapping.
uint16_t HostToFile16(uint16_t h) {
  if (h >= 32768) return 65535;
  return uint16_t((uint64_t(h) * 131070u + 32768u) / 65536u);
}

namespace {

// Values of TIFF's PhotometricInterpretation tag. CIELab stores a and b as signed numbers and
// ICCLab stores them with an offset, which is why loading tells the two apart.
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

// Rules are indexed by host plane, not by file channel. Alpha and extra planes keep the default
// and pass unchanged, as does L, which is unsigned in both Lab encodings. No plane gets both
// rules, since each belongs to a different model.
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
bool PatchTiffColourModel(const std::string& path, uint16_t photometric, bool cmyk) {
  // Opened for update, so that the entries can be overwritten without moving anything else in the
  // file.
  FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) return false;
  uint8_t head[8];
  bool ok = std::fread(head, 1, 8, f) == 8;
  const bool little = ok && head[0] == 'I' && head[1] == 'I';
  // The helpers follow the byte order named in the header, so the patch works whatever the
  // machine's own order is.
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
  // Only classic TIFF, with 42 after the byte order mark, is accepted; BigTIFF has another number
  // there and a different entry layout.
  ok = ok && (little || (head[0] == 'M' && head[1] == 'M')) && u16(head + 2) == 42;
  bool photometricDone = false, extrasDone = !cmyk;
  if (ok) {
    // Only the first directory is patched. It starts with a two-byte count, followed by 12-byte
    // entries: tag, type, value count, then the value or its offset.
    const uint32_t ifd = u32(head + 4);
    uint8_t countBytes[2];
    ok = std::fseek(f, long(ifd), SEEK_SET) == 0 && std::fread(countBytes, 1, 2, f) == 2;
    const uint16_t count = ok ? u16(countBytes) : 0;
    for (uint16_t i = 0; ok && i < count; ++i) {
      uint8_t e[12];
      const long at = long(ifd) + 2 + 12L * i;
      ok = std::fseek(f, at, SEEK_SET) == 0 && std::fread(e, 1, 12, f) == 12;
      if (!ok) break;
      const uint16_t tag = u16(e);
      if (tag == 262) {
        // A single short sits in the first two bytes of the value field in either byte order, so
        // writing at offset 8 is right for both.
        put16(e + 8, photometric);
        photometricDone = true;
      } else if (tag == 338 && cmyk && u16(e + 2) == 3) {
        const uint32_t n = u32(e + 4);
        if (n == 1) {
          put16(e, 332);  // InkSet: CMYK; sorts where ExtraSamples stood among OpenImageIO's tags
          put16(e + 8, 1);
        } else if (n == 2) {
          // Two shorts fit inside the entry itself. The first, which stood for K, is overwritten
          // by the second, and the freed slot is cleared.
          put32(e + 4, 1);
          std::memmove(e + 8, e + 10, 2);
          put16(e + 10, 0);
        } else {
          // More than two values live elsewhere in the file: shift them down by one.
          std::vector<uint8_t> v(2 * size_t(n));
          const long where = long(u32(e + 8));
          ok = std::fseek(f, where, SEEK_SET) == 0 && std::fread(v.data(), 1, v.size(), f) == v.size();
          std::memmove(v.data(), v.data() + 2, v.size() - 2);
          ok = ok && std::fseek(f, where, SEEK_SET) == 0 && std::fwrite(v.data(), 1, v.size() - 2, f) == v.size() - 2;
          put32(e + 4, n - 1);
        }
        extrasDone = true;
      } else {
        // Other entries are skipped without being written back.
        continue;
      }
      // Besides returning to the entry, the seek is required by C between reading and writing on
      // the same stream.
      ok = ok && std::fseek(f, at, SEEK_SET) == 0 && std::fwrite(e, 1, 12, f) == 12;
    }
  }
  // fclose comes first so the file is closed on every outcome, and a failed flush counts as
  // failure. A missing photometric entry, or for CMYK a missing extra samples entry, also gives
  // false.
  return std::fclose(f) == 0 && ok && photometricDone && extrasDone;
}

}  // namespace

// A file that cannot be opened leaves `doc` untouched; any later failure leaves it partly filled,
// so it is usable only after FileError::None.
FileError LoadDocument(const std::string& path, Document& doc, std::string& error) {
  const ImageSpec config = ReadConfig();
  auto in = ImageInput::open(path, &config);
  if (!in) {
    error = "cannot read " + path + ": " + OIIO::geterror();
    return FileError::Unreadable;
  }
  const ImageSpec& spec = in->spec();
  doc = Document{};
  doc.spec = spec;
  doc.width = spec.width;
  doc.height = spec.height;
  if (spec.depth > 1) {
    error = path + ": volume images are not supported";
    return FileError::Unsupported;
  }
  if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0) {
    error = path + " holds no pixels";
    return FileError::Unsupported;
  }

  const TypeDesc::BASETYPE base = TypeDesc::BASETYPE(spec.format.basetype);
  if (base == TypeDesc::UINT8) {
    doc.fileType = TypeDesc::UINT8;
    doc.bytes = 1;
    doc.depth = 8;
  } else if (base == TypeDesc::UINT16) {
    doc.fileType = TypeDesc::UINT16;
    doc.bytes = 2;
    doc.depth = 16;
  } else if (base == TypeDesc::FLOAT || base == TypeDesc::HALF) {
    // Half floats are widened to float in memory, while `doc.spec` keeps the file's own type, so
    // saving converts them back to half.
    doc.fileType = TypeDesc::FLOAT;
    doc.bytes = 4;
    doc.depth = 32;
  } else {
    error = path + ": samples of type " + std::string(spec.format.c_str()) +
            " are not supported (8-bit, 16-bit and floating point are)";
    return FileError::Unsupported;
  }

  const std::string format = in->format_name();
  // Other formats, and TIFFs without the tag, get -1 and are judged by channel count below.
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
    // Four channels with one alpha leave three, so RGB. Two channels without alpha count as Gray,
    // with the second carried along as an extra plane.
    const int nonAlpha = spec.nchannels - (alpha >= 0 ? 1 : 0);
    doc.model = nonAlpha >= 3 ? ColourModel::RGB : ColourModel::Gray;
    doc.colours = nonAlpha >= 3 ? 3 : 1;
  }
  // Only Lab and CMYK can fail here, because the Gray and RGB choices already follow from the
  // channel count.
  if (spec.nchannels < doc.colours) {
    error = path + ": a " + std::string(doc.model == ColourModel::CMYK ? "CMYK" : "Lab") + " file needs " +
            std::to_string(doc.colours) + " channels, it has " + std::to_string(spec.nchannels);
    return FileError::Unsupported;
  }
  if ((doc.model == ColourModel::Lab || doc.model == ColourModel::CMYK) && doc.bytes == 4) {
    error = path + ": floating-point Lab and CMYK documents are not supported";
    return FileError::Unsupported;
  }
  if (spec.nchannels > 32767) {
    error = path + ": too many channels";
    return FileError::Unsupported;
  }

  // Colour channels first in file order, then alpha, then any other channel.
  for (int c = 0; c < spec.nchannels && int(doc.order.size()) < doc.colours; ++c)
    if (c != alpha) doc.order.push_back(c);
  // `order[p]` is the file channel shown as host plane p. A four-channel file with alpha first
  // gets 1, 2, 3, 0. Each channel appears once, so saving can invert the mapping.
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

  const size_t samples = size_t(doc.width) * doc.height * doc.planes;
  std::vector<uint8_t> file(samples * doc.bytes);
  if (!in->read_image(0, 0, 0, spec.nchannels, doc.fileType, file.data())) {
    error = "cannot read the pixels of " + path + ": " + in->geterror();
    return FileError::Unreadable;
  }
  in->close();
  // Kept in file order and before any rule is applied; SaveDocument compares against these by
  // position.
  if (doc.bytes == 2) {
    doc.file16.resize(samples);
    std::memcpy(doc.file16.data(), file.data(), samples * 2);
  }

  doc.pixels.resize(file.size());
  const std::vector<PlaneRule> rules = RulesOf(doc);
  const size_t pixels = size_t(doc.width) * doc.height;
  for (size_t i = 0; i < pixels; ++i)
    for (int p = 0; p < doc.planes; ++p) {
      // Reads by file channel and writes by host plane; saving swaps the two roles.
      const size_t from = i * doc.planes + size_t(doc.order[size_t(p)]), to = i * doc.planes + size_t(p);
      const PlaneRule r = rules[size_t(p)];
      if (doc.bytes == 1) {
        uint8_t v = file[from];
        if (r.invert) v = uint8_t(255 - v);
        // Flipping the top bit turns signed into offset values: a stored 0 becomes 128 and -1
        // becomes 127.
        if (r.offset) v ^= 0x80;
        doc.pixels[to] = v;
      } else if (doc.bytes == 2) {
        uint16_t v;
        std::memcpy(&v, &file[from * 2], 2);
        // Inversion and offset act on the full 16-bit scale, before the reduction to the host's.
        if (r.invert) v = uint16_t(65535 - v);
        if (r.offset) v ^= 0x8000;
        const uint16_t h = FileToHost16(v);
        std::memcpy(&doc.pixels[to * 2], &h, 2);
      } else {
        std::memcpy(&doc.pixels[to * 4], &file[from * 4], 4);
      }
    }
  return FileError::None;
}

// `finalPath` only selects the format and appears in messages; the finished file is left at
// `tempPath`. `pixels` must have the size and layout of `doc.pixels`.
FileError SaveDocument(const std::string& finalPath, const std::string& tempPath, const Document& doc,
                       const std::vector<uint8_t>& pixels, std::string& error) {
  auto out = ImageOutput::create(finalPath);
  if (!out) {
    error = "cannot write " + finalPath + ": " + OIIO::geterror();
    return FileError::Unwritable;
  }
  const std::string format = out->format_name();
  // Checked before anything is written, because the colour model is recorded by editing TIFF tags.
  if ((doc.model == ColourModel::Lab || doc.model == ColourModel::CMYK) && format != "tiff") {
    error = "cannot write " + finalPath + ": Lab and CMYK documents are written as TIFF only";
    return FileError::Unsupported;
  }
  std::vector<uint8_t> file(pixels.size());
  const std::vector<PlaneRule> rules = RulesOf(doc);
  const size_t count = size_t(doc.width) * doc.height;
  for (size_t i = 0; i < count; ++i)
    for (int p = 0; p < doc.planes; ++p) {
      const size_t from = i * doc.planes + size_t(p), to = i * doc.planes + size_t(doc.order[size_t(p)]);
      const PlaneRule r = rules[size_t(p)];
      if (doc.bytes == 1) {
        uint8_t v = pixels[from];
        if (r.offset) v ^= 0x80;
        if (r.invert) v = uint8_t(255 - v);
        file[to] = v;
      } else if (doc.bytes == 2) {
        uint16_t h;
        std::memcpy(&h, &pixels[from * 2], 2);
        uint16_t v = HostToFile16(h);
        if (r.offset) v ^= 0x8000;
        if (r.invert) v = uint16_t(65535 - v);
        // `file16` is empty for documents that were not loaded from a 16-bit file, and then the
        // converted value stands.
        if (to < doc.file16.size()) {
          const uint16_t orig = doc.file16[to];
          uint16_t u = orig;
          if (r.invert) u = uint16_t(65535 - u);
          if (r.offset) u ^= 0x8000;
          // If the original still maps to this host value, the sample was not changed and its
          // exact file value is restored. A file value of 1 becomes host 1, which alone would come
          // back as 2.
          if (FileToHost16(u) == h) v = orig;
        }
        std::memcpy(&file[to * 2], &v, 2);
      } else {
        std::memcpy(&file[to * 4], &pixels[from * 4], 4);
      }
    }

  ImageSpec spec = doc.spec;
  // The file's ImageSpec, as read, says whether the file's alpha was associated; the samples are the
  // stored ones, so the writer must neither premultiply nor convert colour.
  spec.attribute("oiio:RawColor", 1);
  const bool patch = doc.model == ColourModel::Lab || doc.model == ColourModel::CMYK;
  if (patch) {
    // The old colour tags would contradict the plain RGB layout the writer is given; the patch
    // afterwards sets the real model.
    spec.erase_attribute("tiff:ColorSpace");
    spec.erase_attribute("oiio:ColorSpace");
    spec.erase_attribute("tiff:PhotometricInterpretation");
    // Loading places alpha right after the colour planes when there is one, so the first plane
    // there is named as alpha.
    spec.alpha_channel = doc.planes > doc.colours ? doc.order[size_t(doc.colours)] : -1;
  }
  // Closing is part of the test, since buffered data may fail to reach the disk only then. On any
  // failure the temporary file is removed.
  if (!out->open(tempPath, spec) || !out->write_image(doc.fileType, file.data()) || !out->close()) {
    error = "cannot write " + finalPath + ": " + out->geterror();
    std::remove(tempPath.c_str());
    return FileError::Unwritable;
  }
  // Has to follow the close, as it reopens the file by path. It writes back the photometric value
  // read at load, which matches the signed or offset form the samples were returned to.
  if (patch && !PatchTiffColourModel(tempPath, uint16_t(doc.photometric), doc.model == ColourModel::CMYK)) {
    error = "cannot write " + finalPath + ": the Lab colour model could not be recorded in the file";
    std::remove(tempPath.c_str());
    return FileError::Unwritable;
  }
  return FileError::None;
}

FileError LoadMask(const std::string& path, int width, int height, std::vector<uint8_t>& mask,
                   std::string& error) {
  auto in = ImageInput::open(path);
  if (!in) {
    error = "cannot read the selection " + path + ": " + OIIO::geterror();
    return FileError::Unreadable;
  }
  const ImageSpec& spec = in->spec();
  // The size must match exactly, because mask bytes are looked up by document position.
  if (spec.width != width || spec.height != height) {
    error = "the selection " + path + " is " + std::to_string(spec.width) + " x " + std::to_string(spec.height) +
            ", the image " + std::to_string(width) + " x " + std::to_string(height);
    return FileError::Unsupported;
  }
  mask.assign(size_t(width) * height, 0);
  // Only the first channel is read, so a colour picture selects by that channel alone. Other
  // sample types are converted to 0..255.
  if (!in->read_image(0, 0, 0, 1, TypeDesc::UINT8, mask.data())) {
    error = "cannot read the selection " + path + ": " + in->geterror();
    return FileError::Unreadable;
  }
  return FileError::None;
}

}  // namespace quellix
