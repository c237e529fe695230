// The spectrum view: the image's power spectrum with the removed frequencies tinted in the
// highlight colour and the protected disc in its complement, flat or as a relief.
#pragma once
#include <cstdint>

// Both read the spectrum, "TempMask" and the protection value from gDialog and leave the
// picture, scaled by `scale`, in "PSPEC".
void RenderFlatSpectrum(float scale, const uint8_t colour[3]);
void Render3DSpectrum(float scale, const uint8_t colour[3]);
