// The Quick Guide's picture, 354 x 657.
#pragma once
#include "resources/bitmaps.h"

const ResourcePicture* QuickGuidePicture();
