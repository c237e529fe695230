// --frames: a raw file of frames, through the module's own frame loop, or through a pipe.
#pragma once
#include "direct_module.h"
#include "options.h"

namespace quellix::direct {

int RunFrames(const Options& o, const Module& module);

}  // namespace quellix::direct
