/*
 * Declares the command line once, for the program and for its man page, and turns its text into an
 * Options value. ParseCommandLine builds a CLI11 app whose options write straight into the
 * caller's Options, and reports whether main should go on or end with a status. Checks on a single
 * value sit on the option itself, while rules that involve several options or the file system are
 * left to PlanJobs. ParseRect and EffectiveProgress interpret fields after the parse, when the
 * option's raw text or the default alone is not enough.
 */
#include "options.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "exit_status.h"
#include "quellix/version.h"

namespace fs = std::filesystem;

namespace quellix::program {

namespace {

// Shown at the end of --help. The numbers are typed by hand, so a changed status constant needs
// its line changed here too. The signal rows are 128 plus the number: SIGHUP 1 gives 129, SIGTERM
// 15 gives 143.
constexpr const char* kExitTable =
    "Exit status:\n"
    "  0    success\n"
    "  1    internal error (the message says which)\n"
    "  2    bad arguments (unknown option, value out of range, bad --rect, selection of\n"
    "       the wrong size, unreadable --play file, two of the files named being one\n"
    "       file, other than an input and its own output)\n"
    "  3    the module cannot be loaded, has no property list or no entry point\n"
    "  4    an input or selection file is missing or cannot be read, or an input,\n"
    "       selection or --play file is a folder, FIFO or device\n"
    "  5    the document is not supported (by quellix or by the module's property list),\n"
    "       or it has pages that the output's format cannot hold or the module would not\n"
    "       filter (see --first-page)\n"
    "  6    the output cannot be written\n"
    "  7    --dialog without a display (no DISPLAY or WAYLAND_DISPLAY, or QT_QPA_PLATFORM\n"
    "       offscreen or minimal, which nobody sees)\n"
    "  8    quellix ran out of memory\n"
    "  9    the module does not filter the document (floating point, CMYK, multichannel):\n"
    "       nothing written; --allow-unfiltered writes it unchanged, with a warning\n"
    "  10   the module cancelled (-128): image or selection over 16000 pixels on a side\n"
    "       (7500 with a module that cannot take more), or the dialog was cancelled\n"
    "  11   the module ran out of memory (-108), or refused a run this process could not\n"
    "       hold (its message says how much it needs)\n"
    "  12   the module reported a file error (-43)\n"
    "  13   the module does not know the pixel format (-36)\n"
    "  14   the module reported a bad parameter (-50)\n"
    "  15   the module reported another error (the message gives its number)\n"
    "  129, 130, 131, 143\n"
    "       ended by SIGHUP, SIGINT (Ctrl-C), SIGQUIT or SIGTERM (128 + the signal's number):\n"
    "       the run in progress is cancelled and writes nothing; with several inputs the\n"
    "       message lists the outputs that were written. A second signal ends at once.\n"
    "With several inputs the status is that of the first input (in the order given) that\n"
    "failed.\n";

constexpr const char* kAbout =
    "quellix - remove repeating patterns (halftone screens, moire, interference) from image files\n"
    "with the Quellix filter module.\n\n"
    "  quellix [options] INPUT OUTPUT\n"
    "  quellix [options] INPUT... --output-dir DIR\n\n"
    "Reads PNG, TIFF, EXR and the other formats OpenImageIO knows: grayscale and RGB in 8 and\n"
    "16 bits and floating point, with alpha; Lab and CMYK TIFF. The module filters one or three\n"
    "channels of 8 or 16 bits: floating-point and CMYK documents end with status 9 unless\n"
    "--allow-unfiltered writes them unchanged. The output keeps the input's channels and\n"
    "sample type. Images and selections may be up to 16000 pixels on a side (a run over\n"
    "7500 needs about 3.3 GiB besides the image).\n"
    "INPUT - reads standard input, OUTPUT - writes standard output. OUTPUT may name INPUT: the\n"
    "result replaces it, written beside it and renamed over it only when whole.";

// The closing empty line sets the examples apart from the manual's path, which ParseCommandLine
// appends directly.
constexpr const char* kExamples =
    "Examples:\n"
    "  quellix --spectrum s.png --mask m.png --report r.json scan.png clean.png\n"
    "  quellix --tuning-sheet sheet.png --vary acceptance=40,60,80 scan.png\n"
    "  quellix scan.png clean.png\n"
    "  quellix --acceptance 80 --notch-radius 4 scan.tif clean.tif\n"
    "  quellix --rect 100,50,640,480 --record params.json scan.png clean.png\n"
    "  quellix --play params.json -j 4 page*.png --output-dir cleaned/\n"
    "  convert scan.tif png:- | quellix - - --output-format png > clean.png\n"
    "  quellix --info\n\n";

// The manual: installed beside the program (P/bin/quellix, P/share/doc/quellix/manual.html),
// or the build tree's copy (build/quellix, build/docs/manual.html).
std::string ManualPath() {
  // The error_code overloads keep a failed lookup from throwing, so a missing manual or an
  // unreadable /proc cannot stop the program from starting.
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Without the link, the paths below are taken from the current folder.
  const fs::path folder = ec ? fs::path(".") : exe.parent_path();
  // Normalising works on the text alone: /usr/bin/../share/doc becomes /usr/share/doc, whether or
  // not it exists.
  const fs::path installed = (folder / "../share/doc/quellix/manual.html").lexically_normal();
  const fs::path built = folder / "docs/manual.html";
  if (fs::exists(installed, ec)) return installed.string();
  if (fs::exists(built, ec)) return built.string();
  // With neither copy present the help still names the place where an installation would have it.
  return installed.string();
}

}  // namespace

// CLI11 keeps references to the fields of `o` and fills them during the parse, so `o` must outlive
// `app`. `notes` is null in the program itself; the man page writer passes a map to collect extra
// roff text that --help does not show.
void DeclareOptions(CLI::App& app, Options& o, ManNotes* notes) {
  const auto note = [notes](const char* name, const char* roff) {
    if (notes) (*notes)[name] = roff;
  };
  // Not marked as required, because --info takes no file. PlanJobs later wants exactly two names
  // without --output-dir, and at least one with it.
  app.add_option("inputs", o.inputs, "INPUT OUTPUT, or the inputs when --output-dir is given");
  // The defaults of the three filter values are stated in the help text and not stored in the
  // fields. PlanJobs tests whether these fields were given, and a default filled in here would
  // make it refuse every --auto.
  app.add_option("--acceptance", o.acceptance, "pattern frequency acceptance in %, 0 to 100 (default 60)")
      ->type_name("INT");
  note("--acceptance", "How weak a peak may be and still be removed.");
  app.add_option("--notch-radius", o.notchRadius, "notch radius in spectrum pixels, 1 to 16 (default 6)")
      ->type_name("R");
  app.add_option("--protection", o.protection,
                 "low frequency protection, 1 to 128; larger protects a smaller disc (default 8)")
      ->type_name("P");
  app.add_option("--output-dir", o.outputDir, "write each result under its input's name into DIR")->type_name("DIR");
  note("--output-dir", ".I DIR\nis made when missing.");
  app.add_option("--output-format", o.outputFormat,
                 "format to write (png, tiff, jpeg, exr, ...); default: the output's extension, or for "
                 "OUTPUT - the input's format")
      ->type_name("FORMAT");
  note("--output-format", "Any extension OpenImageIO knows; needed only where the output's name has none.");
  // A value that fails a check ends as a CLI11 parse error, so --quality 0 gives kBadArguments
  // before any file is touched.
  app.add_option("--quality", o.quality, "JPEG output quality, 1 to 100 (default 98)")
      ->check(CLI::Range(1, 100))
      ->type_name("INT");
  note("--quality",
       "A JPEG is written with the chroma subsampling of a JPEG input, else with none (4:4:4).");
  app.add_option("--png-compression", o.pngLevel,
                 "PNG output's zlib level, 0 (none, fastest) to 9 (smallest, slowest) (default 6); the image "
                 "data is deflated on the --threads threads, the file the same for every count")
      ->check(CLI::Range(0, 9))
      ->type_name("N");
  app.add_option("--selection", o.selectionFile, "filter only where this 8-bit mask is above 127 (same size)")
      ->type_name("MASK");
  // Kept as text here; PlanJobs runs it through ParseRect and refuses a malformed one.
  app.add_option("--rect", o.rect, "filter only this rectangle: left, top, width, height")->type_name("X,Y,W,H");
  app.add_option("--record", o.recordFile, "save the parameters the module recorded as JSON")->type_name("FILE");
  app.add_option("--play", o.playFile, "replay parameters from a --record file (options given win; a value it leaves out takes its default, "
                 "with a warning)")
      ->type_name("FILE");
  note("--play", "A value the file holds outside its range takes its default too, and a warning says so.");
  app.add_flag("--dialog", o.dialog, "ask the module for its dialog (default: run silently)");
  note("--dialog", "The dialog needs a display; without one the status is 7.");
  app.add_flag("--auto", o.autoValues,
               "let the module choose the three values from the picture (the first page's, in the filtered "
               "region) and say why, unless -q");
  // The field is written only when the option is given. The second check has an empty description,
  // so it adds nothing to the help line.
  app.add_option("--dpi", o.dpi,
                 "the scan's resolution, dots per inch, for the screen's lpi in --report (default: the file's, "
                 "if it records one)")
      ->type_name("N")
      ->check(CLI::Range(1.0, 1e6))
      // Range lets "nan" through: no comparison with it fails.
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // A validator answers with an empty string to accept and with a message to refuse:
            // "300" passes, "nan" is turned down here.
            return std::isfinite(std::strtod(text.c_str(), nullptr)) ? std::string() : "Value " + text + " is not a number";
          },
          "", "finite"));
  app.add_flag("--first-page", o.firstPage,
               "of a multi-page TIFF or multi-part EXR, filter and write the first page alone (default: every "
               "page, each with its own run, into an output that holds pages)");
  note("--first-page",
       "Without it an output format that holds one page, or a page the module would not filter, is refused "
       "(status 5) before any run.");
  // No check is attached; PlanJobs refuses a count below 1.
  app.add_option("-j,--jobs", o.jobs, "with --output-dir: run N worker processes")->type_name("N");
  // Leaving this out differs from giving 0: with -j, the default shares the cores among the
  // workers, while 0 asks for all of them in each run. PlanJobs refuses a negative count.
  app.add_option("--threads", o.threads,
                 "threads the module may use in each run; 0 = all cores, 1 = none of its own (default: all "
                 "cores, shared among the -j workers); the result is the same for every count")
      ->type_name("N");
  // With --output-dir the value of this option, --mask and --report is a folder that PlanJobs
  // creates if needed. Files there are named after the input's stem, so a.png and a.tif together
  // are refused.
  app.add_option("--spectrum", o.spectrumFile,
                 "also write the dialog's flat spectrum view for the run's values (512 x 512 PNG), the removed "
                 "frequencies tinted and the protected disc drawn; with --output-dir a folder, one per input")
      ->type_name("FILE.png");
  app.add_option("--mask", o.maskFile,
                 "also write the run's 512 x 512 notch mask (0 keeps a frequency, 255 removes it); with "
                 "--output-dir a folder")
      ->type_name("FILE.png");
  app.add_option("--report", o.reportFile,
                 "also write N, the threshold, the marked pixels and notches, each channel's removed energy "
                 "share and the time of each phase as JSON; with --output-dir a folder")
      ->type_name("FILE.json");
  // main hands the command to TuningSheetMain as soon as this, --vary or --crop is given, so
  // PlanJobs and its checks do not run for a sheet.
  app.add_option("--tuning-sheet", o.tuningSheet,
                 "write one picture to choose a value from: for each value of --vary, the most patterned crop "
                 "before and after and the spectrum with its marks (takes one INPUT, no OUTPUT)")
      ->type_name("SHEET.png");
  note("--tuning-sheet", "A line on standard output says what the sheet holds; -q leaves it out.");
  // Each --vary takes one word. Without allow_extra_args(false) the list would also swallow what
  // follows, and in "--vary acceptance=40,60,80 scan.png" the input would become a second
  // parameter. The commas stay inside the word, since no delimiter is set.
  app.add_option("--vary", o.vary, "with --tuning-sheet: the parameter and its values, e.g. acceptance=40,60,80 "
                                   "(acceptance, notch-radius or protection); given twice, a grid of the two "
                                   "(rows for the first, columns for the second, at most 36 cells)")
      ->type_name("NAME=V1,V2,...")
      ->option_text("NAME=V1,V2,...")  // once per --vary, so without the list's " ..."
      ->allow_extra_args(false);
  app.add_option("--crop", o.crop,
                 "with --tuning-sheet: the crop's top-left corner (default: for a grid, the most patterned "
                 "crop that has detail; for one --vary, where the runs removed the most)")
      ->type_name("X,Y");
  // May stay empty; main replaces it with the path FindModule settles on before anything else uses
  // it.
  app.add_option("--module", o.modulePath,
                 "the filter module (default: $QUELLIX_MODULE, else ../lib/quellix/Quellix64.8bf from this "
                 "program's folder, else Quellix64.8bf beside it)")
      ->type_name("PATH");
  // Acted on ahead of the tuning sheet and the jobs, so any files named beside it are ignored.
  app.add_flag("--info", o.info, "print the module's property list and terminology and exit");
  app.add_flag("--allow-unfiltered", o.allowUnfiltered,
               "write a document the module hands back unfiltered (floating point, CMYK) unchanged, with a "
               "warning, instead of ending with status 9");
  app.add_option_function<std::string>(
         "--progress",
         [&o](const std::string& mode) {
           // Runs only when the option is given; otherwise `progress` keeps the value Options
           // starts with. The membership check has already refused other words, so the last arm
           // stands for "none".
           o.progress = mode == "bar" ? ProgressMode::Bar : mode == "plain" ? ProgressMode::Plain : ProgressMode::None;
         },
         "how to show each run's progress on standard error: bar (redrawn on one line), plain (a line per 10 % "
         "with the phase) or none (default: bar on a terminal, else plain)")
      ->check(CLI::IsMember({"bar", "plain", "none"}))
      ->type_name("MODE");
  note("--progress",
       "Plain lines read\n.IR \"quellix: INPUT: 40% analysis\" ,\none each time a run passes a tenth, so that a log "
       "or a CI run shows how far it got; with\n.B \\-j\nevery worker prints its own.");
  app.add_flag("-q,--quiet", o.quiet,
               "nothing on standard error but errors and warnings (no progress, no notes), and no tuning sheet "
               "summary on standard output");
  // Like --help, this makes the parse throw, which ParseCommandLine turns into a normal end.
  app.set_version_flag("-V,--version", std::string("quellix ") + QUELLIX_VERSION);
}

// Returns kParsed when the program should go on, and otherwise the status main must end with,
// after the help, version or error has been printed.
int ParseCommandLine(int argc, char** argv, Options& o) {
  CLI::App app{kAbout, "quellix"};
  // Put together on every start, not just for --help, so ManualPath must stay cheap and must not
  // fail.
  app.footer(std::string(kExamples) + "The manual: " + ManualPath() + "\n\n" + kExitTable);
  DeclareOptions(app, o);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // The help and version exceptions derive from CLI::ParseError, so their handlers must come
    // first; after it, --help would be reported as a bad argument. exit() prints the text and
    // returns 0.
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // exit() is not used here because it would return CLI11's own error numbers, which the exit
    // table does not list.
    std::fprintf(stderr, "quellix: %s (see --help)\n", e.what());
    return kBadArguments;
  }
  // A separate value is needed because 0 already means that help or the version was printed and
  // the program is done.
  return kParsed;
}

// Quiet wins over an explicit mode, so "-q --progress bar" shows nothing; an explicit mode wins
// over the terminal test.
ProgressMode EffectiveProgress(const Options& o) {
  if (o.quiet) return ProgressMode::None;
  if (o.progress != ProgressMode::Auto) return o.progress;
  // Descriptor 2 is tested because progress goes to standard error; a redirected standard output
  // does not change the choice.
  return ::isatty(2) ? ProgressMode::Bar : ProgressMode::Plain;
}

// Leaves `r` untouched when it returns false. The rectangle is not compared with an image here, as
// none has been read yet.
bool ParseRect(const std::string& s, HostRect32& r) {
  long x, y, w, h;
  char tail;
  // `tail` catches anything after the fourth number: "100,50,640,480" converts 4 items and passes,
  // "100,50,640,480x" converts 5 and "100,50,640" converts 3, and both are refused.
  if (std::sscanf(s.c_str(), "%ld,%ld,%ld,%ld%c", &x, &y, &w, &h, &tail) != 4) return false;
  // The sizes are tested before the subtractions, so INT32_MAX - w cannot overflow. With X
  // 2147483647 and W 1 the right edge would not fit 32 bits, and 2147483647 > 2147483646 refuses
  // it. This is what lets the casts below keep their values.
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x > INT32_MAX - w || y > INT32_MAX - h) return false;
  // The order changes from left, top, width, height to top, left, bottom, right, the last two
  // exclusive: "100,50,640,480" becomes {50, 100, 530, 740}.
  r = HostRect32{int32_t(y), int32_t(x), int32_t(y + h), int32_t(x + w)};
  return true;
}

}  // namespace quellix::program
