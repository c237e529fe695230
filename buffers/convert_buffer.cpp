/*
 * Converts pixels through one common value: Decode fills a Pixel from the source bytes and Encode
 * stores the part its format needs. ConvertRow fixes one such pair at compile time, and Converter
 * picks the function once, ahead of the row loop, so no pixel pays for a format test.
 * ConvertBuffer copies two buffers of equal byte total as one block; otherwise it takes each row
 * through GetRow, the converter and PutRow, using two row blocks it releases at the end. Floats
 * lie on the 8-bit scale, where 255 matches 32768 in 16 bits.
 */
#include "buffers/convert_buffer.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/memory.h"
#include "platform/status.h"

namespace {

// In float arithmetic 255 times this rounds to 32768, so full white maps to full white.
constexpr float kS = 128.50197f;             // 8-bit scale to 16-bit scale
constexpr float kInvS = 0.0077819824f;       // exactly 255/32768
// Lies slightly above a third, so that truncating the mean of equal channels does not drop a step:
// 10 + 10 + 10 gives 10, not 9.
constexpr float kThird = 0.33333334f;
constexpr float kSumTo16 = 42.83399f;        // S/3: three 8-bit channels to a 16-bit mean
constexpr float kSum16To8 = 0.0025939941f;   // exactly 85/32768

// Every value a destination may want from one source pixel. Decoding is inlined into a
// loop for one (source, destination) pair, so the fields the destination ignores vanish.
struct Pixel {
  uint8_t g8;
  uint16_t g16;
  // Real and imaginary grey. Sources without an imaginary part leave the second at 0.
  float gf, gfi;
  uint8_t ch8[3];
  uint16_t ch16[3];
  float chf[3], chfi[3];
};

// memcpy lets p have any alignment, which a cast to T* would not.
template <typename T>
inline T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

inline uint8_t Trunc8(float x) { return static_cast<uint8_t>(static_cast<int32_t>(x)); }
inline uint16_t Trunc16(float x) { return static_cast<uint16_t>(static_cast<int32_t>(x)); }

// Needs gf and all of chf set beforehand. It clamps because float sources may leave the integer
// range: 300 gives 255 and 32768, while -3 gives 0 in both.
void FinishFromFloat(Pixel& p) {
  p.g8 = Clamp8(p.gf);
  p.g16 = Clamp16(p.gf);
  for (int i = 0; i < 3; ++i) {
    p.ch8[i] = Clamp8(p.chf[i]);
    p.ch16[i] = Clamp16(p.chf[i]);
  }
}

template <uint32_t Src>
inline Pixel Decode(const uint8_t* s) {
  // The braces zero every field, which is what gives real sources their zero imaginary parts.
  Pixel p{};
  if constexpr (Src == Gray8) {
    const uint8_t m = s[0];
    p.g8 = m;
    // Truncated, so a round trip can lose a step: 128 scales to 16448.25 and is stored as 16448,
    // which scales back to 127.998 and ends as 127.
    p.g16 = Trunc16(float(m) * kS);
    p.gf = float(m);
    for (int i = 0; i < 3; ++i) p.ch8[i] = m, p.ch16[i] = p.g16, p.chf[i] = p.gf;
  } else if constexpr (Src == Gray16) {
    const uint16_t m = Load<uint16_t>(s);
    p.g8 = Trunc8(float(m) * kInvS);
    p.g16 = m;
    p.gf = float(m) * kInvS;
    for (int i = 0; i < 3; ++i) p.ch8[i] = p.g8, p.ch16[i] = m, p.chf[i] = p.gf;
  } else if constexpr (Src == Color8) {
    const float sum = float(s[0]) + float(s[1]) + float(s[2]);
    p.g8 = Trunc8(sum * kThird);
    p.g16 = Trunc16(sum * kSumTo16);
    p.gf = sum * kThird;
    for (int i = 0; i < 3; ++i) {
      p.ch8[i] = s[i];
      p.ch16[i] = Trunc16(float(s[i]) * kS);
      p.chf[i] = float(s[i]);
    }
  } else if constexpr (Src == Color16) {
    uint16_t c[3];
    for (int i = 0; i < 3; ++i) c[i] = Load<uint16_t>(s + 2 * i);
    const float sum = float(c[0]) + float(c[1]) + float(c[2]);
    p.g8 = Trunc8(sum * kSum16To8);
    // An integer mean rounded to nearest, whereas g8 truncates: channels 1, 1, 0 give (2 + 1) / 3
    // = 1, and 1, 0, 0 give 0.
    p.g16 = static_cast<uint16_t>((uint32_t(c[0]) + c[1] + c[2] + 1) / 3);
    p.gf = sum * kSum16To8;
    for (int i = 0; i < 3; ++i) {
      p.ch8[i] = Trunc8(float(c[i]) * kInvS);
      p.ch16[i] = c[i];
      p.chf[i] = float(c[i]) * kInvS;
    }
  } else if constexpr (Src == GrayFP) {
    p.gf = Load<float>(s);
    for (int i = 0; i < 3; ++i) p.chf[i] = p.gf;
    FinishFromFloat(p);
  } else if constexpr (Src == ComplexFP) {
    p.gf = Load<float>(s);
    p.gfi = Load<float>(s + 4);
    for (int i = 0; i < 3; ++i) p.chf[i] = p.gf, p.chfi[i] = p.gfi;
    FinishFromFloat(p);
  } else if constexpr (Src == ColorFP) {
    for (int i = 0; i < 3; ++i) p.chf[i] = Load<float>(s + 4 * i);
    p.gf = (p.chf[0] + p.chf[1] + p.chf[2]) * kThird;
    FinishFromFloat(p);
  } else if constexpr (Src == ComplexColorFP) {
    for (int i = 0; i < 3; ++i) {
      p.chf[i] = Load<float>(s + 8 * i);
      p.chfi[i] = Load<float>(s + 8 * i + 4);
    }
    p.gf = (p.chf[0] + p.chf[1] + p.chf[2]) * kThird;
    // This mean is taken before the channel parts are cleared below, so a ComplexFP destination
    // still receives an imaginary value.
    p.gfi = (p.chfi[0] + p.chfi[1] + p.chfi[2]) * kThird;
    FinishFromFloat(p);
    // Channels keep only their real parts when leaving the complex formats.
    for (int i = 0; i < 3; ++i) p.chfi[i] = 0.0f;
  }
  return p;
}

// A Dst without a branch here would compile and write nothing, so a new format needs its own
// branch.
template <uint32_t Dst>
inline void Encode(const Pixel& p, uint8_t* d) {
  if constexpr (Dst == Gray8) {
    d[0] = p.g8;
  } else if constexpr (Dst == Gray16) {
    Store(d, p.g16);
  } else if constexpr (Dst == Color8) {
    for (int i = 0; i < 3; ++i) d[i] = p.ch8[i];
  } else if constexpr (Dst == GrayFP) {
    Store(d, p.gf);
  } else if constexpr (Dst == Color16) {
    for (int i = 0; i < 3; ++i) Store(d + 2 * i, p.ch16[i]);
  } else if constexpr (Dst == ComplexFP) {
    Store(d, p.gf);
    Store(d + 4, p.gfi);
  } else if constexpr (Dst == ColorFP) {
    for (int i = 0; i < 3; ++i) Store(d + 4 * i, p.chf[i]);
  } else if constexpr (Dst == ComplexColorFP) {
    for (int i = 0; i < 3; ++i) {
      Store(d + 8 * i, p.chf[i]);
      Store(d + 8 * i + 4, p.chfi[i]);
    }
  }
}

using RowConverter = void (*)(const uint8_t* src, uint8_t* dst, uint32_t cols);

template <uint32_t Src, uint32_t Dst>
void ConvertRow(const uint8_t* src, uint8_t* dst, uint32_t cols) {
  // Copying equal formats directly keeps the imaginary channel parts, which Decode would clear. A
  // format's value is also its size in bytes, hence its use as the stride.
  if constexpr (Src == Dst) {
    std::memcpy(dst, src, size_t(cols) * Src);
  } else {
    for (uint32_t x = 0; x < cols; ++x) Encode<Dst>(Decode<Src>(src + size_t(x) * Src), dst + size_t(x) * Dst);
  }
}

// ConvertBuffer accepts a source format only if it is listed here. A new one also needs a case in
// both ConverterTo and Converter.
constexpr uint32_t kFormats[] = {Gray8, Gray16, Color8, GrayFP, Color16, ComplexFP, ColorFP, ComplexColorFP};

bool IsPixelFormat(uint32_t bpp) {
  return std::find(std::begin(kFormats), std::end(kFormats), bpp) != std::end(kFormats);
}

template <uint32_t Src>
RowConverter ConverterTo(uint32_t dst) {
  switch (dst) {
    case Gray8: return ConvertRow<Src, Gray8>;
    case Gray16: return ConvertRow<Src, Gray16>;
    case Color8: return ConvertRow<Src, Color8>;
    case GrayFP: return ConvertRow<Src, GrayFP>;
    case Color16: return ConvertRow<Src, Color16>;
    case ComplexFP: return ConvertRow<Src, ComplexFP>;
    case ColorFP: return ConvertRow<Src, ColorFP>;
    case ComplexColorFP: return ConvertRow<Src, ComplexColorFP>;
    default: return nullptr;  // unknown destination: its rows stay zero
  }
}

// Turns two run-time codes into one compiled pair in two steps: the source selects the template
// instance, then the destination selects its function.
RowConverter Converter(uint32_t src, uint32_t dst) {
  switch (src) {
    case Gray8: return ConverterTo<Gray8>(dst);
    case Gray16: return ConverterTo<Gray16>(dst);
    case Color8: return ConverterTo<Color8>(dst);
    case GrayFP: return ConverterTo<GrayFP>(dst);
    case Color16: return ConverterTo<Color16>(dst);
    case ComplexFP: return ConverterTo<ComplexFP>(dst);
    case ColorFP: return ConverterTo<ColorFP>(dst);
    case ComplexColorFP: return ConverterTo<ComplexColorFP>(dst);
    default: return nullptr;
  }
}

}  // namespace

// The fraction is cut, not rounded: 254.9 gives 254. Testing the range first matters, as casting a
// float outside it is undefined.
uint8_t Clamp8(float x) {
  if (!(x > 0.0f)) return 0;  // also NaN
  if (x >= 255.0f) return 255;
  return static_cast<uint8_t>(x);
}

uint16_t Clamp16(float x) {
  // The limits are tested after scaling: 1.0 becomes 128, and 255 reaches the top value, 32768.
  // NaN fails the first test and gives 0.
  const float y = x * kS;
  if (!(y > 0.0f)) return 0;
  if (y >= 32768.0f) return 32768;
  return static_cast<uint16_t>(y);
}

int32_t ConvertBuffer(BufferId sourceId, BufferId targetId) {
  if (sourceId < 1 || targetId < 1) return kStatusNotFound;
  BufferRecord& src = BufferRecordOf(sourceId);
  BufferRecord& dst = BufferRecordOf(targetId);
  const uint64_t srcBytes = uint64_t(src.width) * src.height * src.bytesPerPixel;
  const uint64_t dstBytes = uint64_t(dst.width) * dst.height * dst.bytesPerPixel;
  if (srcBytes == dstBytes) {
    if (srcBytes) std::memcpy(dst.data, src.data, size_t(srcBytes));
    dst.changed = 1;
    return 0;
  }

  const size_t srcRowBytes = size_t(src.width) * src.bytesPerPixel;
  const size_t dstRowBytes = size_t(dst.width) * dst.bytesPerPixel;
  auto* srcRow = static_cast<uint8_t*>(AllocateBlock(srcRowBytes));
  auto* dstRow = static_cast<uint8_t*>(AllocateBlock(dstRowBytes));
  if (!srcRow || !dstRow) {
    ReleaseBlock(srcRow);
    ReleaseBlock(dstRow);
    return kStatusNoMemory;
  }
  const uint32_t cols = std::min(src.width, dst.width);
  const uint32_t rows = std::min(src.height, dst.height);
  // The loop never writes destination rows from `rows` down, so this is what makes them zero: with
  // 50 source rows and 60 in the target, rows 50 to 59.
  if (cols < dst.width || rows < dst.height) ClearBuffer(targetId);

  // Kept in a variable instead of returned early, so that both row blocks are released on every
  // path from here.
  int32_t status = 0;
  if (!IsPixelFormat(src.bytesPerPixel)) {
    status = kStatusPixelFormat;
  } else {
    const RowConverter convert = Converter(src.bytesPerPixel, dst.bytesPerPixel);
    for (uint32_t y = 0; y < rows; ++y) {
      // The cast to int32 holds because BlockBytes refused any buffer whose row exceeds that
      // range.
      GetRow(sourceId, 0, int32_t(y), int32_t(srcRowBytes), srcRow);
      if (convert) convert(srcRow, dstRow, cols);
      // Writes the full destination row although convert fills only its first `cols` pixels; the
      // rest goes out as AllocateBlock left it.
      PutRow(targetId, 0, int32_t(y), int32_t(dstRowBytes), dstRow);
    }
    dst.changed = 1;
  }
  ReleaseBlock(srcRow);
  ReleaseBlock(dstRow);
  return status;
}
