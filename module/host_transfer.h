// Pixels between the host and the buffer store, one row per advanceState.
#pragma once
#include <cstdint>

#include "quellix/host_api.h"

enum class HostRectKind { In, Out, Mask };

// Writes one of the requested rectangles, in the 32-bit form once the module has switched
// the host to it, else in the 16-bit form.
void SetHostRect(FilterRecord* host, HostRectKind which, const HostRect32& rect);
// The filter rectangle under the same rule.
HostRect32 GetHostFilterRect(const FilterRecord* host);
// True when the host supplies bigDocumentData and the module has set it to 32-bit use.
bool UsesHostRect32(const FilterRecord* host);

// The filter rectangle, or the bounding box of its mask bytes above 127. Without any such
// byte the box comes back inverted (bottom <= top or right <= left).
HostRect32 GetFilterRegion();

// Copies `region` of the host into "main" (colour channels) and "alpha" (extra planes),
// described by gPicInfo. 0, -108, or the failing advanceState's status.
OSErr ReadHostImage(const HostRect32& region);

// Writes "main" and "alpha" back into `region` of the host and frees both buffers.
// Samples still holding exactly what the read stored are written as the host delivered
// them, so an image the driver left alone comes back bit for bit (32-bit samples, whose
// x 255 and x 1/255 round trip is not exact, and the colour of transparent pixels, which
// the read stores as white). 0, or -108 with nothing written when the row memory for
// that merge cannot be had.
OSErr _CopyBack(const HostRect32& region);

// Colour planes written back for a document mode.
int32_t CopyBackColourPlanes(int16_t imageMode, int32_t planes, int32_t channels);
