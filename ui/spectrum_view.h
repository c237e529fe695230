// The spectrum view: the image's power spectrum with the removed frequencies tinted in the
// highlight colour and the protected disc in its complement, flat or as a relief.
#pragma once
#include <cstdint>

#include "buffers/buffer_store.h"

// Both read the spectrum, "TempMask" and the protection value from gDialog and leave the
// picture, scaled by `scale`, in "PSPEC".
void RenderFlatSpectrum(float scale, const uint8_t colour[3]);
void Render3DSpectrum(float scale, const uint8_t colour[3]);

// The flat view of `spectrum` (512 x 512, 8 or 16 bits) with the notch mask `mask` tinted in
// `colour` and the disc of radius 256 / `protection` in its complement, scaled by `scale` into
// the 8-bit RGB buffer `view`. The dialog's view is this with its own buffers and values.
// false when its scratch memory could not be had (the view is then not all drawn).
bool RenderFlatSpectrumView(BufferId spectrum, BufferId mask, float protection, float scale,
                            const uint8_t colour[3], BufferId view);
