// --frames with "-" for IN or OUT: the frames pass through this program, one direct call each.
#pragma once
#include <cstdint>
#include <string>

#include "direct_module.h"
#include "options.h"

namespace quellix::direct {

// A FIFO or a device named for frames: a stream read or written as it comes, links followed.
bool IsStreamNode(const std::string& path);

int StreamFrames(const Options& o, const Module& module, int32_t w, int32_t h, int32_t format, long long first,
                 long long last);

}  // namespace quellix::direct
