#include "image_run.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "end_signals.h"
#include "exit_status.h"
#include "failures.h"
#include "file_exits.h"
#include "interrupts.h"
#include "std_streams.h"

namespace quellix::direct {

int RunImage(const Options& o, const Module& module) {
  LoadLimits limits;
  limits.maxWidth = kSideLimit;
  limits.maxHeight = kSideLimit;
  Document doc;
  std::string error;
  if (const FileError e = LoadDocument(o.input, limits, doc, error); e != FileError::None)
    return Fail(ReadExit(e), error);
  // The direct call carries one or three colour planes of 8 or 16 bits.
  if (doc.model == ColourModel::CMYK)
    return Fail(kUnsupported, o.input + ": a CMYK image has four colour planes and the direct call takes one or "
                                        "three; nothing written (quellix filters CMYK)");
  if (doc.bytes == 4)
    return Fail(kUnsupported, o.input + ": floating-point or 32-bit samples cannot go through the direct call, "
                                        "which takes 8 and 16 bits; nothing written");
  const int colours = doc.colours;
  const size_t bytes = size_t(doc.bytes);
  const size_t pixels = size_t(doc.width) * size_t(doc.height);
  const size_t planeStride = size_t(doc.planes) * bytes, colourStride = size_t(colours) * bytes;
  std::vector<uint8_t> colourPixels(pixels * colourStride);
  for (size_t p = 0; p < pixels; ++p)
    std::memcpy(&colourPixels[p * colourStride], &doc.pixels[p * planeStride], colourStride);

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
  const int32_t status = module.process(&inst.record, &image, o.dialog ? &dialogToken : nullptr);
  gInModule = 0;
  EndIfSignalled("during the filter; nothing written");
  if (status != 0) return ModuleFailure(status, o.input);

  for (size_t p = 0; p < pixels; ++p)
    std::memcpy(&doc.pixels[p * planeStride], &colourPixels[p * colourStride], colourStride);
  std::vector<std::string> warnings;
  FileError saved;
  {
    EndSignalsHeld held;
    doc.outputFormat = o.outputFormat;
    saved = SaveDocument(o.output, doc, doc.pixels, warnings, error);
    if (saved == FileError::None) gWritten = 1;
  }
  const std::string shownOutput = IsStandardStream(o.output) ? "standard output" : o.output;
  for (const std::string& w : warnings)
    std::fprintf(stderr, "%s: %s: warning: %s\n", kProgram, shownOutput.c_str(), w.c_str());
  if (saved != FileError::None) return Fail(WriteExit(saved), error);
  return kOk;
}

}  // namespace quellix::direct
