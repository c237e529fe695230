/*
 * Takes one input from file to finished output: loads its pages, checks them against the module's
 * limits, runs the module over each, writes the result and then the optional record, spectrum,
 * mask and report. ProcessGuarded is the way in and turns exceptions into exit statuses; Process
 * does the work, with WriteAnalysis as its last step. Filtered pixels stay in memory until every
 * page has succeeded, so a failure on a later page leaves no output. The interrupt flag is looked
 * at between stages, and the message then tells whether the output was already in place.
 */
#include "process.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis_output.h"
#include "document.h"
#include "end_signals.h"
#include "exit_status.h"
#include "failures.h"
#include "file_exits.h"
#include "interrupts.h"
#include "module_info.h"
#include "parameters.h"
#include "progress_bar.h"
#include "safe_file.h"
#include "std_streams.h"

namespace fs = std::filesystem;

namespace quellix::program {

namespace {

// True once the text is written; false leaves the reason in `error`, which the callers print
// before ending with the unwritable status.
bool WriteTextAtomically(const std::string& path, const std::string& text, std::string& error) {
  return WriteFileSafely(path, text.data(), text.size(), error);
}

// The spectrum view, notch mask and report of the run just made, from the module's analysis
// of the region it filtered with the values it used.
int WriteAnalysis(const Module& m, const Options& o, const Descriptor& used, const Document& doc,
                  const std::vector<uint8_t>& filtered, const RunRequest& req, const PhaseTimes& times,
                  const Job& job) {
  // With an output folder the analysis options name folders too, and OutputFor gets this flag to
  // derive one file per input.
  const bool batch = !o.outputDir.empty();
  AnalysisPictures a;
  std::string error;
  // Worked out from the same rectangle and mask as the run, so that the pictures and figures
  // describe the pixels the module filtered.
  const HostRect32 region = FilteredRegion(doc, req.filterRect, req.mask);
  const int32_t status = AnalyseRegion(m.lib, doc, region, used, QUELLIX_SPECTRUM_SIDE, a, error);
  if (status != 0) {
    std::fprintf(stderr, "quellix: %s: spectrum, mask and report not written: %s\n", job.input.c_str(), error.c_str());
    if (status == 1) return kUnsupported;
    // The words are dropped here because the line above has already told the user; only the exit
    // status is wanted.
    std::string words;
    return ModuleStatusExit(int16_t(status), false, words);
  }
  if (const std::string warning = MarkedWarning(a); !warning.empty())
    std::fprintf(stderr, "quellix: %s: warning: %s\n", job.input.c_str(), warning.c_str());
  // Prints `error`, captured by reference. The save is the argument of the call, so it has run and
  // filled `error` before this body reads it. The first failure ends the analysis, and files
  // written before it stay.
  auto written = [&](FileError e, const std::string& path) -> int {
    if (e == FileError::None) return kOk;
    std::fprintf(stderr, "quellix: %s: %s\n", path.c_str(), error.c_str());
    return WriteExit(e);
  };
  constexpr int kSide = QUELLIX_SPECTRUM_SIDE;
  if (!o.spectrumFile.empty()) {
    const std::string path = OutputFor(o.spectrumFile, batch, job.input, ".png");
    if (const int code = written(SavePicture(path, kSide, kSide, 3, a.view, error), path); code != kOk) return code;
  }
  if (!o.maskFile.empty()) {
    const std::string path = OutputFor(o.maskFile, batch, job.input, ".png");
    if (const int code = written(SavePicture(path, kSide, kSide, 1, a.mask, error), path); code != kOk) return code;
  }
  if (!o.reportFile.empty()) {
    const std::string path = OutputFor(o.reportFile, batch, job.input, ".json");
    // The pattern is the input's, as the choice finds it; the run's own values are reported above.
    PatternFigures pattern;
    // A resolution given on the command line wins over the file's: --dpi 600 on a scan marked 300
    // gives 600, and without the option 300 is used.
    pattern.dpi = o.dpi > 0 ? o.dpi : doc.dpi;
    std::string chooseError;
    // Failing to choose does not fail the report: it is written all the same, without a found
    // pattern. The residual needs both the input pixels in `doc` and the filtered ones, so the run
    // must leave `doc` as it was loaded.
    if (ChooseRegionValues(m.lib, doc, region, pattern.choice, chooseError) == 0) {
      pattern.found = true;
      pattern.residual = ResidualPatternShare(doc, filtered, region, pattern.choice);
    } else if (!o.quiet) {
      std::fprintf(stderr, "quellix: %s: note: no pattern in the report: %s\n", job.input.c_str(),
                   chooseError.empty() ? "the module could not choose" : chooseError.c_str());
    }
    if (!WriteTextAtomically(path, AnalysisReport(job.input, a, times, &pattern), error)) {
      std::fprintf(stderr, "quellix: %s\n", error.c_str());
      return kUnwritable;
    }
  }
  return kOk;
}

// One page's run: its region and selection, the module, the notes on what it did.
struct PageRun {
  // Points into its neighbours: its mask pointer is set to the `mask` below, so a PageRun must not
  // be moved or copied once it is filled.
  RunRequest req;
  std::vector<uint8_t> mask;
  RunResult result;
  double seconds = 0;
};

// Returns the exit status for this one job, having printed the reason for any failure. `recorded`
// is shared by the caller and left untouched; values chosen for this input go into a copy.
int Process(const Module& m, const Options& o, const Descriptor& recorded, const Job& job, ProgressMode progress) {
  const std::string input = IsStandardStream(job.input) ? "standard input" : job.input;
  const std::string output = IsStandardStream(job.output) ? "standard output" : job.output;
  auto fail = [&](int code, const std::string& message) {
    // The document layer's messages name the file already.
    if (message.find(input) != std::string::npos)
      std::fprintf(stderr, "quellix: %s\n", message.c_str());
    else
      std::fprintf(stderr, "quellix: %s: %s\n", input.c_str(), message.c_str());
    return code;
  };
  // A file size limit shows as a failed write (the module's preferences, the output), not a dead process.
  IgnoreFileSizeSignal();
  // The read time runs from here to the end of the page checks, so it covers decoding as well as
  // the checks.
  const auto readStart = std::chrono::steady_clock::now();
  std::vector<Document> pages;
  std::string error;
  LoadLimits limits;
  // The module's own size limits are handed to the loader, so an oversized image can be turned
  // down while loading.
  limits.maxWidth = m.res.pipl.maxWidth;
  limits.maxHeight = m.res.pipl.maxHeight;
  limits.pages = o.firstPage ? 1 : INT_MAX;
  limits.threads = o.fileThreads;
  if (const FileError e = LoadDocumentPages(job.input, limits, pages, error); e != FileError::None)
    return fail(ReadExit(e), error);
  for (const std::string& n : pages[0].notes) std::fprintf(stderr, "quellix: warning: %s\n", n.c_str());
  // The file's count, not the number loaded: with --first-page a five-page file gives 5 here while
  // `pages` holds one. Tests on `pages.size()` ask what is run, tests on this what the file has.
  const int pageCount = pages[0].pageCount;
  auto pageName = [&](size_t k) {
    return pageCount > 1 ? "page " + std::to_string(k + 1) + " of " + std::to_string(pageCount) : std::string();
  };
  if (pages.size() > 1) {
    // Every page is filtered and written back, or nothing is: no page is dropped unsaid.
    pages[0].outputFormat = o.outputFormat;
    // Asked before any filtering, so that a long run is not spent on pages the output cannot hold.
    // The requested format is set on the first page just above for this check.
    if (!OutputHoldsPages(job.output, pages[0]))
      return fail(kUnsupported, "the input has " + std::to_string(pageCount) + " pages and the format of " + output +
                                    " holds one; write TIFF or EXR, or give --first-page to filter the first page "
                                    "alone; nothing written");
    // All pages are checked before the first is run: if the third of four is unsuitable, the run
    // ends here and not after two pages of work.
    for (size_t k = 0; k < pages.size(); ++k) {
      const Document& d = pages[k];
      if (!ModuleAcceptsDocument(m.res.pipl, d.mode, d.depth, d.width, d.height, error))
        return fail(kUnsupported, pageName(k) + ": " + error + "; nothing written (--first-page filters the first "
                                                              "page alone)");
      // --allow-unfiltered is not consulted for several pages: one page that would pass through
      // ends the run.
      if (const std::string why = PassThroughReason(d.mode, d.depth); !why.empty())
        return fail(kUnsupported, pageName(k) + " would not be filtered: " + why +
                                      "; nothing written (--first-page filters the first page alone)");
    }
  } else if (!ModuleAcceptsDocument(m.res.pipl, pages[0].mode, pages[0].depth, pages[0].width, pages[0].height,
                                    error)) {
    return fail(kUnsupported, error);
  }
  if (pageCount > 1 && o.firstPage && !o.quiet)
    std::fprintf(stderr, "quellix: %s: note: the first of %d pages is filtered and written; the others are left out\n",
                 input.c_str(), pageCount);
  // A copy of the input is no result the user asked for: only on request, and then said.
  const std::string unfiltered = PassThroughReason(pages[0].mode, pages[0].depth);
  // Can only hold for a single loaded page, since the loop above has already turned away several
  // pages with such a one among them.
  if (!unfiltered.empty() && !o.allowUnfiltered)
    return fail(kUnfiltered, unfiltered + "; nothing written (--allow-unfiltered writes it unchanged)");
  PhaseTimes times;
  times.read = std::chrono::duration<double>(std::chrono::steady_clock::now() - readStart).count();

  // Sized once and never grown: the requests and the write list keep pointers into these elements,
  // and `pages` must stay put for the same reason.
  std::vector<PageRun> runs(pages.size());
  Descriptor chosen = recorded;  // with --auto, the values the module chose for the first page
  for (size_t k = 0; k < pages.size(); ++k) {
    Document& doc = pages[k];
    PageRun& run = runs[k];
    RunRequest& req = run.req;
    const std::string where = pageCount > 1 && pages.size() > 1 ? " (" + pageName(k) + ")" : std::string();
    req.image = &doc;
    // The order is top, left, bottom, right, hence height before width. The whole page is the
    // default when no --rect is given.
    req.filterRect = HostRect32{0, 0, doc.height, doc.width};
    if (!o.rect.empty()) {
      HostRect32 r{};
      if (!ParseRect(o.rect, r)) return fail(kBadArguments, "--rect wants X,Y,W,H with W and H above 0");
      // Checked for each page, as sizes may differ. The far edges may touch the border:
      // 10,20,100,50 ends at right 110 and bottom 70, which fits an image 110 wide and 70 high.
      if (r.right > doc.width || r.bottom > doc.height)
        return fail(kBadArguments, "--rect " + o.rect + " reaches outside the " + std::to_string(doc.width) + " x " +
                                       std::to_string(doc.height) + " image" + where);
      req.filterRect = r;
    }
    if (!o.selectionFile.empty()) {
      // Loaded anew for each page, at that page's size. Read and memory failures keep their own
      // statuses; what is left counts as a bad argument.
      switch (LoadMask(o.selectionFile, doc.width, doc.height, run.mask, error)) {
        case FileError::None: break;
        case FileError::Unreadable: return fail(kUnreadable, error);
        case FileError::NoMemory: return fail(kOutOfMemory, error);
        default: return fail(kBadArguments, error + where);
      }
      req.mask = &run.mask;
    }
    req.dialog = o.dialog;
    // Only the first page is looked at. Its values stay in `chosen` for the later pages, so the
    // whole file is filtered alike.
    if (o.autoValues && k == 0) {
      const HostRect32 region = FilteredRegion(doc, req.filterRect, req.mask);
      QuellixChoice choice{};
      // An empty selection is written unchanged whatever the values: there is nothing to choose.
      if (region.right > region.left && region.bottom > region.top) {
        const int32_t status = ChooseRegionValues(m.lib, doc, region, choice, error);
        // Status 1 is kept apart from the module's own codes: it ends as a bad module with the
        // text in `error`, while other codes are put into words like those of a run.
        if (status == 1) return fail(kBadModule, error);
        if (status != 0) {
          std::string words;
          const int code = ModuleStatusExit(int16_t(status), false, words);
          return fail(code, words + where + " while choosing the values; no output written");
        }
        if (!o.quiet) std::fprintf(stderr, "quellix: %s: auto: %s\n", input.c_str(), choice.reason);
        chosen = WithChosenValues(recorded, choice);
      }
    }
    req.recorded = chosen;
    std::string label = fs::path(job.input).filename().string();
    if (pages.size() > 1) label.append(" ").append(std::to_string(k + 1)).append("/").append(std::to_string(pageCount));
    ProgressBar bar(progress, label, doc.colours);
    // The callback refers to this iteration's bar, but the request lives on in `runs`. It must not
    // be called after the loop body ends; WriteAnalysis reads only the rectangle and mask of the
    // request.
    req.progress = [&bar](int32_t done, int32_t total) { bar.Update(done, total); };

    if (gInterrupted)
      return fail(InterruptedExit(),
                  std::string("ended by ") + SignalName(gInterrupted) + " before the run; no output written");
    const auto runStart = std::chrono::steady_clock::now();
    RunResult& r = run.result;
    r = RunFilter(m.entry, req);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();
    // The bar is finished or wiped before anything else is printed, so that messages do not land
    // in the middle of its line.
    if (r.status == 0 && !gInterrupted)
      bar.Done();
    else
      bar.Clear();
    // Tested before the module's status: once a signal has come, the run counts as cancelled even
    // if the module ended with 0.
    if (gInterrupted)
      return fail(InterruptedExit(), std::string("cancelled by ") + SignalName(gInterrupted) +
                                         " (the module ended with " + std::to_string(r.status) + "); no output written");
    if (r.status != 0) {
      std::string words;
      const int code = ModuleStatusExit(r.status, o.dialog, words);
      return fail(code, words + where + "; no output written");
    }
    // This and the next warning do not end the run: the module reported success, so its pixels are
    // still written.
    if (r.protocolError)
      std::fprintf(stderr, "quellix: %s%s: warning: the module asked for rows outside the image\n", job.input.c_str(),
                   where.c_str());
    if (r.handlesLeft)
      std::fprintf(stderr, "quellix: %s%s: warning: the module left %d handle(s) unreleased\n", job.input.c_str(),
                   where.c_str(), r.handlesLeft);
    if (!unfiltered.empty())
      std::fprintf(stderr, "quellix: %s%s: warning: nothing was filtered; %s\n", job.input.c_str(), where.c_str(),
                   unfiltered.c_str());
    else if (r.rowsFiltered == 0 && !o.quiet)
      std::fprintf(stderr, "quellix: %s%s: note: no pixel was selected; the image is written unchanged\n",
                   job.input.c_str(), where.c_str());
  }

  // Catches a signal that came after the last page's check and before the write begins.
  if (gInterrupted)
    return fail(InterruptedExit(), std::string("cancelled by ") + SignalName(gInterrupted) + "; no output written");
  std::vector<std::string> warnings;
  std::vector<PageToWrite> written;
  for (size_t k = 0; k < pages.size(); ++k) {
    pages[k].outputFormat = o.outputFormat;
    pages[k].quality = o.quality;
    pages[k].pngLevel = o.pngLevel;
    pages[k].threads = o.fileThreads;
    // Pairs the loaded page with the module's pixels by pointer; the page's own pixels remain the
    // input, which the report still needs.
    written.push_back({&pages[k], &runs[k].result.pixels});
    // Sums the module runs alone: pages of 1.5 and 2 seconds give 3.5, without the time for masks
    // or choosing values.
    times.run += runs[k].seconds;
  }
  const auto writeStart = std::chrono::steady_clock::now();
  // The first step that touches the output. All pages go in one call, in file order.
  const FileError saved = SaveDocumentPages(job.output, written, warnings, error);
  times.write = std::chrono::duration<double>(std::chrono::steady_clock::now() - writeStart).count();
  for (const std::string& w : warnings)
    std::fprintf(stderr, "quellix: %s: warning: %s\n", output.c_str(), w.c_str());
  // The write gives way to a signal until its output is in place: a failure then is the signal's.
  if (saved != FileError::None && gInterrupted)
    return fail(InterruptedExit(), std::string("ended by ") + SignalName(gInterrupted) + " before " + output +
                                       " was in place; no output written");
  if (saved != FileError::None) return fail(WriteExit(saved), error);
  // For signals that come once the output stands: the file is kept, yet the status is still the
  // signal's, so a caller does not take the job for complete.
  auto endedAfterOutput = [&]() {
    return fail(InterruptedExit(), std::string("ended by ") + SignalName(gInterrupted) + "; " + output +
                                       " was written before it" +
                                       (o.recordFile.empty() && o.spectrumFile.empty() && o.maskFile.empty() &&
                                                o.reportFile.empty()
                                            ? ""
                                            : ", the record and analysis files after it were not all written"));
  };
  if (gInterrupted) return endedAfterOutput();

  // The record and the analysis are the first page's: every page ran with the same values.
  const RunResult& r = runs[0].result;
  // A module that recorded nothing is no failure, only a note. Otherwise the record holds what the
  // module wrote back, not what it was handed.
  if (!o.recordFile.empty()) {
    if (!r.written)
      std::fprintf(stderr, "quellix: %s: note: the module recorded no parameters; %s not written\n",
                   job.input.c_str(), o.recordFile.c_str());
    else if (!WriteTextAtomically(o.recordFile, RecordJson(*r.written, m.res.terms), error))
      return gInterrupted ? endedAfterOutput() : fail(kUnwritable, error);
  }
  if (!o.spectrumFile.empty() || !o.maskFile.empty() || !o.reportFile.empty()) {
    if (pages.size() > 1 && !o.quiet)
      std::fprintf(stderr, "quellix: %s: note: the spectrum, mask and report are of the first page\n",
                   job.input.c_str());
    // Comes after the write so that `times` already holds the read, run and write seconds for the
    // report.
    const int code = WriteAnalysis(m, o, r.written ? *r.written : recorded, pages[0], r.pixels, runs[0].req, times, job);
    // After a signal its status replaces the analysis's own, as for a failed record above.
    if (code != kOk) return gInterrupted ? endedAfterOutput() : code;
  }
  return kOk;
}

}  // namespace

// Catches everything, so that one input's exception becomes a status for its job. ExceptionExit is
// called inside the handler, where the exception is still the current one.
int ProcessGuarded(const Module& m, const Options& o, const Descriptor& recorded, const Job& job, ProgressMode progress) {
  try {
    return Process(m, o, recorded, job, progress);
  } catch (...) {
    return ExceptionExit(job.input.c_str());
  }
}

}  // namespace quellix::program
