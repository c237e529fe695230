// The image-file layer: the document reader and writer and the picture text, built as a
// library of its own (libquellix-files.so) that the programs open only when they read or
// write a file. OpenImageIO brings some 250 libraries, among them OpenBLAS, which starts a
// thread per core as it loads; a program that only answers --help, refuses its arguments or
// runs the module on memory has none of that in its process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "document.h"
#include "safe_file.h"

namespace quellix {

inline constexpr const char* kFileLayerFileName = "libquellix-files.so";

// What the library hands out: the functions of document.h and picture_text.h.
struct FileLayer {
  size_t size;  // sizeof(FileLayer) of the library's build: program and library go together
  FileError (*loadDocument)(const std::string& path, const LoadLimits& limits, Document& doc, std::string& error);
  FileError (*saveDocument)(const std::string& path, const Document& doc, const std::vector<uint8_t>& pixels,
                            std::vector<std::string>& warnings, std::string& error);
  FileError (*loadMask)(const std::string& path, int width, int height, std::vector<uint8_t>& mask,
                        std::string& error);
  bool (*knownOutputFormat)(const std::string& format);
  std::string (*extensionForFormat)(const std::string& format);
  FileError (*loadDocumentPages)(const std::string& path, const LoadLimits& limits, std::vector<Document>& pages,
                                 std::string& error);
  FileError (*saveDocumentPages)(const std::string& path, const std::vector<PageToWrite>& pages,
                                 std::vector<std::string>& warnings, std::string& error);
  bool (*outputHoldsPages)(const std::string& path, const Document& doc);
  bool (*drawText)(uint8_t* rgb, int width, int height, int x, int y, const std::string& text, int size,
                   const std::string& fontFile, const float ink[3], std::string& error);
  // The library holds its own copy of safe_file.h: the loader hands it the program's gate and
  // has the program's signal cleanup remove the library's temporaries too.
  void (*setReplacementGate)(ReplacementGate gate);
  void (*removeTemporariesFromSignal)();
};

enum class LayerLoad { Loaded, NoMemory, Failed };

// Opens the library (once; later calls give the first answer): installed beside the module
// (<exe folder>/../lib/quellix), else beside the program. Call it while the program has one
// thread: unless the user chose OPENBLAS_NUM_THREADS, it is set to 1 while the library's
// dependencies load and then removed again, so that children see the user's environment.
// The ending signals are held while it loads, so that the threads its libraries start then
// leave them to the program's main thread. The functions of document.h call it too and fail with
// its message when it fails.
LayerLoad LoadFileLayer(std::string& error);

}  // namespace quellix

extern "C" {
// The library's one export.
const quellix::FileLayer* quellix_file_layer();
}
