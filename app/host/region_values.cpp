// The region a run filters and the values the module chooses for it, for every host program.
#include "region_values.h"

#include <algorithm>
#include <cstring>

#include "module_library.h"
#include "module_loader.h"

namespace quellix {

HostRect32 FilteredRegion(const HostImage& doc, const HostRect32& rect, const std::vector<uint8_t>* selection) {
  if (!selection) return rect;
  // The box starts inside out, so the first selected pixel sets all four edges. In a 10 x 10
  // rectangle at the origin, a lone pixel at x 3, y 4 gives top 4, left 3, bottom 5, right 4;
  // bottom and right are exclusive.
  HostRect32 box{rect.bottom, rect.right, rect.top, rect.left};  // empty until a pixel is seen
  for (int32_t y = rect.top; y < rect.bottom; ++y)
    for (int32_t x = rect.left; x < rect.right; ++x)
      if ((*selection)[size_t(y) * size_t(doc.width) + size_t(x)] > 127) {
        box.top = std::min(box.top, y);
        box.left = std::min(box.left, x);
        box.bottom = std::max(box.bottom, y + 1);
        box.right = std::max(box.right, x + 1);
      }
  // With nothing selected the box is still inside out; zeros give callers a width and height of 0
  // instead of negative ones.
  if (box.top >= box.bottom || box.left >= box.right) return HostRect32{0, 0, 0, 0};
  return box;
}

// The colour planes of `region`, on the host's scales, as the module would receive them; 1 with
// `error` set when there is nothing the module would filter.
int32_t RegionImage(const HostImage& doc, const HostRect32& region, std::vector<uint8_t>& pixels,
                    TLAPI_Image& image, std::string& error) {
  if (doc.bytes == 4 || (doc.colours != 1 && doc.colours != 3)) {
    error = "the module passes this document through unchanged; there is nothing to analyse";
    return 1;
  }
  const int32_t w = region.right - region.left, h = region.bottom - region.top;
  if (w < 1 || h < 1) {
    error = "no pixel is selected; there is nothing to analyse";
    return 1;
  }
  const size_t sample = size_t(doc.bytes), colours = size_t(doc.colours), planes = size_t(doc.planes);
  pixels.assign(size_t(w) * size_t(h) * colours * sample, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // The source steps by all planes but only the colour planes are copied, which relies on
      // their coming first in each pixel. For 16-bit RGB with one alpha plane, each step is 8
      // bytes and each copy 6.
      const uint8_t* from =
          doc.pixels.data() + ((size_t(region.top + y) * size_t(doc.width) + size_t(region.left + x)) * planes) * sample;
      std::memcpy(&pixels[(size_t(y) * size_t(w) + size_t(x)) * colours * sample], from, colours * sample);
    }
  image = TLAPI_Image{};
  image.width = w;
  image.height = h;
  // The format is the channel count for 8-bit samples and -2 times it for 16-bit ones: 1 or 3,
  // else -2 or -6.
  image.format = doc.bytes == 1 ? int32_t(colours) : -2 * int32_t(colours);
  // The image only borrows this storage, so `pixels` must outlive it and must not be resized
  // meanwhile.
  image.pixels = pixels.data();
  return 0;
}

int32_t ChooseRegionValues(void* module, const HostImage& doc, const HostRect32& region, QuellixChoice& choice,
                           std::string& error) {
  // CallOnRegion reports a missing export or an empty region itself; the lambda runs only once an
  // instance exists, so `choice` stays untouched on those earlier failures.
  const int32_t status = CallOnRegion<QuellixChooseParametersProc>(
      module, "QuellixChooseParameters", "the module cannot choose values (it has no QuellixChooseParameters)", doc,
      region, error, [&](QuellixChooseParametersProc choose, TLAPI_Instance& instance, TLAPI_Image& image) {
        const int32_t s = choose(&instance, &image, &choice);
        if (s != 0) error = "the module's choice of values failed with status " + std::to_string(s);
        return s;
      });
  return status;
}

Descriptor WithChosenValues(const Descriptor& values, const QuellixChoice& choice) {
  Descriptor d = values;
  // Only keys already present are replaced; none is added, so the descriptor keeps its length and
  // order.
  for (DescValue& v : d) {
    if (v.key == Code("epsT")) v.integer = int32_t(choice.acceptance);
    if (v.key == Code("NoRd")) v.real = choice.notchRadius;
    if (v.key == Code("LFct")) v.real = choice.protection;
  }
  return d;
}

}  // namespace quellix
