// The notch mask applied to a transformed channel as the inverse transform takes its rows.
#include "removal/mask_application.h"

#include <cstddef>
#include <cstdint>

#include "fft/spectrum_mask.h"
#include "fft/transform2d.h"
#include "removal/removal_timing.h"

// The mask's rows are applied as the inverse row pass reaches them, which saves a trip through
// the buffer and forms the same values as masking first.
int32_t MaskAndInvert(RemovalRun& s, int32_t c, const RunContext& context) {
  if (s.work < 1 || s.work >= kBufferSlots || s.mask < 1 || s.mask >= kBufferSlots)
    return ApplySpectrumMask(s.work, s.mask, s.threads);  // says what is wrong with them
  const BufferRecord& work = BufferRecordOf(s.work);
  const BufferRecord& mask = BufferRecordOf(s.mask);
  const bool byteMask = !work.free && !mask.free && work.data != nullptr && mask.data != nullptr &&
                        mask.bytesPerPixel == 1 && work.bytesPerPixel == 8 && mask.width == work.width &&
                        mask.height == work.height;
  if (!byteMask) {
    const int32_t status = ApplySpectrumMask(s.work, s.mask, s.threads);
    return status != 0 ? status : TimedTransform(context, false, s.work, false, 2 * c + 9, 2 * c + 10, 16);
  }
  struct Rows {
    const uint8_t* mask;
    uint32_t width;
  } rows{mask.data, mask.width};
  const RowPrelude prelude{[](void* context, int32_t, uint32_t y, float* row) {
                             const Rows& r = *static_cast<const Rows*>(context);
                             ApplyByteMaskRow(row, r.mask + std::size_t(y) * r.width, r.width);
                           },
                           &rows};
  BufferRecordOf(s.work).changed = 1;
  return TimedTransform(context, false, s.work, false, 2 * c + 9, 2 * c + 10, 16, nullptr, &prelude);
}

