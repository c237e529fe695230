/*
 * Storage for the run record that the host code shares.
 */
#include "host/picinfo.h"

// Constant-initialised, so ready before any static constructor runs.
PicInfo gPicInfo{};
