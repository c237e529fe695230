// quellix-direct: removes repeating patterns from an image file, or from a raw file of
// frames, through the module's direct-call interface.
#include <dlfcn.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <OpenImageIO/imageio.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quellix/direct_api.h"

namespace fs = std::filesystem;

namespace {

// Applies a loadable filter module to one image or to a raw frame file and puts the result in
// place by rename. After the command line is parsed, the module is loaded and its four entry
// points are looked up; then one of two paths runs. For an image, the pixels are decoded here,
// filtered in memory and encoded again; for frames, the module is handed the paths and a frame
// range. Both write to a temporary file beside the target, so a failed run leaves an existing
// target as it was. Errors end in one line and exit status 1.
constexpr const char* kProgram = "quellix-direct";

// One line on standard error, whatever the libraries' messages hold.
int Fail(std::string message) {
  // Works on its own copy of the text: "bad file\r\n" becomes "bad file" followed by two spaces,
  // which the next loop trims.
  for (char& c : message)
    if (c == '\n' || c == '\r') c = ' ';
  while (!message.empty() && message.back() == ' ') message.pop_back();
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  // The constant result lets callers report and leave in one statement, as main passes it on as
  // the exit status.
  return 1;
}

std::string StatusText(int32_t status) {
  switch (status) {
    case TLAPI_BAD_REQUEST: return "the module rejected the request (status 2)";
    case TLAPI_NO_MEMORY: return "not enough memory (status -108)";
    case TLAPI_CANCELLED: return "cancelled: dialog closed or image too large (status -128)";
    default: return "the module failed with status " + std::to_string(status);
  }
}

// Owns the library handle, and the four pointers are valid while it is open. Pass it by reference:
// a copy would close the same handle again.
struct Module {
  void* handle = nullptr;
  TLAPI_CreateInstanceProc create = nullptr;
  TLAPI_FreeInstanceProc free = nullptr;
  TLAPI_ProcessProc process = nullptr;
  TLAPI_ProcessStreamProc stream = nullptr;
  ~Module() {
    if (handle) ::dlclose(handle);
  }
};

fs::path DefaultModulePath() {
  std::error_code ec;
  // The link names the running executable itself, so the module is found whatever the working
  // directory; if the link can't be read, the working directory is used instead.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (ec ? fs::path(".") : self.parent_path()) / "Quellix64.8bf";
}

// Returns the error text, or nullopt when all four entry points were found. After a failed lookup
// the handle stays in m, whose destructor closes it.
std::optional<std::string> LoadModule(const fs::path& path, Module& m) {
  m.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m.handle) return "cannot load module " + path.string() + ": " + ::dlerror();
  m.create = reinterpret_cast<TLAPI_CreateInstanceProc>(::dlsym(m.handle, "TLAPI_CreateInstance"));
  m.free = reinterpret_cast<TLAPI_FreeInstanceProc>(::dlsym(m.handle, "TLAPI_FreeInstance"));
  m.process = reinterpret_cast<TLAPI_ProcessProc>(::dlsym(m.handle, "TLAPI_Process"));
  m.stream = reinterpret_cast<TLAPI_ProcessStreamProc>(::dlsym(m.handle, "TLAPI_ProcessStream"));
  if (!m.create || !m.free || !m.process || !m.stream)
    return path.string() + " lacks the direct-call exports";
  return std::nullopt;
}

// Owns one instance of the module with the three parameters already in its text.
struct Instance {
  // The module must outlive this object, since the destructor calls through it. main holds the
  // Module while the run functions hold the Instance, so the record is freed before the library is
  // closed.
  const Module& module;
  TLAPI_Instance record{};
  // Set once Create has a usable record; until then the destructor has nothing to free.
  bool live = false;
  explicit Instance(const Module& m) : module(m) {}
  ~Instance() {
    if (live) module.free(&record);
  }
  bool Create(int acceptance, double radius, double protection) {
    if (module.create(&record) != 0 || !record.paramText) return false;
    live = true;
    // All three always go in: a missing protection value would make the module fall back
    // to its defaults for the other two as well.
    std::snprintf(record.paramText, record.paramTextCapacity,
                  "<long>epsT,%d\r\n<doub>NoRd,%.6f\r\n<doub>LFct,%.6f\r\n", acceptance, radius,
                  protection);
    return true;
  }
};

// Same directory as the target, so the rename stays within one file system. With process id 4242,
// out/clean.png gives out/.clean.png.tmp-4242.
fs::path TemporaryBeside(const fs::path& target) {
  return target.parent_path() /
         ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()));
}

// A non-empty frames list selects frame mode, in which input and output stay empty.
struct Options {
  std::string input, output, module;
  int acceptance = 60;
  double radius = 6.0, protection = 8.0;
  bool dialog = false;
  std::vector<std::string> frames;
};

int RunImage(const Options& o, const Module& module) {
  using namespace OIIO;
  // With no reader object to ask after a failed open, the message comes from the library's global
  // error; later failures are asked of the object.
  auto in = ImageInput::open(o.input);
  if (!in) return Fail("cannot read " + o.input + ": " + OIIO::geterror());
  // A copy, because the output's spec is built from it after the reader is closed.
  const ImageSpec spec = in->spec();
  const TypeDesc::BASETYPE base = TypeDesc::BASETYPE(spec.format.basetype);
  if (base != TypeDesc::UINT8 && base != TypeDesc::UINT16)
    return Fail(o.input + ": only 8- and 16-bit images are supported, not " + spec.format.c_str());
  const int channels = spec.nchannels;
  // Gray or RGB, each optionally with alpha, which is carried through untouched.
  const int colour = (channels == 1 || channels == 2) ? 1 : (channels == 3 || channels == 4) ? 3 : 0;
  if (colour == 0)
    return Fail(o.input + ": " + std::to_string(channels) + " channels; gray or RGB expected");
  // Checked before the buffers are sized from these dimensions.
  if (spec.width > 7500 || spec.height > 7500)
    return Fail(o.input + ": " + std::to_string(spec.width) + "x" + std::to_string(spec.height) +
                " exceeds the 7500x7500 pixel limit");
  const bool wide = base == TypeDesc::UINT16;
  const size_t bytes = wide ? 2 : 1;
  const size_t pixels = size_t(spec.width) * size_t(spec.height);
  std::vector<uint8_t> all(pixels * channels * bytes);
  if (!in->read_image(0, 0, 0, channels, spec.format, all.data()))
    return Fail("cannot read " + o.input + ": " + in->geterror());
  in->close();

  // The module gets tightly packed colour samples without alpha. In 16-bit RGBA, pixel 2 is read
  // at byte 16 and stored at byte 12, 6 bytes long.
  std::vector<uint8_t> colourPixels(pixels * colour * bytes);
  for (size_t p = 0; p < pixels; ++p)
    std::memcpy(&colourPixels[p * colour * bytes], &all[p * channels * bytes], colour * bytes);

  Instance inst(module);
  if (!inst.Create(o.acceptance, o.radius, o.protection)) return Fail("cannot create an instance");
  TLAPI_Image image{};
  image.width = spec.width;
  image.height = spec.height;
  // Chosen by colour count, not channel count: gray with alpha goes in as plain gray.
  image.format = wide ? (colour == 1 ? TLAPI_GRAY16 : TLAPI_RGB16) : (colour == 1 ? TLAPI_GRAY8 : TLAPI_RGB8);
  image.pixels = colourPixels.data();
  int dialogToken = 0;
  const int32_t status = module.process(&inst.record, &image, o.dialog ? &dialogToken : nullptr);
  if (status != 0) return Fail(o.input + ": " + StatusText(status));

  // The module has changed colourPixels in place; copying back over the colour bytes leaves the
  // alpha bytes in between as they were read.
  for (size_t p = 0; p < pixels; ++p)
    std::memcpy(&all[p * channels * bytes], &colourPixels[p * colour * bytes], colour * bytes);

  const fs::path target(o.output);
  // The format is picked from the final name, as the temporary name ends in .tmp- and a number.
  auto out = ImageOutput::create(o.output);
  if (!out) return Fail("cannot write " + o.output + ": " + OIIO::geterror());
  ImageSpec outSpec = spec;  // same size, channels, depth and metadata
  // Zero tile sizes ask for scanlines, so a tiled input doesn't demand tiles of the output format.
  outSpec.tile_width = outSpec.tile_height = outSpec.tile_depth = 0;
  const fs::path temp = TemporaryBeside(target);
  if (!out->open(temp.string(), outSpec))
    return Fail("cannot write " + o.output + ": " + out->geterror());
  const bool wrote = out->write_image(spec.format, all.data());
  // Closed even after a failed write, and its result counts, as encoders may still write data
  // then.
  const bool closed = out->close();
  std::error_code ec;
  if (!wrote || !closed) {
    fs::remove(temp, ec);
    return Fail("cannot write " + o.output + ": " + out->geterror());
  }
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    return Fail("cannot replace " + o.output + ": " + ec.message());
  }
  return 0;
}

// stoi throws on text without a number and on overflow, and stops at the first stray character:
// "12x" uses 2 of 3 characters and is rejected.
bool ParseInt(const std::string& s, int& v) {
  try {
    size_t used = 0;
    v = std::stoi(s, &used);
    return used == s.size();
  } catch (...) {
    return false;
  }
}

int RunFrames(const Options& o, const Module& module) {
  TLAPI_Stream stream{};
  int w, h, format, first, last;
  if (!ParseInt(o.frames[0], w) || !ParseInt(o.frames[1], h) || !ParseInt(o.frames[2], format) ||
      !ParseInt(o.frames[3], first) || !ParseInt(o.frames[4], last))
    return Fail("--frames: W H FORMAT FIRST LAST must be integers");
  if (w < 1 || h < 1) return Fail("--frames: width and height must be at least 1");
  if (format != 1 && format != 3 && format != 2 && format != 6 && format != -2 && format != -6)
    return Fail("--frames: FORMAT must be one of 1, 3, 2, 6, -2, -6");
  if (first < 0 || last < first) return Fail("--frames: need 0 <= FIRST <= LAST");
  const std::string& input = o.frames[5];
  const fs::path target(o.frames[6]);
  const fs::path temp = TemporaryBeside(target);
  // Equal length is refused too, because the strcpy calls below also need room for the terminating
  // null.
  if (input.size() >= TLAPI_PATH_BYTES || temp.string().size() >= TLAPI_PATH_BYTES)
    return Fail("--frames: path longer than 1023 characters");
  if (::access(input.c_str(), R_OK) != 0) return Fail("cannot read " + input);
  stream.width = w;
  stream.height = h;
  stream.format = format;
  stream.firstFrame = first;
  stream.lastFrame = last;
  stream.dialogFrame = first;
  std::strcpy(stream.inputPath, input.c_str());
  std::strcpy(stream.outputPath, temp.c_str());

  Instance inst(module);
  if (!inst.Create(o.acceptance, o.radius, o.protection)) return Fail("cannot create an instance");
  int dialogToken = 0;
  const int32_t status = module.stream(&inst.record, &stream, o.dialog ? &dialogToken : nullptr);
  std::error_code ec;
  // The module may have written part of the temporary file before failing; removing a file that
  // doesn't exist is no error here.
  if (status != 0) {
    fs::remove(temp, ec);
    return Fail(input + ": " + StatusText(status));
  }
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    return Fail("cannot replace " + target.string() + ": " + ec.message());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app{"Removes repeating patterns (halftone screens, moire, interference) from an image.",
               kProgram};
  app.footer(
      "Examples:\n"
      "  quellix-direct scan.png clean.png --acceptance 75 --notch-radius 4\n"
      "  quellix-direct --frames 640 480 1 0 99 video.gray clean.gray\n\n"
      "Images: PNG, TIFF or JPEG, 8- or 16-bit, gray or RGB (alpha is kept as it is).\n"
      "Frames: raw pixels without header; FORMAT 1 gray8, 3 rgb8, 2 gray16, 6 rgb16,\n"
      "-2 and -6 for 16-bit samples in 0..32768.");
  // IN and OUT aren't marked as required because --frames does without them; the check follows the
  // parsing.
  app.add_option("IN", o.input, "image to read");
  app.add_option("OUT", o.output, "image to write, same channels and depth as IN");
  app.add_option("--acceptance", o.acceptance, "pattern frequency acceptance, % (0..100)")
      ->check(CLI::Range(0, 100))
      ->capture_default_str();
  app.add_option("--notch-radius", o.radius, "notch radius in spectrum pixels (1..16)")
      ->check(CLI::Range(1.0, 16.0))
      ->capture_default_str();
  app.add_option("--protection", o.protection,
                 "low frequency protection (1..128; larger protects a smaller disc)")
      ->check(CLI::Range(1.0, 128.0))
      ->capture_default_str();
  app.add_option("--module", o.module, "filter module to load (default: Quellix64.8bf beside this program)");
  app.add_flag("--dialog", o.dialog, "show the filter dialog, where the module has one");
  // RunFrames indexes the seven values without checking the count and relies on this.
  app.add_option("--frames", o.frames, "process a raw frame file: W H FORMAT FIRST LAST IN OUT")
      ->expected(7);

  // CallForHelp derives from ParseError, so it has to be caught first or a request for help would
  // end as a failure.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::ParseError& e) {
    return Fail(e.what());
  }

  const bool framesMode = !o.frames.empty();
  if (framesMode && (!o.input.empty() || !o.output.empty()))
    return Fail("--frames takes its own IN and OUT; give no others");
  if (!framesMode && (o.input.empty() || o.output.empty()))
    return Fail("IN and OUT are required (see --help)");

  Module module;
  if (auto err = LoadModule(o.module.empty() ? DefaultModulePath() : fs::path(o.module), module))
    return Fail(*err);
  return framesMode ? RunFrames(o, module) : RunImage(o, module);
}
