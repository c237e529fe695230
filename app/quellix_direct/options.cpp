/*
 * Builds the command line on a CLI11 app by binding each option to a field of the caller's
 * Options. Declaring an option parses nothing: the fields are filled later, when the app parses
 * its arguments. The range checks run on the raw text before it is converted, so a refused value
 * never reaches its field. Longer wording for some options goes into a separate map when the
 * caller passes one.
 */
#include "options.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "failures.h"
#include "quellix/version.h"

namespace quellix::direct {

namespace {

// CLI::Range lets NaN through (every comparison with it is false), and the module would then
// keep another value without a word: refuse what is no finite number in the range.
CLI::Validator FiniteRange(double low, double high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        // Empty text leaves end at the start, and trailing characters, as in "6x", leave it short
        // of the terminator. "1e999" overflows to infinity, which isfinite refuses. Both bounds
        // are allowed: with 1 and 16, "16" passes and "16.5" does not.
        if (end == text.c_str() || *end != '\0' || !std::isfinite(v) || v < low || v > high)
          return "must be a number between " + CLI::detail::to_string(low) + " and " +
                 CLI::detail::to_string(high) + ", not " + text;
        // An empty string is how a CLI11 validator accepts; any other text becomes the refusal.
        return std::string();
      },
      "", "FINITE_RANGE");
}

// CLI::NonNegativeNumber would name the largest double as its bound in the refusal.
CLI::Validator ThreadCount() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        char* end = nullptr;
        // strtoll reports overflow through errno but does not clear it on success, so a stale
        // value would refuse a good number.
        errno = 0;
        const long long v = std::strtoll(text.c_str(), &end, 10);
        // The upper bound is there because the value ends up in an int: "2147483648" fits a long
        // long but is refused here.
        if (end == text.c_str() || *end != '\0' || errno != 0 || v < 0 || v > INT_MAX)
          return "wants 0 (all cores) or more, not " + text;
        return std::string();
      },
      "", "THREAD_COUNT");
}

}  // namespace

// `o` must hold its defaults before this call, because capture_default_str reads them now for the
// help text, and it must outlive the parse, which writes through the references kept here.
void DeclareOptions(CLI::App& app, Options& o, ManNotes* notes) {
  const auto note = [notes](const char* name, const char* roff) {
    if (notes) (*notes)[name] = roff;
  };
  // Names without dashes are positional and fill in order of declaration, so IN must come before
  // OUT. Neither is marked required, so the parse itself accepts a line without them, as --frames
  // needs.
  app.add_option("IN", o.input, "image to read");
  app.add_option("OUT", o.output, "image to write, same channels and depth as IN");
  app.add_option("--acceptance", o.acceptance, "pattern frequency acceptance, % (0..100)")
      ->check(CLI::Range(0, 100))
      ->capture_default_str()
      ->type_name("INT");
  app.add_option("--notch-radius", o.radius, "notch radius in spectrum pixels (1..16)")
      ->check(FiniteRange(1.0, 16.0))
      ->capture_default_str()
      ->type_name("R");
  app.add_option("--protection", o.protection,
                 "low frequency protection (1..128; larger protects a smaller disc)")
      ->check(FiniteRange(1.0, 128.0))
      ->capture_default_str()
      ->type_name("P");
  app.add_option("--output-format", o.outputFormat,
                 "format of OUT (png, tiff, ...); default: OUT's extension, or for OUT - the format of IN")
      ->type_name("FORMAT");
  // No default is captured, since help would then show the field's 0, which means "not given" and
  // lies outside the accepted range.
  app.add_option("--quality", o.quality, "JPEG output quality, 1 to 100 (default 98)")
      ->check(CLI::Range(1, 100))
      ->type_name("N");
  note("--quality",
       "A JPEG is written with the chroma subsampling of a JPEG input, else with none (4:4:4).");
  // Level 0 is a real choice, so "not given" is -1, which the range check keeps users from
  // entering.
  app.add_option("--png-compression", o.pngLevel,
                 "PNG output's zlib level, 0 (none, fastest) to 9 (smallest, slowest) (default 6); deflated on "
                 "the --threads threads, the file the same for every count")
      ->check(CLI::Range(0, 9))
      ->type_name("N");
  app.add_option("--module", o.module,
                 "filter module to load (default: $QUELLIX_MODULE, else ../lib/quellix/Quellix64.8bf from this "
                 "program's folder, else Quellix64.8bf beside it)")
      ->type_name("PATH");
  app.add_flag("--dialog", o.dialog, "show the filter dialog, where the module has one");
  note("--dialog", "For frames the dialog shows on the first one; its values carry to the frames after it.");
  app.add_flag("--auto", o.autoValues,
               "let the module choose the three values from the picture and say why on standard error, "
               "unless -q");
  app.add_flag("--first-page", o.firstPage,
               "of a multi-page TIFF, filter and write the first page alone (default: every page, each with its "
               "own run, into an output that holds pages)");
  note("--first-page",
       "Without it an output format that holds one page, or a page the direct call cannot take, is refused "
       "(status 5) before any run.");
  app.add_option("--threads", o.threads,
                 "threads the module may use; 0 = all cores, 1 = none of its own (the result is the same "
                 "for every count)")
      ->check(ThreadCount())
      ->capture_default_str()
      ->type_name("N");
  // Exactly seven values are taken, and they stay strings: no number among them is checked at this
  // point.
  app.add_option("--frames", o.frames, "process a raw frame file: W H FORMAT FIRST LAST IN OUT")
      ->expected(7)
      ->type_name("W H FORMAT FIRST LAST IN OUT");
  // The line break matters: roff recognises a request such as .BR only at the start of a line.
  note("--frames", "The layout of the file and the formats are described above, under\n.BR DESCRIPTION .");
  app.add_flag("-q,--quiet", o.quiet, "nothing on standard error but errors and warnings (no notes)");
  app.set_version_flag("-V,--version", std::string(kProgram) + " " + QUELLIX_VERSION);
}

}  // namespace quellix::direct
