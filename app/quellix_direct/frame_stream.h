// --frames with "-" for IN or OUT: the frames pass through this program, one direct call each.
#pragma once
#include <cstdint>

#include "direct_module.h"
#include "options.h"

namespace quellix::direct {

int StreamFrames(const Options& o, const Module& module, int32_t w, int32_t h, int32_t format, long long first,
                 long long last);

}  // namespace quellix::direct
