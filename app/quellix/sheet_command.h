// --tuning-sheet with --vary: one input run once per value, the sheet written from the runs.
#pragma once
#include "options.h"

namespace quellix::program {

int TuningSheetMain(const Options& o);

}  // namespace quellix::program
