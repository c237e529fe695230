// Documents from image files: the host image read from a file, and what is needed to write it
// back in the file's form.
#pragma once
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host_image.h"

namespace quellix {

struct FileHeader;  // the reader's description of the file, inside the image-file layer

enum class ColourModel { Gray, RGB, Lab, CMYK };

struct Document : HostImage {
  ColourModel model = ColourModel::Gray;

  // The file side.
  std::shared_ptr<const FileHeader> header;  // as read, with its attributes; empty for a
                                             // picture made in memory (8-bit, planes in order)
  std::vector<int> order;      // host plane p holds file channel order[p]
  std::vector<uint16_t> file16;  // 16-bit documents: the file's samples as read, so that a
                                 // sample the filter left alone is written back exactly
  bool labSigned = false;      // CIELAB TIFF: a and b stored as signed numbers
  int photometric = -1;        // TIFF photometric interpretation, -1 when not a TIFF
  double dpi = 0;  // the resolution the file records, dots per inch; 0: none, or no unit
  std::string fileFormat;      // the reader's name for the format read ("png", "tiff", ...)
  int64_t sourceTime = -1;     // the input file's modification time (seconds), -1 when unknown
  int pageCount = 1;           // pages (subimages) the file holds, this one among them
  std::string pngSignificantBits;  // a PNG's sBIT chunk as read, which the PNG reader drops
  // What the reader changed on the way in (a CMYK JPEG made RGB), for the caller to say.
  std::vector<std::string> notes;

  // Set by the caller before SaveDocument: the format to write ("png", "tiff", "jpeg", an
  // extension OpenImageIO knows); empty: from the output's extension, or for standard
  // output the format read.
  std::string outputFormat;
  // JPEG quality, 1 to 100; 0: 98.
  int quality = 0;
  // PNG's zlib level, 0 to 9; -1: 6, libpng's default.
  int pngLevel = -1;
  // Threads that convert and encode the samples; 0: one per core. The file is the same for any count.
  int threads = 0;
};

enum class FileError {
  None,
  Unreadable,   // missing, not a regular file, not an image, damaged
  Unsupported,  // an image this reader/writer or the chosen format cannot carry
  Unwritable,   // the output could not be written; the old file is as it was
  TooLarge,     // over the caller's side or memory limit: refused before any pixel was read
  NoMemory,     // memory ran out while reading or writing
};

// What a caller accepts; the header is checked against it before any pixel is read.
struct LoadLimits {
  int64_t maxWidth = INT32_MAX;
  int64_t maxHeight = INT32_MAX;
  // Bytes the document may take in memory (its samples about three times over, for the file's
  // copy, the host's and a run's); 0: what this process may have (physical memory, ulimit -v).
  uint64_t maxBytes = 0;
  // Pages (subimages) to read, from the first; the memory limit holds for them together.
  int pages = 1;
  // Threads that decode and convert the samples; 0: one per core.
  int threads = 0;
};

// `path` "-" reads standard input whole (the format from its first bytes).
FileError LoadDocument(const std::string& path, const LoadLimits& limits, Document& doc, std::string& error);

// The pages of a file in order, at most limits.pages of them; each page's pageCount gives
// how many the file holds.
FileError LoadDocumentPages(const std::string& path, const LoadLimits& limits, std::vector<Document>& pages,
                            std::string& error);

// Whether an encoder that writes an image file exists for `format` (a format name, an
// extension, or a file name whose extension chooses it); the terminal and null writers are none.
bool KnownOutputFormat(const std::string& format);
// The usual file extension (without the dot) of a format OpenImageIO names or an extension it
// knows ("tiff" and "tif" give "tif"); empty when it knows none.
std::string ExtensionForFormat(const std::string& format);

// Replaces `path` with `pixels` (host samples laid out as in doc), in the format chosen by the
// path's extension, encoded in memory and then written safely: after a failure the old file is
// whole and no temporary remains. A 16-bit sample still equal to what its file value became on
// reading is written as that file value. Only descriptive metadata of the input goes along
// (colour profile, resolution, EXIF, GPS, IPTC, XMP, orientation, description, comments).
// `warnings` receives what the chosen format could not hold (depth, alpha, floating point).
// `path` "-" writes the encoded image to standard output, every write checked (no temporary).
FileError SaveDocument(const std::string& path, const Document& doc, const std::vector<uint8_t>& pixels,
                       std::vector<std::string>& warnings, std::string& error);

// A page and the pixels to write for it.
struct PageToWrite {
  const Document* doc;
  const std::vector<uint8_t>* pixels;
};
// As SaveDocument, every page in order into one file (the first page's document chooses the
// format); Unsupported when the format holds one page and more are given.
FileError SaveDocumentPages(const std::string& path, const std::vector<PageToWrite>& pages,
                            std::vector<std::string>& warnings, std::string& error);
// Whether the format SaveDocument would choose for `path` and `doc` holds more than one page.
bool OutputHoldsPages(const std::string& path, const Document& doc);

// A selection: one byte per pixel of a width x height document, values above 127 selected.
FileError LoadMask(const std::string& path, int width, int height, std::vector<uint8_t>& mask,
                   std::string& error);

}  // namespace quellix
