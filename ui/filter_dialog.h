// The modal filter dialog: preview, spectrum view and the three parameter sliders.
#pragma once
#include <cstdint>

#include "buffers/buffer_store.h"
#include "host/params.h"

// Runs the dialog over the image buffer `image`, with the spectra whose ids `params` holds in
// elements 3 and 4. 0 when the user accepts (the chosen values are then in elements 0..2);
// -128 when the user cancels or the dialog cannot be created.
int16_t OpenFilterDialog(BufferId image, LocalHandle params);
