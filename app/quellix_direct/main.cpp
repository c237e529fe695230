// quellix-direct: removes repeating patterns from an image file, or from a raw file of
// frames, through the module's direct-call interface.
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "direct_module.h"
#include "display.h"
#include "exit_status.h"
#include "failures.h"
#include "file_layer.h"
#include "frames.h"
#include "image_run.h"
#include "interrupts.h"
#include "module_library.h"
#include "module_lookup.h"
#include "options.h"
#include "quellix/version.h"
#include "std_streams.h"

using namespace quellix;
using namespace quellix::direct;

namespace {

// Shown at the end of --help. The numbers are written out by hand, so a change to an exit status
// has to be made here as well.
constexpr const char* kExitTable =
    "Exit status:\n"
    "  0    success\n"
    "  1    an internal error (the message says which)\n"
    "  2    bad arguments (option out of range, --frames values, FIRST past the end of the\n"
    "       frame file, a frame file's OUT naming its IN)\n"
    "  3    the module cannot be loaded or lacks the direct-call exports\n"
    "  4    IN is missing, not a regular file (with --frames: nor a FIFO or device), or cannot be read\n"
    "  5    the image cannot go through the direct call (CMYK, floating point, more than\n"
    "       16 bits) or cannot be written in OUT's format, or has pages that OUT's format\n"
    "       cannot hold or the direct call cannot take (see --first-page); nothing is written\n"
    "  6    OUT cannot be written (the old file, if any, is left as it was)\n"
    "  7    --dialog without a display\n"
    "  8    quellix-direct ran out of memory (reading or writing an image)\n"
    "  10   over the size limit (16000 pixels on a side, 7500 with a module that cannot take\n"
    "       more; or more memory than the process may have for the image), or the module\n"
    "       cancelled (-128, e.g. the dialog was cancelled)\n"
    "  11   the module ran out of memory, or refused a run this process could not hold (-108;\n"
    "       a run over 7500 pixels on a side needs about 3.3 GiB besides the image)\n"
    "  15   the module reported another status (the message gives it)\n"
    "  16   the module rejected the request (status 2)\n"
    "  128+n  ended by signal n (SIGINT, SIGTERM, SIGHUP, SIGQUIT); the message says\n"
    "       whether anything was written\n";

// Works in stages whose order matters: parse, refuse bad combinations, load the image libraries,
// check the output and display, catch signals, load the module, run. A stage that fails returns
// its exit status at once, and the module is not loaded until the arguments have passed.
// Exceptions other than the parser's go up to main.
int Main(int argc, char** argv) {
  Options o;
  CLI::App app{"Removes repeating patterns (halftone screens, moire, interference) from an image.",
               kProgram};
  // In the pipe example, 2147483647 is the largest LAST that RunFrames accepts, so in practice the
  // run goes on until the input ends.
  app.footer(std::string(
                 "Examples:\n"
                 "  quellix-direct scan.png clean.png --acceptance 75 --notch-radius 4\n"
                 "  quellix-direct --frames 640 480 1 0 99 video.gray clean.gray\n"
                 "  ... | quellix-direct --frames 640 480 3 0 2147483647 - - | ...   (raw frames in a pipe)\n\n"
                 "Images: PNG, TIFF, JPEG and the other formats OpenImageIO knows; 8- or 16-bit gray,\n"
                 "RGB or Lab (TIFF), up to 16000 pixels on a side, alpha and other extra channels kept\n"
                 "as they are. CMYK and floating point are refused (quellix takes them).\n"
                 "Frames: raw pixels without header; FORMAT 1 gray8, 3 rgb8, 2 gray16, 6 rgb16,\n"
                 "-2 and -6 for 16-bit samples in 0..32768; at most 16000 pixels on a side.\n"
                 "IN and OUT may be - for standard input and output (frames are then passed on as each\n"
                 "is done). An image's OUT may name IN: the result replaces it, written beside it and\n"
                 "renamed over it only when whole. A frame file is read while it is written, so its OUT\n"
                 "must be another file.\n\n") +
             kExitTable);
  DeclareOptions(app, o);

  // The parser reports --help and --version by exception too. Both types derive from ParseError,
  // so they have to be caught before it; otherwise a request for help would end as bad arguments
  // with status 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return kOk;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return kOk;
  } catch (const CLI::ParseError& e) {
    return Fail(kBadArguments, e.what());
  }
  // Kept so that the note on missing worker threads appears only for a count the user typed, not
  // for the default.
  o.threadsGiven = app.count("--threads") > 0;

  // A non-empty vector stands for --frames having been given; RunFrames then reads its elements 0
  // to 6.
  const bool framesMode = !o.frames.empty();
  // The options are counted, not compared with their defaults, so --acceptance is refused beside
  // --auto even when it repeats the default value.
  if (o.autoValues && (app.count("--acceptance") || app.count("--notch-radius") || app.count("--protection") ||
                       o.dialog || framesMode))
    return Fail(kBadArguments, "--auto chooses the values itself; give no --acceptance, --notch-radius, "
                               "--protection, --dialog or --frames with it");
  if (framesMode && (!o.input.empty() || !o.output.empty()))
    return Fail(kBadArguments, "--frames takes its own IN and OUT; give no others");
  if (!framesMode && (o.input.empty() || o.output.empty()))
    return Fail(kBadArguments, "IN and OUT are required (see --help)");
  // The image-file libraries, while this is the program's only thread; raw frames need none.
  if (std::string why; !framesMode)
    if (const LayerLoad l = LoadFileLayer(why); l != LayerLoad::Loaded)
      return Fail(l == LayerLoad::NoMemory ? kOutOfMemory : kInternal, why + "; nothing written");
  if (!o.outputFormat.empty() && !KnownOutputFormat(o.outputFormat))
    return Fail(kBadArguments, "--output-format " + o.outputFormat + ": no such image format is known");
  // An extension that names no image format would reach the terminal writer, or none.
  if (!framesMode && o.outputFormat.empty() && !IsStandardStream(o.output) && !KnownOutputFormat(o.output))
    return Fail(kBadArguments, "OUT " + o.output + ": its extension names no image format that can be written (give "
                               "--output-format, or an extension such as .png or .tif)");
  // Frames bound for a terminal are refused in StreamFrames instead.
  if (!framesMode && IsStandardStream(o.output) && ::isatty(1))
    return Fail(kBadArguments, "standard output is a terminal; redirect it to a file or a pipe");
  // The same check as quellix's: Qt given a platform without a screen ends the process.
  if (o.dialog && !DisplayAvailable()) return Fail(kNoDisplay, kNoDisplayMessage);

  // Comes before the module is loaded and before an output is begun, so that a signal during
  // either reaches the handler. gRequestStop is still null at this point, which the handler allows
  // for.
  CatchSignals();
  // Lives until Main returns, and so outlasts the instances that RunFrames and RunImage create
  // from it; its destructor then closes the library.
  Module module;
  if (auto err = LoadModule(FindModule(o.module).path, module))
    return Fail(kBadModule, *err);
  // LoadModule accepts a module without this export, so the lack of it has to be caught here:
  // FilterPage calls the pointer without a test of its own.
  if (o.autoValues && !module.processAuto)
    return Fail(kBadModule, "the module cannot choose values (it has no QuellixProcessAuto); nothing written");
  // Optional as well: a module without worker threads runs on this one.
  if (RequestModuleThreads(module.handle, o.threads) == ThreadsAnswer::NotOffered && o.threadsGiven &&
      o.threads != 1 && !o.quiet)
    std::fprintf(stderr, "%s: note: the module has no worker threads; it runs on one\n", kProgram);
  // Both paths rely on module.sideLimit, which LoadModule has settled by now: RunFrames compares
  // the frame sides with it, and RunImage passes it on as the load limit.
  return framesMode ? RunFrames(o, module) : RunImage(o, module);
}

}  // namespace

// Last stop for exceptions. bad_alloc derives from std::exception and is caught first, so that
// running out of memory gives status 8 and not 1. An exception that left main would end in
// std::terminate, possibly without unwinding, and the destructors that discard a temporary and
// free an instance might then not run.
int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    return Fail(kOutOfMemory, "not enough memory; nothing written");
  } catch (const std::exception& e) {
    return Fail(kInternal, std::string("internal error: ") + e.what() + "; nothing written");
  } catch (...) {
    return Fail(kInternal, "internal error; nothing written");
  }
}
