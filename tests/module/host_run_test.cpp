// Host runs driven in-process through a test host: a filter record whose advanceState
// serves rows of an in-memory document, with recorded parameters and handle callbacks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "buffers/buffer_store.h"
#include "module/host_run.h"
#include "module/host_transfer.h"
#include "quellix/quellix_side_limit.h"
#include "run/params.h"
#include "run/picinfo.h"
#include "platform/memory.h"
#include "ui/dialog_helpers.h"
#include "window/message_box.h"
#include "test_support.h"

namespace {

// The module sees a Handle only as an opaque value, so this host makes it a pointer to one of
// these. NewH allocates the block, DisposeH deletes it, and whatever is cast back from a Handle
// must have come from NewH.
struct HostHandleBlock {
  std::vector<uint8_t> bytes;
};

// One recorded parameter. The type says which value field counts: PutInt fills i and leaves d at
// 0, PutFloat fills d and leaves i at 0, so reading the wrong one gives 0.
struct DescItem {
  uint32_t key, type;
  int32_t i;
  double d;
};
// A descriptor lives in a host handle as a plain array of items.
std::vector<DescItem> ItemsOf(Handle h) {
  auto* b = reinterpret_cast<HostHandleBlock*>(h);
  // The handle stores no item count, so it comes from the byte size. An empty handle skips the
  // copy, since an empty vector's data pointer may be null and memcpy must not be given that.
  std::vector<DescItem> items(b->bytes.size() / sizeof(DescItem));
  if (!items.empty()) std::memcpy(items.data(), b->bytes.data(), items.size() * sizeof(DescItem));
  return items;
}

class TestHost;
// The host callbacks carry no context argument, so the static functions below find their host
// here. Only one TestHost can serve at a time: the constructor installs itself and the destructor
// clears the pointer, which is why the tests with several hosts create them one after another,
// each in its own scope.
TestHost* gHost = nullptr;

class TestHost {
 public:
  // Builds a complete host record around a black document of w by h pixels. Sizes and rectangles
  // are given vertical coordinate first, as the host structures have it, and both the 16-bit and
  // the 32-bit filter rectangle start out covering the whole document.
  TestHost(int w, int h, int planes, int bytes, int16_t mode, int16_t depth)
      : w_(w), h_(h), planes_(planes), bytes_(bytes) {
    src.assign(size_t(w) * h * planes * bytes, 0);
    fr = FilterRecord{};
    fr.serialNumber = 0;
    fr.hostSig = FourCC("QXts");
    fr.imageMode = mode;
    fr.depth = depth;
    fr.planes = int16_t(planes);
    fr.imageSize = fr.wholeSize = Point{int16_t(h), int16_t(w)};
    // Resolution in 16.16 fixed point, hence the shift for 72.
    fr.imageHRes = fr.imageVRes = 72 << 16;
    fr.filterRect = ::Rect{0, 0, int16_t(h), int16_t(w)};
    big.imageSize32 = big.wholeSize32 = VPoint{h, w};
    big.filterRect32 = HostRect32{0, 0, h, w};
    // Offering the 32-bit rectangles does not yet put them in force. Current() uses them only once
    // the module has set PluginUsing32BitCoordinates.
    fr.bigDocumentData = &big;
    fr.advanceState = &Advance;
    fr.abortProc = &Abort;
    fr.progressProc = &Progress;
    fr.platformData = &platform;
    handles = HandleProcs{kCurrentHandleProcsVersion, kCurrentHandleProcsCount, &NewH, &DisposeH, &SizeH,
                          &SetSizeH, &LockH, &UnlockH, nullptr, nullptr};
    fr.handleProcs = &handles;
    // Every slot counted; those the module never calls stay null.
    reads = ReadDescriptorProcs{};
    reads.readDescriptorProcsVersion = kCurrentReadDescriptorProcsVersion;
    reads.numReadDescriptorProcs = kCurrentReadDescriptorProcsCount;
    reads.openReadDescriptorProc = &OpenRead;
    reads.closeReadDescriptorProc = &CloseRead;
    reads.getKeyProc = &GetKey;
    reads.getIntegerProc = &GetInt;
    reads.getFloatProc = &GetFloat;
    writes = WriteDescriptorProcs{};
    writes.writeDescriptorProcsVersion = kCurrentWriteDescriptorProcsVersion;
    writes.numWriteDescriptorProcs = kCurrentWriteDescriptorProcsCount;
    writes.openWriteDescriptorProc = &OpenWrite;
    writes.closeWriteDescriptorProc = &CloseWrite;
    writes.putIntegerProc = &PutInt;
    writes.putFloatProc = &PutFloat;
    // Starts with no descriptor, so a run finds no recorded values unless Record() is called. The
    // initial recordInfo differs from plugInDialogOptional, which lets the tests tell whether a
    // run has written that field.
    desc = PIDescriptorParameters{kCurrentDescriptorParametersVersion, plugInDialogSilent, 2, nullptr, &writes,
                                  &reads};
    fr.descriptorParameters = &desc;
    gHost = this;
  }
  ~TestHost() {
    // The dispose has to come before gHost is cleared, because DisposeH counts down liveHandles
    // through that pointer.
    if (desc.descriptor) DisposeH(desc.descriptor);
    gHost = nullptr;
  }

  void Use16BitRects() { fr.bigDocumentData = nullptr; }
  // The 16-bit copy keeps just the low half of each side: 100000 becomes -31072. Cases with sides
  // beyond 32767 therefore make sense only while the 32-bit rectangles are offered.
  void SetFilterRect(int top, int left, int bottom, int right) {
    fr.filterRect = ::Rect{int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)};
    big.filterRect32 = HostRect32{top, left, bottom, right};
  }
  // The mask holds one byte per pixel for the whole document, in rows of w_ bytes, whatever the
  // filter rectangle is. It also limits what Commit() writes back.
  void SetMask(std::vector<uint8_t> m) {
    mask = std::move(m);
    fr.haveMask = 1;
  }
  // Plays the part of a recorded action: the items become the descriptor that the next run reads.
  // The handle counts in liveHandles, and a run that records its own parameters disposes it and
  // leaves a new one in its place.
  void Record(std::vector<DescItem> items) {
    desc.descriptor = NewH(int32_t(items.size() * sizeof(DescItem)));
    std::memcpy(reinterpret_cast<HostHandleBlock*>(desc.descriptor)->bytes.data(), items.data(),
                items.size() * sizeof(DescItem));
  }

  // Addresses one sample in an interleaved image. The index counts samples, not bytes, so T must
  // be as wide as bytes_; with 4 planes, plane 1 of pixel (4, 2) in a row of 6 is sample (2 * 6 +
  // 4) * 4 + 1 = 65.
  template <typename T>
  T& At(std::vector<uint8_t>& img, int x, int y, int p) {
    return reinterpret_cast<T*>(img.data())[(size_t(y) * w_ + x) * planes_ + p];
  }

  // Starts over from the source image, so a host can run more than once, though its counters go on
  // adding up. The odd initial result makes a run that never reports a status fail a comparison
  // with 0.
  int16_t Run() {
    dst = src;
    int16_t result = 12345;
    PluginMain(filterSelectorStart, &fr, nullptr, &result);
    return result;
  }

  std::vector<uint8_t> src, dst, mask;
  // Puts the record 4 bytes off an 8-byte boundary: packed to 4, a host's record may sit so,
  // with its pointers unaligned.
  int32_t recordShift = 0;
  // Must stay directly behind recordShift. With three 24-byte vectors before it the record lands
  // at offset 76, which is 4 past a multiple of 8; a member put in between could move it back onto
  // the boundary.
  FilterRecord fr{};
  BigDocumentStruct big{};
  PlatformData platform{};
  HandleProcs handles{};
  ReadDescriptorProcs reads{};
  WriteDescriptorProcs writes{};
  PIDescriptorParameters desc{};

  int failAtCall = 0;  // advanceState call that fails, 0 for none
  OSErr failStatus = -25;
  // The comparison in Abort() is strict, so 0 cancels at the very first poll, 2 would cancel at
  // the third, and -1 lets the run finish.
  int abortAfterPolls = -1;  // abortProc answers true once polled this often
  // Totals over the life of the host. A row is counted as delivered when its input is handed out
  // and as committed when the following advanceState call takes it back.
  int calls = 0, rowsDelivered = 0, rowsCommitted = 0, polls = 0, writesOpened = 0;
  int liveHandles = 0;

 private:
  // Picks the rectangle the module means. The 32-bit one counts only if the host offers it and the
  // module has switched it on; otherwise the 16-bit one is read, even when the other holds
  // something.
  HostRect32 Current(const ::Rect& r16, const HostRect32& r32) const {
    if (fr.bigDocumentData && big.PluginUsing32BitCoordinates) return r32;
    return HostRect32{r16.top, r16.left, r16.bottom, r16.right};
  }
  static bool Empty(const HostRect32& r) { return r.bottom <= r.top || r.right <= r.left; }
  bool Inside(const HostRect32& r) const {
    return r.top >= 0 && r.left >= 0 && r.bottom <= h_ && r.right <= w_;
  }
  // Planes lo..hi of rectangle r of img, interleaved per pixel.
  void Gather(const std::vector<uint8_t>& img, const HostRect32& r, int lo, int hi,
              std::vector<uint8_t>& out) const {
    const int n = hi - lo + 1;
    // The result is packed without row padding. Planes 0 to 2 of a 4-wide, 1-high rectangle at 1
    // byte per sample take 4 * 1 * 3 = 12 bytes, and the module has to step through them with that
    // row size.
    out.assign(size_t(r.bottom - r.top) * (r.right - r.left) * n * bytes_, 0);
    size_t k = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        for (int p = lo; p <= hi; ++p, k += bytes_)
          std::memcpy(&out[k], &img[((size_t(y) * w_ + x) * planes_ + p) * bytes_], bytes_);
  }
  // Takes back the output handed out by the previous advanceState call. It depends on outBuf_,
  // lastOut_ and the two plane numbers still being those of that call, so it has to run before
  // Serve() gathers anything new.
  void Commit() {
    size_t k = 0;
    const HostRect32& r = lastOut_;
    for (int y = r.top; y < r.bottom; ++y, ++rowsCommitted)
      for (int x = r.left; x < r.right; ++x) {
        // The same threshold the module's selection follows: 127 is outside, 128 inside, and no
        // mask selects everything. For an unselected pixel k still advances, since its samples
        // take up room in outBuf_ too.
        const bool selected = mask.empty() || mask[size_t(y) * w_ + x] > 127;
        for (int p = lastOutLo_; p <= lastOutHi_; ++p, k += bytes_)
          if (selected) std::memcpy(&dst[((size_t(y) * w_ + x) * planes_ + p) * bytes_], &outBuf_[k], bytes_);
      }
  }
  // Answers one advanceState call. The contents of the previous output buffer are committed first,
  // and only then are the new rectangles looked at and filled, so the module's last rows reach dst
  // only if it calls once more after writing them.
  OSErr Serve() {
    ++calls;
    if (!Empty(lastOut_)) Commit();
    // Cleared at once so that the same rows are not committed twice, and so that a call that fails
    // below leaves nothing pending. A scripted failure comes after the commit: the rows of the
    // call before it are already in dst.
    lastOut_ = HostRect32{0, 0, 0, 0};
    if (failAtCall && calls == failAtCall) return failStatus;
    const HostRect32 in = Current(fr.inRect, big.inRect32);
    const HostRect32 out = Current(fr.outRect, big.outRect32);
    const HostRect32 m = Current(fr.maskRect, big.maskRect32);
    // An empty rectangle must leave a null pointer, not the buffer of an earlier call, or a module
    // reading data it did not ask for would go unnoticed.
    fr.inData = fr.outData = nullptr;
    fr.maskData = nullptr;
    // All three rectangles are checked before a buffer is filled, so a request reaching outside
    // the document gets -50 and no data at all.
    for (const HostRect32* r : {&in, &out, &m})
      if (!Empty(*r) && !Inside(*r)) return -50;
    if (!Empty(in)) {
      // Input comes from src and never from dst, so what was already written back does not feed
      // into later reads.
      Gather(src, in, fr.inLoPlane, fr.inHiPlane, inBuf_);
      fr.inData = inBuf_.data();
      rowsDelivered += in.bottom - in.top;
    }
    if (!Empty(out)) {
      // The output buffer is filled with the current destination. Samples the module leaves alone
      // are thus committed with the value they had.
      Gather(dst, out, fr.outLoPlane, fr.outHiPlane, outBuf_);
      fr.outData = outBuf_.data();
      // Kept apart from the record because the module sets its next rectangles there before it
      // calls again, while Commit() still needs the old ones.
      lastOut_ = out;
      lastOutLo_ = fr.outLoPlane;
      lastOutHi_ = fr.outHiPlane;
    }
    if (!Empty(m)) {
      // A mask request on a document without a selection is refused, as there is nothing to point
      // to.
      if (mask.empty()) return -50;
      // Unlike the image buffers this is not a copy: it points into the full mask, so consecutive
      // rows are w_ bytes apart even when the rectangle is narrower.
      fr.maskData = &mask[size_t(m.top) * w_ + m.left];
    }
    return 0;
  }

  static OSErr Advance() { return gHost->Serve(); }
  static Boolean Abort() {
    ++gHost->polls;
    return gHost->abortAfterPolls >= 0 && gHost->polls > gHost->abortAfterPolls;
  }
  static void Progress(int32_t, int32_t) {}

  // Contents start as zeros. Each handle is counted, so a test can compare liveHandles with the
  // one descriptor that should remain after a run.
  static Handle NewH(int32_t size) {
    ++gHost->liveHandles;
    auto* b = new HostHandleBlock;
    b->bytes.assign(size_t(size), 0);
    return reinterpret_cast<Handle>(b);
  }
  static void DisposeH(Handle h) {
    if (!h) return;
    --gHost->liveHandles;
    delete reinterpret_cast<HostHandleBlock*>(h);
  }
  static int32_t SizeH(Handle h) { return int32_t(reinterpret_cast<HostHandleBlock*>(h)->bytes.size()); }
  static OSErr SetSizeH(Handle h, int32_t n) {
    reinterpret_cast<HostHandleBlock*>(h)->bytes.resize(size_t(n));
    return 0;
  }
  // Nothing is really locked, as a block moves only when SetSizeH resizes it. A pointer obtained
  // here may be stale after such a resize.
  static Ptr LockH(Handle h, Boolean) {
    return reinterpret_cast<Ptr>(reinterpret_cast<HostHandleBlock*>(h)->bytes.data());
  }
  static void UnlockH(Handle) {}

  // Read position in a copy of the descriptor's items. After GetKey, next is one past the item
  // just announced, so the value getters read next - 1 and must not be called before a successful
  // GetKey.
  struct Reader {
    std::vector<DescItem> items;
    size_t next = 0;
  };
  struct Writer {
    std::vector<DescItem> items;
  };
  // A null descriptor gives a null token. Otherwise the items are copied out, so the reader does
  // not depend on the handle staying alive; CloseRead frees the copy.
  static PIReadDescriptor OpenRead(PIDescriptorHandle h, DescriptorKeyID*) {
    if (!h) return nullptr;
    return reinterpret_cast<PIReadDescriptor>(new Reader{ItemsOf(h)});
  }
  static OSErr CloseRead(PIReadDescriptor t) {
    delete reinterpret_cast<Reader*>(t);
    return 0;
  }
  static Boolean GetKey(PIReadDescriptor t, DescriptorKeyID* key, DescriptorTypeID* type, int32_t* flags) {
    auto* r = reinterpret_cast<Reader*>(t);
    // A zero answer is how the module learns that the items are used up; key and type are then
    // left untouched.
    if (r->next >= r->items.size()) return 0;
    *key = r->items[r->next].key;
    *type = r->items[r->next].type;
    if (flags) *flags = 0;
    ++r->next;
    return 1;
  }
  // Returns the integer field without looking at the type. The module has to go by the type GetKey
  // gave it, since a kTypeDouble item written by PutFloat would read as 0 here.
  static OSErr GetInt(PIReadDescriptor t, int32_t* v) {
    *v = reinterpret_cast<Reader*>(t)->items[reinterpret_cast<Reader*>(t)->next - 1].i;
    return 0;
  }
  static OSErr GetFloat(PIReadDescriptor t, double* v) {
    *v = reinterpret_cast<Reader*>(t)->items[reinterpret_cast<Reader*>(t)->next - 1].d;
    return 0;
  }
  static PIWriteDescriptor OpenWrite() {
    // Counted so that a test can show that a refused, failed or cancelled run did not even begin
    // to record parameters.
    ++gHost->writesOpened;
    return reinterpret_cast<PIWriteDescriptor>(new Writer);
  }
  // Turns the collected items into a new handle and frees the writer. The handle belongs to the
  // caller from here on; once the module stores it in the descriptor field, the host's destructor
  // disposes it.
  static OSErr CloseWrite(PIWriteDescriptor t, Handle* out) {
    auto* w = reinterpret_cast<Writer*>(t);
    *out = NewH(int32_t(w->items.size() * sizeof(DescItem)));
    if (!w->items.empty())
      std::memcpy(reinterpret_cast<HostHandleBlock*>(*out)->bytes.data(), w->items.data(),
                  w->items.size() * sizeof(DescItem));
    delete w;
    return 0;
  }
  // Items are kept in the order they are put and equal keys are not merged, so a test that checks
  // the number of items also notices a key written twice.
  static OSErr PutInt(PIWriteDescriptor t, DescriptorKeyID key, int32_t v) {
    reinterpret_cast<Writer*>(t)->items.push_back({key, kTypeLong, v, 0});
    return 0;
  }
  static OSErr PutFloat(PIWriteDescriptor t, DescriptorKeyID key, const double* v) {
    reinterpret_cast<Writer*>(t)->items.push_back({key, kTypeDouble, 0, *v});
    return 0;
  }

  int w_, h_, planes_, bytes_;
  // These live as long as the host because inData and outData point into them between calls. The
  // module writes its pixels straight into outBuf_, where Commit() picks them up.
  std::vector<uint8_t> inBuf_, outBuf_;
  HostRect32 lastOut_{0, 0, 0, 0};
  int lastOutLo_ = 0, lastOutHi_ = 0;
};


// Every run gets its own temporary folder (the preferences file lives there), fresh
// preferences in memory, and captured messages.
class HostRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.emplace("quellix-host-run");
    ASSERT_TRUE(folder_->made());
    dir_ = folder_->path();
    // Preferences are global to the process. Without clearing them a test would start from the
    // values its predecessor left in memory.
    ClearPreferences();
    SetMessageBoxSink([this](const std::string& c, const std::string& t) { messages.push_back(c + ": " + t); });
    // Counted last, so that what the setup itself allocated is not taken for a leak of the run.
    blocksBefore_ = LiveBlocks();
  }
  void TearDown() override {
    // The sink captures this fixture, so it is removed before the fixture goes away.
    SetMessageBoxSink({});
    FlushBuffers();
    EXPECT_EQ(LiveBufferCount(), 0);
    // Loaded preferences hold counted blocks of their own. They have to go before the count is
    // compared with the one from SetUp, or any test that loaded them would seem to leak.
    ClearPreferences();
    EXPECT_EQ(LiveBlocks(), blocksBefore_);
    folder_.reset();
  }
  std::filesystem::path PrefsFile() const { return dir_ / "Plug-In Preferences.xyz"; }

  std::vector<std::string> messages;
  std::filesystem::path dir_;

 private:
  // Optional so that the folder is made in SetUp, where a failure can be asserted, and let go at a
  // fixed point at the end of TearDown.
  std::optional<PrivateTempFolder> folder_;
  long blocksBefore_ = 0;
};

// Copies the items out, so the result may be used after the host and its descriptor are gone. No
// descriptor and an empty one both give an empty list.
std::vector<DescItem> Recorded(const TestHost& host) {
  return host.desc.descriptor ? ItemsOf(host.desc.descriptor) : std::vector<DescItem>{};
}

TEST(ImageModeTable, ChannelsAndBitsPerMode) {
  struct Case {
    int16_t mode, depth, planes;
    ImageModeInfo want;
  };
  // Three kinds of rule show up here. Modes with a fixed colour count ignore further planes (RGB
  // with 4 planes has 3 channels), multichannel and duotone modes take every plane as a channel,
  // and grayscale takes its bits from the depth, 8 or 32. Mode numbers that are not in the table
  // give zeros.
  const Case cases[] = {
      {plugInModeGrayScale, 8, 1, {1, 8}},        {plugInModeGrayScale, 32, 1, {1, 32}},
      {plugInModeRGBColor, 8, 4, {3, 8}},         {plugInModeCMYKColor, 8, 4, {4, 8}},
      {plugInModeMultichannel, 8, 5, {5, 8}},     {plugInModeDuotone, 8, 2, {2, 8}},
      {plugInModeLabColor, 8, 3, {3, 8}},         {plugInModeGray16, 16, 1, {1, 16}},
      {plugInModeCMYK64, 16, 4, {4, 16}},         {plugInModeDeepMultichannel, 16, 7, {7, 16}},
      {plugInModeRGB96, 32, 3, {3, 32}},          {plugInModeGray32, 32, 1, {1, 32}},
      {plugInModeBitmap, 1, 1, {1, 1}},           {18, 8, 1, {0, 0}},
      {-1, 8, 1, {0, 0}},
  };
  for (const Case& c : cases) {
    const ImageModeInfo got = LookupImageMode(c.mode, c.depth, c.planes);
    EXPECT_EQ(got.channels, c.want.channels) << "mode " << c.mode;
    EXPECT_EQ(got.bits, c.want.bits) << "mode " << c.mode;
  }
}

// Awkward floats: values whose x 255 / x 1/255 round trip is not exact, a denormal, values
// beyond 1, negatives, a NaN and infinity.
std::vector<float> AwkwardFloats(size_t n) {
  std::vector<float> v = {0.0f, 1.0f, 0.1f, 0.3f, 0.7f, 1e-40f, 3.75f, -0.5f, -0.0f,
                          std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          1e37f};
  // The rest are walked through as bit patterns between 0.125 and 1.0, which gives mantissas with
  // no regular form. When a step passes the pattern of 1.0, taking off three exponent steps
  // divides the value by 8 and brings it back into that range.
  uint32_t bits = 0x3e000001u;
  while (v.size() < n) {
    float f;
    std::memcpy(&f, &bits, 4);
    v.push_back(f);
    bits += 0x9e3779u;
    if (bits > 0x3f800000u) bits -= 0x01800000u;
  }
  return v;
}

TEST_F(HostRunTest, Gray32ArrivesAsGrayscaleAndComesBackBitForBit) {
  TestHost host(37, 5, 1, 4, plugInModeGrayScale, 32);
  const std::vector<float> values = AwkwardFloats(37 * 5);
  std::memcpy(host.src.data(), values.data(), host.src.size());
  EXPECT_EQ(host.Run(), 0);
  // A host may call a 32-bit gray image plain grayscale. The run settles this by rewriting the
  // mode in the host's record, so the field is changed after the call.
  EXPECT_EQ(host.fr.imageMode, plugInModeGray32);
  EXPECT_EQ(gPicInfo.channels, 1);
  EXPECT_EQ(gPicInfo.channelbytes, 4);
  EXPECT_EQ(host.rowsCommitted, 5);
  // Compared as bytes, since a NaN is unequal to itself as a float and -0.0 would pass for 0.0.
  EXPECT_EQ(std::memcmp(host.dst.data(), host.src.data(), host.src.size()), 0);
  EXPECT_TRUE(messages.empty());
}

TEST_F(HostRunTest, Float32IsStoredTimes255) {
  TestHost host(4, 1, 4, 4, plugInModeRGB96, 32);  // RGB + one extra plane
  const float px[16] = {1.0f, 0.5f, 0.0f, 1.0f, 0.2f, 0.2f, 0.2f, 0.0f,
                        0.1f, 0.3f, 0.7f, 0.25f, 2.0f, 1.0f, 0.0f, -1.0f};
  std::memcpy(host.src.data(), px, sizeof px);
  // ReadHostImage and _CopyBack are called directly here, without PluginMain. The test therefore
  // does by hand what Run() and the module's start would do: copy the destination, link the
  // record, switch on the 32-bit rectangles and fill in the picture's layout.
  host.dst = host.src;
  gPicInfo.filterrecord = &host.fr;
  host.big.PluginUsing32BitCoordinates = 1;
  gPicInfo.width = 4;
  gPicInfo.height = 1;
  gPicInfo.channels = 3;
  gPicInfo.extrachannels = 1;
  gPicInfo.channelbytes = 4;
  ResetBufferStore();
  ASSERT_EQ(ReadHostImage(HostRect32{0, 0, 1, 4}), 0);
  const auto* main = reinterpret_cast<const float*>(BufferRecordOf(gPicInfo.imagebuffer).data);
  const auto* alpha = reinterpret_cast<const float*>(BufferRecordOf(gPicInfo.alphabuffer).data);
  // The colour buffer holds three floats per pixel and the alpha buffer one. Pixel 0 is 1.0, 0.5,
  // 0.0 with alpha 1.0, so 0.5 arrives as 127.5; the pixels with alpha 0 and -1, at main[3] and
  // main[9], arrive as white.
  EXPECT_EQ(main[0], 255.0f);
  EXPECT_EQ(main[1], 127.5f);
  EXPECT_EQ(alpha[0], 255.0f);
  for (int i = 3; i < 6; ++i) EXPECT_EQ(main[i], 255.0f) << "transparent pixel stored white";
  for (int i = 9; i < 12; ++i) EXPECT_EQ(main[i], 255.0f) << "alpha below 0 counts as transparent";
  EXPECT_EQ(alpha[3], -255.0f);
  _CopyBack(HostRect32{0, 0, 1, 4});
  // Two things could spoil this: pixels 1 and 3 were stored as white, and values such as 0.1 need
  // not survive the way to 255 and back. The unchanged pixels must nevertheless return with
  // exactly the host's bits.
  EXPECT_EQ(std::memcmp(host.dst.data(), host.src.data(), host.src.size()), 0);
  // The copy back also releases both buffers and zeroes their numbers, so it can be done only once
  // per read.
  EXPECT_EQ(gPicInfo.imagebuffer, 0);
  EXPECT_EQ(gPicInfo.alphabuffer, 0);
}

// Extra planes after the colour: transparent pixels reach the driver white, but a read and
// write-back with nothing changed in between returns every plane as the host sent it.
TEST_F(HostRunTest, AlphaTransparentStoredWhiteAndPlanesReturned) {
  struct Case {
    int16_t mode;
    int planes, bytes, channels;
    uint32_t white[3];
  };
  // White depends on the mode: 255 in 8 bits, 32768 in the host's 16-bit range, and for Lab full
  // lightness with both colour axes at their neutral 128. Only the first c.channels entries are
  // looked at.
  const Case cases[] = {
      {plugInModeRGBColor, 4, 1, 3, {255, 255, 255}},
      {plugInModeRGB48, 5, 2, 3, {32768, 32768, 32768}},
      {plugInModeGray16, 2, 2, 1, {32768, 0, 0}},
      {plugInModeLabColor, 4, 1, 3, {255, 128, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TestHost host(6, 3, c.planes, c.bytes, c.mode, int16_t(c.bytes * 8));
    for (size_t i = 0; i < host.src.size(); ++i) host.src[i] = uint8_t(i * 37 + 11);
    // Host samples of 16 bits run from 0 to 32768 inclusive, so the pattern is folded into that
    // range.
    if (c.bytes == 2)
      for (size_t i = 0; i < host.src.size() / 2; ++i) reinterpret_cast<uint16_t*>(host.src.data())[i] %= 32769;
    auto setAlpha = [&](int x, int y, uint32_t v) {
      if (c.bytes == 1) host.At<uint8_t>(host.src, x, y, c.channels) = uint8_t(v);
      else host.At<uint16_t>(host.src, x, y, c.channels) = uint16_t(v);
    };
    // The two neighbours mark the boundary: alpha 0 is transparent and stored white, while alpha
    // 1, the smallest value above it, keeps its colour.
    setAlpha(2, 1, 0);
    setAlpha(3, 1, 1);
    host.dst = host.src;
    gPicInfo.filterrecord = &host.fr;
    gPicInfo.width = 6;
    gPicInfo.height = 3;
    gPicInfo.channels = c.channels;
    gPicInfo.extrachannels = c.planes - c.channels;
    gPicInfo.channelbytes = c.bytes;
    ResetBufferStore();
    ASSERT_EQ(ReadHostImage(HostRect32{0, 0, 3, 6}), 0);
    const BufferRecord& main = BufferRecordOf(gPicInfo.imagebuffer);
    const BufferRecord& alpha = BufferRecordOf(gPicInfo.alphabuffer);
    // The alpha buffer takes all extra planes together, not just the first. RGB48 with 5 planes
    // has two extra ones of 2 bytes, so 4 bytes per pixel.
    ASSERT_EQ(alpha.bytesPerPixel, uint32_t((c.planes - c.channels) * c.bytes));
    auto stored = [&](int x, int y, int ch) -> uint32_t {
      const size_t i = (size_t(y) * 6 + x) * c.channels + ch;
      return c.bytes == 1 ? main.data[i] : reinterpret_cast<const uint16_t*>(main.data)[i];
    };
    for (int ch = 0; ch < c.channels; ++ch) {
      EXPECT_EQ(stored(2, 1, ch), c.white[ch]);
      const uint32_t orig = c.bytes == 1 ? host.At<uint8_t>(host.src, 3, 1, ch) : host.At<uint16_t>(host.src, 3, 1, ch);
      EXPECT_EQ(stored(3, 1, ch), orig) << "alpha 1 is not transparent";
    }
    _CopyBack(HostRect32{0, 0, 3, 6});
    EXPECT_EQ(host.dst, host.src);
  }
}

TEST_F(HostRunTest, CopyBackWithoutRowMemoryWritesNothingAndSaysSo) {
  TestHost host(6, 3, 4, 1, plugInModeRGBColor, 8);
  for (size_t i = 0; i < host.src.size(); ++i) host.src[i] = uint8_t(i * 37 + 11);
  host.dst = host.src;
  gPicInfo.filterrecord = &host.fr;
  gPicInfo.width = 6;
  gPicInfo.height = 3;
  gPicInfo.channels = 3;
  gPicInfo.extrachannels = 1;
  gPicInfo.channelbytes = 1;
  ResetBufferStore();
  ASSERT_EQ(ReadHostImage(HostRect32{0, 0, 3, 6}), 0);
  BufferRecord& main = BufferRecordOf(gPicInfo.imagebuffer);
  std::memset(main.data, 200, size_t(main.width) * main.height * main.bytesPerPixel);  // "filtered"
  const long blocks = LiveBlocks();
  // Counts from here, so the second allocation inside _CopyBack fails after the first has
  // succeeded. That also checks that the first one is given back; 0 switches the failure off
  // again.
  FailNthAllocation(2);
  EXPECT_EQ(_CopyBack(HostRect32{0, 0, 3, 6}), -108);
  FailNthAllocation(0);
  EXPECT_EQ(host.dst, host.src);
  EXPECT_EQ(LiveBlocks(), blocks);
  // The failed attempt must have kept the filtered buffers, because this second call writes them
  // without a new read. The sample checked below was 65 * 37 + 11, that is 112 modulo 256, in the
  // source, so 200 can only come from the buffer.
  EXPECT_EQ(_CopyBack(HostRect32{0, 0, 3, 6}), 0);
  EXPECT_EQ(host.At<uint8_t>(host.dst, 4, 2, 1), 200);
  FlushBuffers();
}

TEST_F(HostRunTest, RgbWithAlphaRunKeepsExtraPlanes) {
  TestHost host(40, 30, 4, 1, plugInModeRGBColor, 8);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      // Neighbouring samples alternate between 128 and 228, a pattern as fine as the grid allows.
      // The extra plane rises from 0 to 234 across a row, so column 0 is fully transparent and the
      // others are not.
      for (int p = 0; p < 3; ++p) host.At<uint8_t>(host.src, x, y, p) = uint8_t(128 + 100 * ((x + y + p) % 2));
      host.At<uint8_t>(host.src, x, y, 3) = uint8_t(x * 6);
    }
  EXPECT_EQ(host.Run(), 0);
  EXPECT_EQ(gPicInfo.channels, 3);
  EXPECT_EQ(gPicInfo.extrachannels, 1);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(host.At<uint8_t>(host.dst, x, y, 3), x * 6);
}

TEST_F(HostRunTest, MultichannelAndDuotoneChannelsArePlanes) {
  struct Case {
    int16_t mode;
    int planes, bytes;
  };
  // Two 8-bit planes have the size of one 16-bit sample, six that of three.
  for (const Case& c : {Case{plugInModeMultichannel, 5, 1}, Case{plugInModeDuotone, 2, 1},
                        Case{plugInModeMultichannel, 6, 1}, Case{plugInModeDeepMultichannel, 2, 2},
                        Case{plugInModeDeepMultichannel, 4, 2}, Case{plugInModeCMYK64, 4, 2},
                        Case{plugInModeCMYKColor, 4, 1}}) {
    SCOPED_TRACE(c.mode);
    TestHost host(9, 4, c.planes, c.bytes, c.mode, int16_t(8 * c.bytes));
    for (size_t i = 0; i < host.src.size(); ++i) host.src[i] = uint8_t(i * 7);
    if (c.bytes == 2)
      for (size_t i = 0; i < host.src.size() / 2; ++i) reinterpret_cast<uint16_t*>(host.src.data())[i] %= 32769;
    EXPECT_EQ(host.Run(), 0);
    // In contrast to RGB with a fourth plane, no plane here is treated as alpha, so none of them
    // can make a pixel transparent.
    EXPECT_EQ(gPicInfo.channels, c.planes);
    EXPECT_EQ(gPicInfo.extrachannels, 0);
    // Not one or three channels: the driver is not run and the planes come back as they were.
    EXPECT_EQ(host.dst, host.src);
  }
}

TEST_F(HostRunTest, SelectionBoundingBox) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, uint8_t>> marks;  // pixel index in the 8 x 6 mask, value
    HostRect32 want;                             // top, left, bottom, right
  };
  // Marks are row * 8 + column, and the expected sides are half open: index 47 is row 5, column 7,
  // and gives bottom 6 and right 8. With nothing selected the result is inverted, top and left at
  // the document's size and bottom and right at 0, which reads as empty.
  const Case cases[] = {
      {"128 counts", {{2 * 8 + 5, 128}}, {2, 5, 3, 6}},
      {"127 does not", {{2 * 8 + 5, 127}, {4 * 8 + 1, 200}}, {4, 1, 5, 2}},
      {"corners", {{0, 255}, {47, 255}}, {0, 0, 6, 8}},
      {"all at most 127", {{10, 127}, {20, 1}}, {6, 8, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestHost host(8, 6, 1, 1, plugInModeGrayScale, 8);
    std::vector<uint8_t> mask(48, 0);
    for (auto [i, v] : c.marks) mask[i] = v;
    host.SetMask(mask);
    gPicInfo.filterrecord = &host.fr;
    const HostRect32 r = GetFilterRegion();
    EXPECT_EQ(r.top, c.want.top);
    EXPECT_EQ(r.left, c.want.left);
    EXPECT_EQ(r.bottom, c.want.bottom);
    EXPECT_EQ(r.right, c.want.right);
  }
}

TEST_F(HostRunTest, SelectionInsideFilterRectUsesItsColumns) {
  TestHost host(10, 10, 1, 1, plugInModeGrayScale, 8);
  std::vector<uint8_t> mask(100, 0);
  mask[7 * 10 + 6] = 255;
  mask[1 * 10 + 1] = 255;  // outside the filter rectangle
  host.SetMask(mask);
  // Only the mark at row 7, column 6 lies inside this rectangle. The expected result is in
  // document coordinates, not relative to the rectangle's corner at (3, 4).
  host.SetFilterRect(3, 4, 9, 10);
  host.big.PluginUsing32BitCoordinates = 1;
  gPicInfo.filterrecord = &host.fr;
  const HostRect32 r = GetFilterRegion();
  EXPECT_EQ(r.top, 7);
  EXPECT_EQ(r.left, 6);
  EXPECT_EQ(r.bottom, 8);
  EXPECT_EQ(r.right, 7);
}

TEST_F(HostRunTest, SinglePixelSelectionRunsOneByOne) {
  TestHost host(12, 9, 3, 1, plugInModeRGBColor, 8);
  for (size_t i = 0; i < host.src.size(); ++i) host.src[i] = uint8_t(i);
  // Every other pixel sits just below the threshold, so taking 127 as selected would widen the
  // region to the whole document.
  std::vector<uint8_t> mask(12 * 9, 127);
  mask[4 * 12 + 7] = 128;
  host.SetMask(mask);
  EXPECT_EQ(host.Run(), 0);
  EXPECT_EQ(gPicInfo.width, 1);
  EXPECT_EQ(gPicInfo.height, 1);
  EXPECT_EQ(host.rowsDelivered, 1);
  EXPECT_EQ(host.rowsCommitted, 1);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) {
      if (x == 7 && y == 4) continue;
      for (int p = 0; p < 3; ++p) ASSERT_EQ(host.At<uint8_t>(host.dst, x, y, p), host.At<uint8_t>(host.src, x, y, p));
    }
}

TEST_F(HostRunTest, EmptySelectionChangesNothing) {
  TestHost host(16, 16, 1, 2, plugInModeGray16, 16);
  for (size_t i = 0; i < host.src.size(); ++i) host.src[i] = uint8_t(i * 3);
  host.SetMask(std::vector<uint8_t>(256, 127));
  host.Record({{kKeyAcceptance, kTypeLong, 40, 0}});
  // An empty selection is a success and not a cancel, but the run stops before it reads a row,
  // records parameters or saves preferences.
  EXPECT_EQ(host.Run(), 0);
  EXPECT_EQ(host.rowsDelivered, 0);
  EXPECT_EQ(host.rowsCommitted, 0);
  EXPECT_EQ(host.writesOpened, 0);
  EXPECT_EQ(host.dst, host.src);
  EXPECT_FALSE(std::filesystem::exists(PrefsFile()));
}

TEST_F(HostRunTest, AdvanceStateFailingMidReadEndsTheRun) {
  TestHost host(20, 10, 3, 2, plugInModeRGB48, 16);
  for (size_t i = 0; i < host.src.size(); ++i) host.src[i] = uint8_t(i % 97);
  host.failAtCall = 4;
  host.failStatus = -25;
  EXPECT_EQ(host.Run(), -25);
  EXPECT_EQ(host.rowsCommitted, 0);
  // The fourth call is also the last one: after a failure the module neither retries nor asks for
  // anything further, and the host's own status comes back unchanged as the result.
  EXPECT_EQ(host.calls, 4);
  EXPECT_EQ(host.writesOpened, 0);
  EXPECT_EQ(host.dst, host.src);
}

TEST_F(HostRunTest, FailingFinalAdvanceIsReportedAndTheRunGoesOn) {
  TestHost host(8, 6, 1, 2, plugInModeGray16, 16);
  for (size_t i = 0; i < host.src.size() / 2; ++i) reinterpret_cast<uint16_t*>(host.src.data())[i] = uint16_t(i * 500);
  host.At<uint16_t>(host.src, 7, 5, 0) = 32768;
  // That makes call 14. By then the filtered rows are in dst, since Serve() commits the pending
  // row before it fails, so the run only shows a message, returns 0 and still records its
  // parameters.
  host.failAtCall = 6 + 1 + 6 + 1;  // the read's rows, then the write-back's first, rows and final call
  EXPECT_EQ(host.Run(), 0);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "_CopyBack() AdvanceState() Error: got some kind of error from the end");
  EXPECT_EQ(host.writesOpened, 1);
}

// Byte ranges of a structure, by field.
struct ByteRange {
  size_t offset, size;
};
// Names a field as a byte range so that the checks below can work on raw memory, padding between
// the fields included.
#define QX_RANGE(type, field) ByteRange{offsetof(type, field), sizeof(type::field)}

bool Within(size_t i, const std::vector<ByteRange>& ranges) {
  for (const ByteRange& r : ranges)
    if (i >= r.offset && i < r.offset + r.size) return true;
  return false;
}
// Every byte outside `keep` gets a value of its own, which the run must leave there.
template <typename T>
void FillOutside(T& object, const std::vector<ByteRange>& keep) {
  auto* bytes = reinterpret_cast<uint8_t*>(&object);
  // The value depends on the position, so moved or swapped bytes show up as well as overwritten
  // ones. Fields the run needs must be listed in keep, or they would be replaced by the pattern.
  for (size_t i = 0; i < sizeof(T); ++i)
    if (!Within(i, keep)) bytes[i] = uint8_t(0xa5 ^ (i * 7));
}
// The first byte outside `written` that differs, or -1.
template <typename T>
long FirstChangedOutside(const T& before, const T& after, const std::vector<ByteRange>& written) {
  const auto* a = reinterpret_cast<const uint8_t*>(&before);
  const auto* b = reinterpret_cast<const uint8_t*>(&after);
  for (size_t i = 0; i < sizeof(T); ++i)
    if (!Within(i, written) && a[i] != b[i]) return long(i);
  return -1;
}

// A real host's record is full of fields this module has no use for (and of padding): a run
// reads only its own fields and writes only the rectangles, the plane ranges and the
// descriptor's, so every other byte of the record and of the tables it points to stays.
TEST_F(HostRunTest, FieldsTheModuleDoesNotUseAreLeftAsTheHostSetThem) {
  // What the module reads, as the test host set it; the rest of the record gets a pattern.
  const std::vector<ByteRange> read = {
      QX_RANGE(FilterRecord, imageMode),    QX_RANGE(FilterRecord, depth),
      QX_RANGE(FilterRecord, planes),       QX_RANGE(FilterRecord, filterRect),
      QX_RANGE(FilterRecord, haveMask),     QX_RANGE(FilterRecord, advanceState),
      QX_RANGE(FilterRecord, progressProc), QX_RANGE(FilterRecord, abortProc),
      QX_RANGE(FilterRecord, platformData), QX_RANGE(FilterRecord, handleProcs),
      QX_RANGE(FilterRecord, descriptorParameters), QX_RANGE(FilterRecord, bigDocumentData)};
  // What the module writes, and what advanceState hands over.
  const std::vector<ByteRange> written = {
      QX_RANGE(FilterRecord, inRect),     QX_RANGE(FilterRecord, outRect),
      QX_RANGE(FilterRecord, maskRect),   QX_RANGE(FilterRecord, inLoPlane),
      QX_RANGE(FilterRecord, inHiPlane),  QX_RANGE(FilterRecord, outLoPlane),
      QX_RANGE(FilterRecord, outHiPlane), QX_RANGE(FilterRecord, inData),
      QX_RANGE(FilterRecord, outData),    QX_RANGE(FilterRecord, maskData)};
  // Only the filter rectangle is spared. The rectangles the module writes and its 32-bit switch
  // start out as the pattern, so the run has to set them itself before it relies on them.
  const std::vector<ByteRange> bigKept = {QX_RANGE(BigDocumentStruct, filterRect32)};
  const std::vector<ByteRange> bigWritten = {
      QX_RANGE(BigDocumentStruct, PluginUsing32BitCoordinates), QX_RANGE(BigDocumentStruct, inRect32),
      QX_RANGE(BigDocumentStruct, outRect32), QX_RANGE(BigDocumentStruct, maskRect32)};
  const std::vector<ByteRange> descWritten = {QX_RANGE(PIDescriptorParameters, recordInfo),
                                              QX_RANGE(PIDescriptorParameters, descriptor)};
  std::vector<ByteRange> keep = read;
  keep.insert(keep.end(), written.begin(), written.end());

  struct Case {
    bool big, selection;
  };
  for (const Case c : {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
    SCOPED_TRACE(testing::Message() << "32-bit rectangles " << c.big << ", selection " << c.selection);
    TestHost host(24, 16, 4, 1, plugInModeRGBColor, 8);
    for (size_t i = 0; i < host.src.size(); ++i) host.src[i] = uint8_t(i * 29 + 3);
    if (!c.big) host.Use16BitRects();
    if (c.selection) {
      std::vector<uint8_t> mask(24 * 16, 0);
      for (int y = 3; y < 12; ++y)
        for (int x = 5; x < 20; ++x) mask[size_t(y) * 24 + x] = 255;
      host.SetMask(mask);
    }
    host.Record({{kKeyAcceptance, kTypeLong, 40, 0}});
    // Mask, descriptor and rectangle choice are set up before this, as they go into fields that
    // are kept. The snapshots are taken after it, so they include the pattern.
    FillOutside(host.fr, keep);
    FillOutside(host.big, bigKept);
    host.platform.hwnd = 0;
    const FilterRecord record = host.fr;
    const BigDocumentStruct big = host.big;
    const PIDescriptorParameters desc = host.desc;
    const HandleProcs handles = host.handles;
    const ReadDescriptorProcs reads = host.reads;
    const WriteDescriptorProcs writes = host.writes;

    // Confirms that recordShift still does its work; on an aligned record this test would say
    // nothing about unaligned pointers.
    ASSERT_EQ(reinterpret_cast<uintptr_t>(&host.fr) % 8, 4u);
    ASSERT_EQ(host.Run(), 0);
    // The selection covers rows 3 to 11, which is 9 rows, and without one all 16 rows are written.
    EXPECT_EQ(host.rowsCommitted, c.selection ? 9 : 16);
    EXPECT_EQ(FirstChangedOutside(record, host.fr, written), -1);
    EXPECT_EQ(FirstChangedOutside(big, host.big, bigWritten), -1);
    EXPECT_EQ(FirstChangedOutside(desc, host.desc, descWritten), -1);
    EXPECT_EQ(FirstChangedOutside(handles, host.handles, {}), -1);
    EXPECT_EQ(FirstChangedOutside(reads, host.reads, {}), -1);
    EXPECT_EQ(FirstChangedOutside(writes, host.writes, {}), -1);
    EXPECT_EQ(host.desc.recordInfo, plugInDialogOptional);
    // When the host offers no 32-bit structure the module must not touch the one lying there, so
    // the switch still holds its pattern.
    EXPECT_EQ(host.big.PluginUsing32BitCoordinates, c.big ? 1 : int32_t(big.PluginUsing32BitCoordinates));
  }
}
#undef QX_RANGE

TEST_F(HostRunTest, ContinueEmptiesTheRequestedRectangles) {
  for (bool big : {true, false}) {
    SCOPED_TRACE(big);
    TestHost host(4, 4, 1, 1, plugInModeGrayScale, 8);
    if (!big) host.Use16BitRects();
    host.fr.inRect = host.fr.outRect = host.fr.maskRect = ::Rect{0, 0, 1, 4};
    host.big.inRect32 = host.big.outRect32 = host.big.maskRect32 = HostRect32{0, 0, 1, 4};
    int16_t result = 777;
    PluginMain(filterSelectorContinue, &host.fr, nullptr, &result);
    // This selector does not report a status: the caller's result stays as it was, and only the
    // rectangles are emptied, in whichever form is in force.
    EXPECT_EQ(result, 777);
    if (big) {
      EXPECT_EQ(host.big.PluginUsing32BitCoordinates, 1);
      for (const HostRect32* r : {&host.big.inRect32, &host.big.outRect32, &host.big.maskRect32})
        EXPECT_TRUE(r->top == 0 && r->left == 0 && r->bottom == 0 && r->right == 0);
    } else {
      for (const ::Rect* r : {&host.fr.inRect, &host.fr.outRect, &host.fr.maskRect})
        EXPECT_TRUE(r->top == 0 && r->left == 0 && r->bottom == 0 && r->right == 0);
    }
    // The remaining selectors, and an unknown one, do no work: the result is left alone and no row
    // is requested.
    for (int sel : std::initializer_list<int>{filterSelectorAbout, filterSelectorParameters, filterSelectorPrepare,
                    filterSelectorFinish, 9}) {
      PluginMain(int16_t(sel), &host.fr, nullptr, &result);
      EXPECT_EQ(result, 777);
      EXPECT_EQ(host.calls, 0);
    }
  }
}

TEST_F(HostRunTest, AboutLeavesCoordinatesAlone) {
  TestHost host(4, 4, 1, 1, plugInModeGrayScale, 8);
  int16_t result = 5;
  PluginMain(filterSelectorAbout, &host.fr, nullptr, &result);
  EXPECT_EQ(host.big.PluginUsing32BitCoordinates, 0);
  EXPECT_EQ(result, 5);
}

TEST_F(HostRunTest, SixteenBitRectanglesWithoutBigDocument) {
  TestHost host(30, 20, 1, 1, plugInModeGrayScale, 8);
  host.Use16BitRects();
  for (size_t i = 0; i < host.src.size(); ++i) host.src[i] = uint8_t(100 + i % 50);
  std::vector<uint8_t> mask(600, 0);
  for (int y = 5; y < 15; ++y)
    for (int x = 3; x < 25; ++x) mask[y * 30 + x] = 255;
  host.SetMask(mask);
  EXPECT_EQ(host.Run(), 0);
  // The mask marks columns 3 to 24 and rows 5 to 14, hence 22 by 10. The coordinates go through
  // the 16-bit rectangles throughout, since bigDocumentData is null.
  EXPECT_EQ(gPicInfo.width, 22);
  EXPECT_EQ(gPicInfo.height, 10);
  EXPECT_EQ(host.rowsDelivered, 10);
  EXPECT_EQ(host.rowsCommitted, 10);
}

// Seeding: the first run after loading records the defaults it filtered with; a later run
// starts from the values in memory, not from the file read later.
TEST_F(HostRunTest, ParameterSeedingFirstAndSecondRun) {
  auto findItem = [](const std::vector<DescItem>& items, uint32_t key) {
    for (const DescItem& d : items)
      if (d.key == key) return d;
    // A missing key yields -1 in both fields, which matches none of the expected values, so a
    // parameter that was not recorded fails its check.
    return DescItem{0, 0, -1, -1};
  };
  {
    TestHost host(16, 16, 1, 1, plugInModeGrayScale, 8);
    EXPECT_EQ(host.Run(), 0);
    const auto items = Recorded(host);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(findItem(items, kKeyAcceptance).i, 60);
    EXPECT_EQ(findItem(items, kKeyNotchRadius).d, 6.0);
    EXPECT_EQ(findItem(items, kKeyProtection).d, 8.0);
    EXPECT_EQ(host.desc.recordInfo, plugInDialogOptional);
    EXPECT_EQ(host.liveHandles, 1);  // the new descriptor, which the host now owns
  }
  ASSERT_TRUE(std::filesystem::exists(PrefsFile()));
  // As if the dialog had been accepted with 42, 5, 10; the file says 77, 3, 20.
  SetPrefFloat(kPrefLastAcceptance, 77.9f);
  SetPrefFloat(kPrefLastNotchRadius, 3.0f);
  SetPrefFloat(kPrefLastProtectRadius, 20.0f);
  ASSERT_EQ(SavePreferences(), 0);
  // Now memory and file disagree, which shows where the seed comes from. The run records
  // acceptance as a whole number with the fraction cut off: 42.7 gives 42, where rounding would
  // give 43.
  SetPrefFloat(kPrefLastAcceptance, 42.7f);
  SetPrefFloat(kPrefLastNotchRadius, 5.0f);
  SetPrefFloat(kPrefLastProtectRadius, 10.0f);
  {
    TestHost host(16, 16, 1, 1, plugInModeGrayScale, 8);
    EXPECT_EQ(host.Run(), 0);
    const auto items = Recorded(host);
    EXPECT_EQ(findItem(items, kKeyAcceptance).i, 42);
    EXPECT_EQ(findItem(items, kKeyNotchRadius).d, 5.0);
    EXPECT_EQ(findItem(items, kKeyProtection).d, 10.0);
    // The file is read during the run, after the seed has been taken, and replaces the values in
    // memory. The next block therefore starts from 77.9, 3 and 20.
    EXPECT_EQ(GetPrefFloat(kPrefLastAcceptance), 77.9f);
  }
  {
    // Recorded values override the seed and are consumed with the host's dispose.
    TestHost host(16, 16, 1, 1, plugInModeGrayScale, 8);
    // The notch radius is left out on purpose: what the descriptor lacks falls back to the seed,
    // so 3.0 from the file is expected below.
    host.Record({{kKeyAcceptance, kTypeLong, 15, 0}, {kKeyProtection, kTypeDouble, 0, 128.0}});
    EXPECT_EQ(host.Run(), 0);
    const auto items = Recorded(host);
    EXPECT_EQ(findItem(items, kKeyAcceptance).i, 15);
    EXPECT_EQ(findItem(items, kKeyNotchRadius).d, 3.0);
    EXPECT_EQ(findItem(items, kKeyProtection).d, 128.0);
    EXPECT_EQ(host.liveHandles, 1);
  }
}

// A recorded action replays what it recorded, whatever the replaying session last accepted:
// a default run recorded as zeros replays as acceptance 0 and changes nothing.
TEST_F(HostRunTest, ReplayingADefaultRunsDescriptorRepeatsItsPixels) {
  // A fine dot screen over a slow ramp: the defaults take the screen out.
  auto screen = [](TestHost& host) {
    // Tiles of 3 by 3 pixels alternate by 40 levels. The brightest sample is 60 + 63 + 63 + 40 +
    // 20 = 246, so nothing wraps around in 8 bits.
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        for (int p = 0; p < 3; ++p)
          host.At<uint8_t>(host.src, x, y, p) =
              uint8_t(60 + x + y + ((x / 3 + y / 3) % 2 ? 40 : 0) + 10 * p);
  };
  std::vector<uint8_t> filtered;
  std::vector<DescItem> recorded;
  {
    TestHost first(64, 64, 3, 1, plugInModeRGBColor, 8);
    screen(first);
    ASSERT_EQ(first.Run(), 0);
    // The later comparison needs a run that really changed the image; otherwise a replay that did
    // nothing would pass as well.
    ASSERT_NE(first.dst, first.src);
    filtered = first.dst;
    recorded = Recorded(first);
  }

  struct Case {
    const char* session;
    float acceptance, radius, protection;
  } cases[] = {{"fresh", 0.0f, 0.0f, 0.0f}, {"after an accepted dialog", 20.0f, 2.0f, 30.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session);
    // Sets what the session last accepted. Without a descriptor these values would seed the run,
    // so the second case shows that the recorded ones win over them.
    SetPrefFloat(kPrefLastAcceptance, c.acceptance);
    SetPrefFloat(kPrefLastNotchRadius, c.radius);
    SetPrefFloat(kPrefLastProtectRadius, c.protection);
    TestHost replay(64, 64, 3, 1, plugInModeRGBColor, 8);
    screen(replay);
    replay.Record(recorded);
    ASSERT_EQ(replay.Run(), 0);
    EXPECT_EQ(replay.dst, filtered);
  }
}

// What reads the run's link to the host after the run (the dialog's owner window) must not
// find the host's record once the host has freed it and the memory holds something else.
TEST_F(HostRunTest, NoLinkToTheHostsRecordOutlivesTheRun) {
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "finished");
    auto host = std::make_unique<TestHost>(16, 16, 1, 1, plugInModeGrayScale, 8);
    if (cancelled) host->abortAfterPolls = 0;
    EXPECT_EQ(host->Run(), cancelled ? -128 : 0);
    host.reset();
    std::vector<uint8_t> reused(sizeof(TestHost), 0xa5);  // the freed block, as like as not
    EXPECT_EQ(HostWindow(), nullptr);
    // Reading the vector here keeps it in use until after HostWindow() has been called.
    EXPECT_EQ(reused.front(), 0xa5);
  }
}

TEST_F(HostRunTest, CancelLeavesImageRecordAndPreferences) {
  SetPrefFloat(kPrefLastAcceptance, 33.0f);
  SetPrefFloat(kPrefLastNotchRadius, 4.0f);
  SetPrefFloat(kPrefLastProtectRadius, 12.0f);
  ASSERT_EQ(SavePreferences(), 0);
  const auto prefsBefore = ReadFileBytes(PrefsFile());
  // The saved values now exist only in the file, so the run has to load them itself and, when
  // cancelled, free them again.
  ClearPreferences();

  TestHost host(64, 48, 3, 1, plugInModeRGBColor, 8);
  for (size_t i = 0; i < host.src.size(); ++i) host.src[i] = uint8_t((i * 13) ^ (i >> 5));
  host.Record({{kKeyAcceptance, kTypeLong, 70, 0}, {kKeyNotchRadius, kTypeDouble, 0, 2.0}});
  // The first poll already cancels. The recorded values differ from the saved ones, so a cancelled
  // run that stored its parameters would change the file compared at the end.
  host.abortAfterPolls = 0;
  const long blocks = LiveBlocks();
  EXPECT_EQ(host.Run(), -128);
  EXPECT_EQ(LiveBlocks(), blocks) << "nothing of the run, the preference texts included, is left";
  EXPECT_GT(host.polls, 0);
  EXPECT_EQ(host.dst, host.src);
  EXPECT_EQ(host.rowsCommitted, 0);
  EXPECT_EQ(host.writesOpened, 0);
  EXPECT_NE(host.desc.recordInfo, plugInDialogOptional);
  EXPECT_EQ(ReadFileBytes(PrefsFile()), prefsBefore);
}

// The last allocations of a run: the filtering pass's last transform, then the rows of the
// copy back. Either way the host keeps its image and the run leaves nothing allocated.
TEST_F(HostRunTest, MemoryShortageLateInTheRunLeavesImageAndNothingAllocated) {
  TestHost host(40, 30, 3, 1, plugInModeRGBColor, 8);
  for (int y = 0; y < 30; ++y)  // a strong stripe pattern for the run to remove
    for (int x = 0; x < 40; ++x)
      for (int p = 0; p < 3; ++p)
        host.At<uint8_t>(host.src, x, y, p) = uint8_t(100 + 60 * ((x + y + p) / 2 % 2) + 2 * x);
  host.Record({{kKeyAcceptance, kTypeLong, 90, 0},
               {kKeyNotchRadius, kTypeDouble, 0, 4.0},
               {kKeyProtection, kTypeDouble, 0, 8.0}});
  const long blocks = LiveBlocks();
  const long before = AllocationAttempts();
  ASSERT_EQ(host.Run(), 0);
  // A complete run gives the number of allocations, and the loop then repeats it with the last
  // three failing in turn; with 50 attempts these would be 48, 49 and 50. This relies on every run
  // over the same image and parameters allocating in the same order.
  const long attempts = AllocationAttempts() - before;
  ASSERT_NE(host.dst, host.src);
  for (long n = attempts - 2; n <= attempts; ++n) {
    SCOPED_TRACE(n);
    FailNthAllocation(n);
    const int16_t status = host.Run();
    FailNthAllocation(0);
    EXPECT_EQ(status, -108);
    EXPECT_EQ(host.dst, host.src);
    EXPECT_EQ(LiveBlocks(), blocks);
    EXPECT_EQ(LiveBufferCount(), 0);
  }
}

TEST_F(HostRunTest, OversizedRegionGetsTheSizeMessage) {
  // One column over the 7500 limit, while the height is only 2: each side is checked by itself,
  // not the area.
  TestHost host(7501, 2, 1, 1, plugInModeGrayScale, 8);
  EXPECT_EQ(host.Run(), -128);
  EXPECT_EQ(host.dst, host.src);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("7500x7500"), std::string::npos);
}

// A filter rectangle over the limit is refused before a row is asked for or a buffer made,
// however large it claims to be, and also when its sides do not fit in 32 bits.
TEST_F(HostRunTest, OversizedRectangleIsRefusedBeforeAnythingIsRead) {
  // In the last case the width is 4294967279, which a 32-bit subtraction would turn into -17 and
  // so into an empty rectangle. The refusal must come from a wider calculation. The document
  // itself is only 8 by 8, as no row should be asked for.
  const struct {
    const char* name;
    int16_t mode, depth;
    int planes, bytes;
    int top, left, bottom, right;
  } cases[] = {
      {"gray 8, 100000 a side", plugInModeGrayScale, 8, 1, 1, 0, 0, 100000, 100000},
      {"RGB 16, tall", plugInModeRGB48, 16, 3, 2, 0, 0, 7501, 4},
      {"width wraps in 32 bits", plugInModeGrayScale, 8, 1, 1, 0, INT32_MIN + 8, 4, INT32_MAX - 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messages.clear();
    TestHost host(8, 8, c.planes, c.bytes, c.mode, c.depth);
    host.SetFilterRect(c.top, c.left, c.bottom, c.right);
    const long before = AllocationAttempts();
    EXPECT_EQ(host.Run(), -128);
    EXPECT_EQ(AllocationAttempts(), before) << "no buffer was made";
    EXPECT_EQ(host.rowsDelivered, 0);
    EXPECT_EQ(host.dst, host.src);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("7500x7500"), std::string::npos);
  }
}

// A raised limit holds for host runs too. A region within it that the host's space for the
// filter (maxSpace64, else maxSpace) cannot hold is refused with the memory message and -108,
// as one the process cannot hold would be, before a row is asked for or a buffer made.
TEST_F(HostRunTest, RaisedSideLimitAndTheHostsSpace) {
  struct Case {
    const char* name;
    int32_t limit;
    int w;
    int32_t maxSpace;
    int64_t maxSpace64;
    int16_t status;
    const char* message;
  };
  // A 64-bit constant, because 3000 MiB is 3145728000 and does not fit in 32 bits.
  constexpr int64_t kMiB = int64_t(1) << 20;
  const Case cases[] = {
      {"over the raised limit", 16000, 16001, 0, 0, -128, "16000x16000"},
      {"within it, beyond the 64-bit space", 16000, 16000, INT32_MAX, 3000 * kMiB, -108, "needs about 3"},
      {"within it, beyond the 32-bit space", 16000, 7501, 1000 * int32_t(kMiB), 0, -108, "needs about 3"},
      {"a small run beyond the space", 7500, 100, 0, kMiB, -108, "may have only 1 MB"},
      {"back at the first limit", 7500, 7501, 0, 0, -128, "7500x7500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit outlives the host and the test, so each case sets its own, and the first one is
    // restored at the end for the tests that expect 7500.
    ASSERT_EQ(QuellixSetSideLimit(c.limit), 0);
    messages.clear();
    TestHost host(8, 8, 1, 1, plugInModeGrayScale, 8);
    host.SetFilterRect(0, 0, 2, c.w);
    // The second case gives both values, and the smaller 64-bit one has to win over the larger
    // 32-bit one. With maxSpace64 at 0 the 32-bit value counts; with both at 0, as in the other
    // tests, the host sets no bound.
    host.fr.maxSpace = c.maxSpace;
    host.fr.maxSpace64 = c.maxSpace64;
    const long before = AllocationAttempts();
    EXPECT_EQ(host.Run(), c.status);
    EXPECT_EQ(AllocationAttempts(), before) << "no buffer was made";
    EXPECT_EQ(host.rowsDelivered, 0);
    EXPECT_EQ(host.dst, host.src);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(c.message), std::string::npos) << messages[0];
  }
  ASSERT_EQ(QuellixSetSideLimit(7500), 0);
}

TEST_F(HostRunTest, UnreadableModesLeaveTheImage) {
  struct Case {
    int16_t mode, depth;
    const char* message;
  };
  // The two fail at different points. Bitmap is a known mode, but its single bit gives no valid
  // sample size, while 21 is not in the mode table at all.
  for (const Case& c : {Case{plugInModeBitmap, 1, "info->channelbytes is wrong"}, Case{21, 8, "bad image mode"}}) {
    TestHost host(8, 8, 1, 1, c.mode, c.depth);
    messages.clear();
    EXPECT_NE(host.Run(), 0);
    EXPECT_EQ(host.rowsDelivered, 0);
    EXPECT_EQ(host.dst, host.src);
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages[0].find(c.message), std::string::npos);
  }
}

}  // namespace
