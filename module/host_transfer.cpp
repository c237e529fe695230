/*
 * Moves pixels between the host and the buffer store row by row: the rectangles and planes wanted
 * are set in the host's record, advanceState acts on them, and the row is converted between the
 * host's interleaved samples and separate colour and extra rows. ReadHostImage comes first, since
 * it creates the buffers that _CopyBack reads and frees through gPicInfo. Both need the size,
 * channel counts and sample width in gPicInfo to be set already, and the same region.
 * GetFilterRegion uses the same stepping on the mask alone to find that region.
 */
#include "module/host_transfer.h"

#include <cstring>
#include <type_traits>

#include "buffers/buffer_store.h"
#include "platform/status.h"
#include "run/picinfo.h"
#include "platform/memory.h"
#include "window/message_box.h"

namespace {

constexpr HostRect32 kEmptyRect{0, 0, 0, 0};

// The casts keep 16 bits, so coordinates must lie within -32768..32767: 40000 would become -25536.
Rect Narrow(const HostRect32& r) {
  return Rect{int16_t(r.top), int16_t(r.left), int16_t(r.bottom), int16_t(r.right)};
}
HostRect32 Widen(const Rect& r) { return HostRect32{r.top, r.left, r.bottom, r.right}; }

// y counts from the region's top and the bottom is exclusive: top 10 and y 2 give the rectangle
// from 12 to 13.
HostRect32 RowOf(const HostRect32& region, int32_t y) {
  return HostRect32{region.top + y, region.left, region.top + y + 1, region.right};
}

bool IsLabMode(int16_t mode) { return mode == plugInModeLabColor || mode == plugInModeLab48; }
bool Is32BitMode(int16_t mode) { return mode == plugInModeRGB96 || mode == plugInModeGray32; }

// How one host row maps onto the stored rows of a run.
struct RowLayout {
  int32_t width;
  int32_t colours;     // colour samples per pixel
  int32_t extras;      // extra-plane samples per pixel
  // Counted in samples, not bytes: three colours and one extra plane give 4 at every depth.
  int32_t hostStride;  // samples per host pixel as delivered
  bool scaled;         // 32-bit: stored x 255
  bool lab;            // white is L at its top, a and b neutral
};

// Integer white is 255 or 32768. Neutral Lab a and b are 127 + 1 = 128 in 8 bits and 16384 in 16
// bits. The float white is already in the stored x 255 scale.
template <typename T>
T WhiteSample(const RowLayout& l, int32_t channel) {
  if constexpr (std::is_same_v<T, float>) {
    return 255.0f;
  } else {
    constexpr T top = sizeof(T) == 1 ? 255 : 32768;
    if (l.lab && channel > 0) return T(top / 2 + (sizeof(T) == 1 ? 1 : 0));
    return top;
  }
}

// Takes the host's unscaled sample; for floats a value below zero counts as transparent too.
template <typename T>
bool Transparent(T firstExtra) {
  if constexpr (std::is_same_v<T, float>)
    return firstExtra <= 0.0f;
  else
    return firstExtra == 0;
}

template <typename T>
T Stored(T hostSample, bool scaled) {
  if constexpr (std::is_same_v<T, float>)
    return scaled ? hostSample * 255.0f : hostSample;
  else
    return hostSample;
}

template <typename T>
T Returned(T storedSample, bool scaled) {
  if constexpr (std::is_same_v<T, float>)
    return scaled ? storedSample * (1.0f / 255.0f) : storedSample;
  else
    return storedSample;
}

// Compares bytes rather than values, so a NaN matches itself while 0.0 and -0.0 differ: only a
// sample that is exactly as stored counts as untouched.
template <typename T>
bool SameBits(T a, T b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// What the buffers hold for one host row: colour samples (transparent pixels as white)
// and extra planes, 32-bit samples x 255.
template <typename T>
void StoreRow(const RowLayout& l, const T* host, T* colour, T* extra) {
  for (int32_t x = 0; x < l.width; ++x) {
    const T* px = host + int64_t(x) * l.hostStride;
    T* c = colour + int64_t(x) * l.colours;
    for (int32_t i = 0; i < l.colours; ++i) c[i] = Stored(px[i], l.scaled);
    if (l.extras > 0) {
      T* e = extra + int64_t(x) * l.extras;
      for (int32_t i = 0; i < l.extras; ++i) e[i] = Stored(px[l.colours + i], l.scaled);
      // The first extra plane decides, and only the colours turn white: 8-bit RGB 10, 20, 30 with
      // extra 0 is stored as 255, 255, 255 with the extra still 0.
      if (Transparent(px[l.colours]))
        for (int32_t i = 0; i < l.colours; ++i) c[i] = WhiteSample<T>(l, i);
    }
  }
}

// One pixel's samples back into the host row. `original` is the host's own row when it
// was delivered: samples the driver left as the read stored them go back as they came.
template <typename T>
void ReturnRow(const RowLayout& l, const T* colour, const T* extra, const T* original,
               T* scratchColour, T* scratchExtra, T* out) {
  // Repeats the read's conversion on the host's own row, so the scratch rows show what the buffers
  // held before the driver ran. Both scratch rows must be as large as the filtered ones.
  if (original) StoreRow(l, original, scratchColour, scratchExtra);
  for (int32_t x = 0; x < l.width; ++x) {
    T* px = out + int64_t(x) * l.hostStride;
    const int64_t c0 = int64_t(x) * l.colours, e0 = int64_t(x) * l.extras;
    const T* orig = original ? original + int64_t(x) * l.hostStride : nullptr;
    // A transparent pixel's colour 10 was stored as 255: if the buffer still holds 255, 10 goes
    // back; if the driver made it 200, 200 goes back.
    for (int32_t i = 0; i < l.colours; ++i)
      px[i] = orig && SameBits(colour[c0 + i], scratchColour[c0 + i]) ? orig[i]
                                                                      : Returned(colour[c0 + i], l.scaled);
    // Each sample is judged by itself, so a changed colour does not stop an untouched extra sample
    // from going back exactly.
    for (int32_t i = 0; i < l.extras; ++i)
      px[l.colours + i] = orig && SameBits(extra[e0 + i], scratchExtra[e0 + i])
                              ? orig[l.colours + i]
                              : Returned(extra[e0 + i], l.scaled);
  }
}

// The argument passed to f is a zero whose type alone matters. For a width other than 1, 2 or 4, f
// is not called.
template <typename F>
void BySampleType(int32_t channelbytes, F&& f) {
  if (channelbytes == 1)
    f(uint8_t{});
  else if (channelbytes == 2)
    f(uint16_t{});
  else if (channelbytes == 4)
    f(float{});
}

// The mode is read after _MainGlueProcess has turned 32-bit grayscale into plugInModeGray32, so
// such an image counts as scaled.
RowLayout LayoutOf(const FilterRecord* host, int32_t width, int32_t hostStride) {
  return RowLayout{width,
                   gPicInfo.channels,
                   gPicInfo.extrachannels,
                   hostStride,
                   Is32BitMode(host->imageMode),
                   IsLabMode(host->imageMode)};
}

// Input and output get the same planes, because ReturnRow walks both host rows with one stride. hi
// is inclusive.
void SetPlanes(FilterRecord* host, int16_t hi) {
  host->inLoPlane = host->outLoPlane = 0;
  host->inHiPlane = host->outHiPlane = hi;
}

// A host without advanceState yields -1, which callers handle like any failed step.
OSErr Advance(FilterRecord* host) { return host->advanceState ? host->advanceState() : OSErr(-1); }

}  // namespace

bool UsesHostRect32(const FilterRecord* host) {
  return host->bigDocumentData && host->bigDocumentData->PluginUsing32BitCoordinates;
}

// Writes only the form in use and leaves the other as it was; GetHostFilterRect chooses by the
// same test, so reads and writes agree.
void SetHostRect(FilterRecord* host, HostRectKind which, const HostRect32& rect) {
  if (UsesHostRect32(host)) {
    BigDocumentStruct* big = host->bigDocumentData;
    (which == HostRectKind::In ? big->inRect32 : which == HostRectKind::Out ? big->outRect32 : big->maskRect32) =
        rect;
  } else {
    (which == HostRectKind::In ? host->inRect : which == HostRectKind::Out ? host->outRect : host->maskRect) =
        Narrow(rect);
  }
}

HostRect32 GetHostFilterRect(const FilterRecord* host) {
  return UsesHostRect32(host) ? host->bigDocumentData->filterRect32 : Widen(host->filterRect);
}

// Modes outside the cases, such as indexed colour and duotone, fall back to the channel count the
// read used.
int32_t CopyBackColourPlanes(int16_t imageMode, int32_t planes, int32_t channels) {
  switch (imageMode) {
    case plugInModeGrayScale:
    case plugInModeGray16:
    case plugInModeGray32:
      return 1;
    case plugInModeRGBColor:
    case plugInModeLabColor:
    case plugInModeRGB48:
    case plugInModeLab48:
    case plugInModeRGB96:
      return 3;
    case plugInModeCMYKColor:
    case plugInModeCMYK64:
      return 4;
    case plugInModeMultichannel:
    case plugInModeDeepMultichannel:
      return planes;
    default:
      return channels;
  }
}

HostRect32 GetFilterRegion() {
  FilterRecord* host = gPicInfo.filterrecord;
  const HostRect32 r = GetHostFilterRect(host);
  if (!host->haveMask) return r;
  // With these two empty, each step below requests a mask row and no pixels.
  SetHostRect(host, HostRectKind::In, kEmptyRect);
  SetHostRect(host, HostRectKind::Out, kEmptyRect);
  // Starts inside out, so the first selected pixel sets all four sides. If none is found it stays
  // inverted, which the caller sees as a width or height of zero or less.
  HostRect32 box{r.bottom, r.right, r.top, r.left};
  for (int32_t y = r.top; y < r.bottom; ++y) {
    SetHostRect(host, HostRectKind::Mask, HostRect32{y, r.left, y + 1, r.right});
    // A mask that cannot be read to the end drops the partial box and gives the whole filter
    // rectangle.
    if (Advance(host) != 0 || !host->maskData) {
      SetHostRect(host, HostRectKind::Mask, kEmptyRect);
      return r;
    }
    const uint8_t* mask = static_cast<const uint8_t*>(host->maskData);
    for (int32_t x = r.left; x < r.right; ++x) {
      // 127 is outside the selection, 128 inside.
      if (mask[x - r.left] <= 127) continue;
      if (y < box.top) box.top = y;
      // Bottom and right are exclusive: a lone pixel at row 5, column 7 gives top 5, left 7,
      // bottom 6, right 8.
      if (y + 1 > box.bottom) box.bottom = y + 1;
      if (x < box.left) box.left = x;
      if (x + 1 > box.right) box.right = x + 1;
    }
  }
  SetHostRect(host, HostRectKind::Mask, kEmptyRect);
  return box;
}

// On failure the buffers already created stay in place; the caller flushes the store.
OSErr ReadHostImage(const HostRect32& region) {
  FilterRecord* host = gPicInfo.filterrecord;
  PicInfo& info = gPicInfo;
  const int32_t bytes = info.channelbytes;
  const int32_t stride = info.channels + info.extrachannels;

  int32_t status = CreateBuffer("main", uint32_t(info.width), uint32_t(info.height),
                                uint32_t(info.channels * bytes), &info.imagebuffer);
  if (status != 0) return OSErr(status);
  // A handle of 0 marks an image without extra planes, and the later steps test it before touching
  // "alpha".
  info.alphabuffer = 0;
  if (info.extrachannels > 0) {
    status = CreateBuffer("alpha", uint32_t(info.width), uint32_t(info.height),
                          uint32_t(info.extrachannels * bytes), &info.alphabuffer);
    if (status != 0) return OSErr(status);
  }

  // The cast comes first so that the whole product is computed in size_t.
  const size_t colourBytes = size_t(info.width) * info.channels * bytes;
  const size_t extraBytes = size_t(info.width) * info.extrachannels * bytes;
  void* colourRow = AllocateBlock(colourBytes);
  void* extraRow = extraBytes ? AllocateBlock(extraBytes) : nullptr;
  // A null extra row is an error only when extra planes exist, since none is allocated without
  // them.
  if (!colourRow || (extraBytes && !extraRow)) {
    ReleaseBlock(colourRow);
    ReleaseBlock(extraRow);
    return kStatusNoMemory;
  }

  SetPlanes(host, int16_t(stride - 1));
  SetHostRect(host, HostRectKind::Out, kEmptyRect);
  SetHostRect(host, HostRectKind::Mask, kEmptyRect);
  const RowLayout layout = LayoutOf(host, info.width, stride);
  OSErr result = 0;
  for (int32_t y = 0; y < info.height; ++y) {
    SetHostRect(host, HostRectKind::In, RowOf(region, y));
    result = Advance(host);
    // A step that reports success but delivers no data counts as failed, so no null row is
    // converted.
    if (result == 0 && !host->inData) result = -1;
    if (result != 0) break;
    BySampleType(bytes, [&](auto sample) {
      using T = decltype(sample);
      StoreRow(layout, static_cast<const T*>(host->inData), static_cast<T*>(colourRow),
               static_cast<T*>(extraRow));
    });
    PutRow(info.imagebuffer, 0, y, int32_t(colourBytes), colourRow);
    if (info.alphabuffer) PutRow(info.alphabuffer, 0, y, int32_t(extraBytes), extraRow);
  }
  // Reached after a failed row as well, so the request is withdrawn on both ways out.
  SetHostRect(host, HostRectKind::In, kEmptyRect);
  ReleaseBlock(colourRow);
  ReleaseBlock(extraRow);
  return result;
}

OSErr _CopyBack(const HostRect32& region) {
  FilterRecord* host = gPicInfo.filterrecord;
  PicInfo& info = gPicInfo;
  const int32_t bytes = info.channelbytes;
  const int32_t n = CopyBackColourPlanes(host->imageMode, host->planes, info.channels);
  const int32_t stride = info.extrachannels > 0 ? n + info.extrachannels : n;
  // The buffers hold n colour samples per pixel; the table gives n == channels for every
  // mode the read accepts.
  const bool restore = bytes == 4 || info.extrachannels > 0;

  const size_t colourBytes = size_t(info.width) * info.channels * bytes;
  const size_t extraBytes = size_t(info.width) * info.extrachannels * bytes;
  void* rows[4] = {};
  bool haveRows = true;
  if (restore) {
    // Rows 0 and 1 take the filtered colour and extra samples; rows 2 and 3 are the scratch for
    // the read's conversion. Without extra planes, 1 and 3 stay null.
    const size_t sizes[4] = {colourBytes, extraBytes, colourBytes, extraBytes};
    for (int i = 0; i < 4; ++i) {
      if (sizes[i] == 0) continue;
      rows[i] = AllocateBlock(sizes[i]);
      haveRows = haveRows && rows[i];
    }
    // Without the rows the filtered pixels cannot be merged with the host's: say so rather
    // than hand the host its own image back as a success.
    if (!haveRows) {
      for (void* row : rows) ReleaseBlock(row);
      return kStatusNoMemory;
    }
  }
  const RowLayout layout = LayoutOf(host, info.width, stride);

  SetPlanes(host, int16_t(stride - 1));
  SetHostRect(host, HostRectKind::Mask, kEmptyRect);
  // The host's own row is requested only when there is something to restore from it.
  SetHostRect(host, HostRectKind::In, restore ? RowOf(region, 0) : kEmptyRect);
  SetHostRect(host, HostRectKind::Out, RowOf(region, 0));
  // The first row is requested before the loop, so each turn fills the row the previous step
  // delivered.
  OSErr rowStatus = Advance(host);
  for (int32_t y = 0; y < info.height; ++y) {
    if (rowStatus == 0 && host->outData) {
      // Integer samples without extra planes were stored unconverted, so the buffer row goes
      // straight into the host's memory.
      if (!restore) {
        GetRow(info.imagebuffer, 0, y, int32_t(colourBytes), host->outData);
      } else {
        GetRow(info.imagebuffer, 0, y, int32_t(colourBytes), rows[0]);
        if (info.alphabuffer) GetRow(info.alphabuffer, 0, y, int32_t(extraBytes), rows[1]);
        BySampleType(bytes, [&](auto sample) {
          using T = decltype(sample);
          // If the host gave no inData, there is nothing to compare with and every sample is
          // converted from the buffers.
          ReturnRow(layout, static_cast<const T*>(rows[0]), static_cast<const T*>(rows[1]),
                    static_cast<const T*>(host->inData), static_cast<T*>(rows[2]),
                    static_cast<T*>(rows[3]), static_cast<T*>(host->outData));
        });
      }
    }
    const bool last = y + 1 == info.height;
    SetHostRect(host, HostRectKind::In, !last && restore ? RowOf(region, y + 1) : kEmptyRect);
    SetHostRect(host, HostRectKind::Out, last ? kEmptyRect : RowOf(region, y + 1));
    // One step hands over the row just filled and brings the next; after the last row the
    // rectangles are empty, so it only hands over.
    rowStatus = Advance(host);
  }

  SetHostRect(host, HostRectKind::In, kEmptyRect);
  SetHostRect(host, HostRectKind::Out, kEmptyRect);
  SetHostRect(host, HostRectKind::Mask, kEmptyRect);
  if (Advance(host) != 0)
    ShowMessageBox("_CopyBack() AdvanceState() Error", "got some kind of error from the end");

  for (void* row : rows) ReleaseBlock(row);
  FreeBuffer(info.imagebuffer);
  FreeBuffer(info.alphabuffer);
  // Zeroed so that gPicInfo keeps no handle of a freed buffer.
  info.imagebuffer = 0;
  info.alphabuffer = 0;
  return 0;
}
