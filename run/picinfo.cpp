/*
 * Holds the storage for the run record that the run files share.
 */
#include "run/picinfo.h"

PicInfo gPicInfo{};
