// An image file through one direct call.
#pragma once
#include "direct_module.h"
#include "options.h"

namespace quellix::direct {

int RunImage(const Options& o, const Module& module);

}  // namespace quellix::direct
