/*
 * Takes an image file from load to save: its pages are loaded, checked, filtered in memory and
 * written in one save. RunImage refuses an unsuitable page or output format before the first
 * module call, so no filtering is spent on a file that would be turned away. FilterPage copies a
 * page's colour planes out for the module and puts the result back among the extra planes. If a
 * page fails, the function returns before the save, so the output is begun only when all loaded
 * pages went through.
 */
#include "image_run.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exit_status.h"
#include "failures.h"
#include "file_exits.h"
#include "interrupts.h"
#include "std_streams.h"

namespace quellix::direct {

namespace {

// Why a page cannot go through the direct call, or empty when it can.
std::string Refusal(const Document& doc) {
  // The direct call carries one or three colour planes of 8 or 16 bits.
  if (doc.model == ColourModel::CMYK)
    return "a CMYK image has four colour planes and the direct call takes one or three; nothing written (quellix "
           "filters CMYK)";
  if (doc.bytes == 4)
    return "floating-point or 32-bit samples cannot go through the direct call, which takes 8 and 16 bits; nothing "
           "written";
  return {};
}

// One page through the module, its colour planes in place in doc.pixels.
int FilterPage(const Options& o, const Module& module, Document& doc) {
  const int colours = doc.colours;
  const size_t bytes = size_t(doc.bytes);
  const size_t pixels = size_t(doc.width) * size_t(doc.height);
  // Colour planes come first in a pixel, and the module gets them alone. In 8-bit RGBA a page
  // pixel takes 4 bytes and a colour pixel 3, so pixel 10 goes from byte 40 to byte 30.
  const size_t planeStride = size_t(doc.planes) * bytes, colourStride = size_t(colours) * bytes;
  std::vector<uint8_t> colourPixels(pixels * colourStride);
  for (size_t p = 0; p < pixels; ++p)
    std::memcpy(&colourPixels[p * colourStride], &doc.pixels[p * planeStride], colourStride);

  // A new instance for each page starts from the option values again, so parameter text left by
  // one page does not reach the next.
  Instance inst(module);
  if (!inst.Create(o.acceptance, o.radius, o.protection))
    return Fail(kModuleNoMemory, "the module cannot create an instance (-108)");
  TLAPI_Image image{};
  image.width = doc.width;
  image.height = doc.height;
  // 16-bit samples go on the host's 0..32768 scale, as quellix passes them, so that the writer
  // can give back exactly every sample the run left alone.
  image.format = bytes == 2 ? (colours == 1 ? TLAPI_GRAY16_HALF : TLAPI_RGB16_HALF)
                            : (colours == 1 ? TLAPI_GRAY8 : TLAPI_RGB8);
  image.pixels = colourPixels.data();
  int dialogToken = 0;
  gInModule = 1;
  QuellixChoice choice{};
  // processAuto is not null here: main refuses --auto with a module that lacks it. main also
  // refuses --auto together with --dialog.
  const int32_t status = o.autoValues ? module.processAuto(&inst.record, &image, &choice)
                                      : module.process(&inst.record, &image, o.dialog ? &dialogToken : nullptr);
  gInModule = 0;
  // Comes before the status test, so that a run stopped by a signal is reported as that and not as
  // a module failure. doc.pixels still holds the loaded samples.
  EndIfSignalled("during the filter; nothing written");
  if (status != 0) return ModuleFailure(status, o.dialog, o.input);
  if (o.autoValues && !o.quiet)
    std::fprintf(stderr, "%s: %s: auto: %s\n", kProgram, o.input.c_str(), choice.reason);
  // Only colour bytes go back; alpha and other extra planes keep their loaded values.
  for (size_t p = 0; p < pixels; ++p)
    std::memcpy(&doc.pixels[p * planeStride], &colourPixels[p * colourStride], colourStride);
  return kOk;
}

}  // namespace

int RunImage(const Options& o, const Module& module) {
  LoadLimits limits;
  limits.maxWidth = module.sideLimit;
  limits.maxHeight = module.sideLimit;
  limits.pages = o.firstPage ? 1 : INT_MAX;
  limits.threads = o.threads;  // the module's count reads and writes the files too
  std::vector<Document> pages;
  std::string error;
  if (const FileError e = LoadDocumentPages(o.input, limits, pages, error); e != FileError::None)
    return Fail(ReadExit(e), error);
  // The file's own count, not the size of the vector: under --first-page one page is loaded while
  // this may be 3.
  const int pageCount = pages[0].pageCount;
  const std::string shownOutput = IsStandardStream(o.output) ? "standard output" : o.output;
  // All loaded pages are checked before the first is filtered, so a CMYK third page costs no
  // module run.
  for (size_t k = 0; k < pages.size(); ++k)
    if (const std::string why = Refusal(pages[k]); !why.empty())
      return Fail(kUnsupported, o.input +
                                    (pages.size() > 1 ? " (page " + std::to_string(k + 1) + " of " +
                                                            std::to_string(pageCount) + ")"
                                                      : std::string()) +
                                    ": " + why + (pages.size() > 1 ? " (--first-page filters the first page alone)" : ""));
  for (const std::string& n : pages[0].notes) std::fprintf(stderr, "%s: warning: %s\n", kProgram, n.c_str());
  // SaveDocumentPages is not given the options, so the output settings travel in each page.
  for (Document& doc : pages) {
    doc.outputFormat = o.outputFormat;
    doc.quality = o.quality;
    doc.pngLevel = o.pngLevel;
    doc.threads = o.threads;
  }
  // The chosen output format reaches this check only through pages[0], so the loop above has to
  // run first.
  if (pages.size() > 1 && !OutputHoldsPages(o.output, pages[0]))
    return Fail(kUnsupported, o.input + " has " + std::to_string(pageCount) + " pages and the format of " +
                                  shownOutput + " holds one; write TIFF, or give --first-page to filter the first "
                                                "page alone; nothing written");
  if (pageCount > 1 && o.firstPage && !o.quiet)
    std::fprintf(stderr, "%s: %s: note: the first of %d pages is filtered and written; the others are left out\n",
                 kProgram, o.input.c_str(), pageCount);
  for (Document& doc : pages)
    if (const int code = FilterPage(o, module, doc); code != kOk) return code;

  // The entries point into pages, which must stay unchanged in size and alive until the save is
  // over.
  std::vector<PageToWrite> written;
  for (const Document& doc : pages) written.push_back({&doc, &doc.pixels});
  std::vector<std::string> warnings;
  // A first signal while the output is encoded or written keeps it from its place.
  gInModule = 3;
  const FileError saved = SaveDocumentPages(o.output, written, warnings, error);
  gInModule = 0;
  for (const std::string& w : warnings)
    std::fprintf(stderr, "%s: %s: warning: %s\n", kProgram, shownOutput.c_str(), w.c_str());
  // Placed sets gWritten once the output has its name, which decides the wording. The signal may
  // itself have made the save fail, so it is dealt with before saved is looked at.
  EndIfSignalled(gWritten ? "after the output was written"
                          : "before the output was in place; nothing written");
  if (saved != FileError::None) return Fail(WriteExit(saved), error);
  return kOk;
}

}  // namespace quellix::direct
