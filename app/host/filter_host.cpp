/*
 * Runs one filter module over one image by playing the host's side of the plug-in interface.
 * RunFilter builds a Session, which fills the records the module reads, then Run sends prepare,
 * start, continue and finish in that order and stops at the first non-zero status. The module asks
 * for pixels by setting rectangles in the shared record. Serve answers them, from Run's loop or
 * from the module's own advance callback. Output handed out in a buffer reaches the result only at
 * the next Serve or at the end of Run. The callbacks carry no context argument, so they find their
 * Session through gSession, and runs must not overlap.
 */
#include "filter_host.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>

namespace quellix {

// An atomic signal type, so a signal handler can set it while a run is in progress; AbortThunk
// polls it.
volatile std::sig_atomic_t gInterrupted = 0;

namespace {

constexpr OSErr kParamErr = -50;
constexpr OSErr kMemFullErr = -108;

// No exception may unwind through the module: a callback that runs out of memory says so
// with the host interface's status instead.
template <typename T, typename F>
T Guarded(T onFailure, F&& f) noexcept {
  // T comes from onFailure alone and the result of f is converted to it, which is why the lambdas
  // below return OSErr(0) rather than a plain 0.
  try {
    return f();
  } catch (...) {
    return onFailure;
  }
}
constexpr uint32_t kHandleMagic = 0x51584844;  // 'QXHD'
constexpr OSType kHostSignature = 0x514c5848;  // 'QLXH'
constexpr Fixed kScreenResolution = 72 << 16;  // 72 dpi, 16.16
// What the host says the module may use at once: more than a run of ours ever asks for (a
// 16000-pixel scan needs about 5 GB). The 32-bit field can say no more than 2 GiB; the module
// reads the 64-bit one, and holds itself to the memory the process may have.
constexpr int32_t kMaxSpace = INT32_MAX;
constexpr int64_t kMaxSpace64 = int64_t(1) << 40;

struct HostHandle {
  // Checked by Lookup along with membership in live_ before a handle is used.
  uint32_t magic = kHandleMagic;
  std::vector<uint8_t> bytes;
};

struct ReadToken {
  // A private copy taken when the descriptor is opened, so the module may resize or dispose of the
  // handle while it is still reading.
  Descriptor items;
  // Index of the item the next GetKeyThunk returns; the current item is the one before it. After
  // the first key next is 1 and the value getters read items[0].
  size_t next = 0;
};
struct WriteToken {
  Descriptor items;
};

// The callbacks are plain functions: they reach the run in progress through this.
class Session;
Session* gSession = nullptr;

// Bottom and right are exclusive, so a rectangle with top 5 and bottom 5 holds no rows. The module
// withdraws a request by leaving its rectangle empty.
bool Empty(const HostRect32& r) { return r.bottom <= r.top || r.right <= r.left; }

// The record holds pointers to other members of the same object (big_, handles_, desc_ and more),
// so a Session must stay where it was constructed and not be copied or moved. It is good for one
// Run, which moves the result pixels out.
class Session {
 public:
  explicit Session(const RunRequest& req) : req_(req), image_(*req.image) {
    // The result starts as a copy of the source, so pixels that are never requested, selected or
    // written come out unchanged.
    dst_ = image_.pixels;
    // The fields a host of the published interface fills; the rest stay zero.
    fr_.serialNumber = 0;
    fr_.hostSig = kHostSignature;
    fr_.imageMode = image_.mode;
    fr_.depth = image_.depth;
    fr_.planes = int16_t(image_.planes);
    // The 16-bit fields saturate: an image 40000 pixels wide shows 32767 here and its true width
    // in imageSize32 below.
    fr_.imageSize = Point{Clamp16(image_.height), Clamp16(image_.width)};
    fr_.wholeSize = fr_.imageSize;
    fr_.imageHRes = fr_.imageVRes = kScreenResolution;
    fr_.maxSpace = kMaxSpace;
    fr_.maxSpace64 = kMaxSpace64;
    fr_.background = PSRGBColor{65535, 65535, 65535};
    fr_.foreground = PSRGBColor{0, 0, 0};
    const HostRect32& r = req.filterRect;
    fr_.filterRect = Rect{Clamp16(r.top), Clamp16(r.left), Clamp16(r.bottom), Clamp16(r.right)};
    big_.imageSize32 = VPoint{image_.height, image_.width};
    big_.wholeSize32 = big_.imageSize32;
    big_.filterRect32 = r;
    fr_.bigDocumentData = &big_;
    fr_.haveMask = req.mask ? 1 : 0;
    fr_.autoMask = 1;  // output rows land on selected pixels only
    // One mask byte per pixel. With a selection, maskData points straight into the full-size mask,
    // so the step between rows is the image width, whatever the width of the requested rectangle.
    fr_.maskRowBytes = image_.width;
    fr_.advanceState = &AdvanceThunk;
    fr_.progressProc = &ProgressThunk;
    fr_.abortProc = &AbortThunk;
    platform_.hwnd = req.hostWindow;
    fr_.platformData = &platform_;
    handles_ = HandleProcs{kCurrentHandleProcsVersion, kCurrentHandleProcsCount, &NewHandleThunk,
                           &DisposeHandleThunk, &HandleSizeThunk, &SetHandleSizeThunk, &LockHandleThunk,
                           &UnlockHandleThunk, &RecoverSpaceThunk, &DisposeHandleThunk};
    fr_.handleProcs = &handles_;
    // Every slot of the tables is there; the kinds of value this host does not keep stay null.
    reads_ = ReadDescriptorProcs{};
    reads_.readDescriptorProcsVersion = kCurrentReadDescriptorProcsVersion;
    reads_.numReadDescriptorProcs = kCurrentReadDescriptorProcsCount;
    reads_.openReadDescriptorProc = &OpenReadThunk;
    reads_.closeReadDescriptorProc = &CloseReadThunk;
    reads_.getKeyProc = &GetKeyThunk;
    reads_.getIntegerProc = &GetIntegerThunk;
    reads_.getFloatProc = &GetFloatThunk;
    writes_ = WriteDescriptorProcs{};
    writes_.writeDescriptorProcsVersion = kCurrentWriteDescriptorProcsVersion;
    writes_.numWriteDescriptorProcs = kCurrentWriteDescriptorProcsCount;
    writes_.openWriteDescriptorProc = &OpenWriteThunk;
    writes_.closeWriteDescriptorProc = &CloseWriteThunk;
    writes_.putIntegerProc = &PutIntegerThunk;
    writes_.putFloatProc = &PutFloatThunk;
    desc_ = PIDescriptorParameters{kCurrentDescriptorParametersVersion,
                                   int16_t(req.dialog ? plugInDialogDisplay : plugInDialogSilent),
                                   plugInDialogNone, nullptr, &writes_, &reads_};
    // Called on this object directly, not through NewHandleThunk, because gSession is not set
    // until the constructor has returned.
    if (req.recorded) desc_.descriptor = MakeDescriptorHandle(*req.recorded);
    fr_.descriptorParameters = &desc_;
  }

  RunResult Run(PluginMainProc entry) {
    RunResult result;
    int16_t status = 0;
    entry(filterSelectorPrepare, &fr_, &data_, &status);
    if (status == 0) {
      entry(filterSelectorStart, &fr_, &data_, &status);
      // The module may leave rows requested; serve them until it wants none (bounded:
      // each continue serves at least one row).
      for (int64_t guard = int64_t(image_.height) + 2; status == 0 && RowsRequested() && guard > 0; --guard) {
        // The module sees fresh buffers before each continue. For a 100-row image the guard allows
        // 102 rounds. A module that fetches everything through advanceState during start and then
        // empties its rectangles never enters this loop.
        status = Serve();
        if (status == 0) entry(filterSelectorContinue, &fr_, &data_, &status);
      }
      // The last buffered rows have no later Serve to commit them. This also runs after a failure,
      // so the result then holds the rows finished so far.
      if (!Empty(lastOut_)) Commit();
      if (status == 0) entry(filterSelectorFinish, &fr_, &data_, &status);
    }
    result.status = status;
    result.rowsFiltered = rowsCommitted_;
    result.protocolError = protocolError_;
    // The descriptor handed in is no record of this run: only one the module closed counts.
    if (status == 0 && desc_.descriptor && desc_.descriptor == recorded_)
      result.written = ReadDescriptorHandle(desc_.descriptor);
    // Released before the count below, so handlesLeft covers only handles the module left behind.
    // If the module has already disposed of this one, Lookup finds nothing and the call does
    // nothing.
    if (desc_.descriptor) DisposeHandle(desc_.descriptor);
    desc_.descriptor = nullptr;
    result.handlesLeft = int(live_.size());
    for (HostHandle* h : live_) delete h;
    live_.clear();
    result.pixels = std::move(dst_);
    return result;
  }

 private:
  static int16_t Clamp16(int32_t v) { return int16_t(std::clamp<int32_t>(v, -32768, 32767)); }

  // The module picks its coordinate set through the flag, and it is read afresh on each call.
  // Every rectangle must go through here, since the set not in use may hold stale values.
  HostRect32 Current(const Rect& r16, const HostRect32& r32) const {
    if (big_.PluginUsing32BitCoordinates) return r32;
    return HostRect32{r16.top, r16.left, r16.bottom, r16.right};
  }
  bool RowsRequested() const {
    return !Empty(Current(fr_.inRect, big_.inRect32)) || !Empty(Current(fr_.outRect, big_.outRect32)) ||
           !Empty(Current(fr_.maskRect, big_.maskRect32));
  }
  // Equality is allowed at the far edges because they are exclusive: in a 100-row image, top 90
  // with bottom 100 is inside.
  bool Inside(const HostRect32& r) const {
    return r.top >= 0 && r.left >= 0 && r.bottom <= image_.height && r.right <= image_.width;
  }
  // Here both ends are inclusive, unlike rectangles: a three-plane image accepts 0 to 2, and 1 to
  // 1 means a single plane.
  bool PlanesValid(int lo, int hi) const { return lo >= 0 && lo <= hi && hi < image_.planes; }

  // Packs a rectangle of planes lo to hi into out with no padding between rows. With three
  // one-byte planes and lo = hi = 1, the source steps 3 bytes per pixel and one byte is copied
  // from offset 1, so a row of 10 pixels takes 10 bytes. The row and column strides set in Serve
  // must match this layout.
  void Gather(const std::vector<uint8_t>& img, const HostRect32& r, int lo, int hi, std::vector<uint8_t>& out) {
    const size_t n = size_t(hi - lo + 1), b = size_t(image_.bytes), P = size_t(image_.planes);
    out.resize(size_t(r.bottom - r.top) * size_t(r.right - r.left) * n * b);
    uint8_t* o = out.data();
    for (int32_t y = r.top; y < r.bottom; ++y) {
      const uint8_t* row = img.data() + (size_t(y) * image_.width + size_t(r.left)) * P * b;
      if (lo == 0 && n == P) {
        const size_t bytes = size_t(r.right - r.left) * P * b;
        std::memcpy(o, row, bytes);
        o += bytes;
        continue;
      }
      for (int32_t x = r.left; x < r.right; ++x, row += P * b) {
        std::memcpy(o, row + size_t(lo) * b, n * b);
        o += n * b;
      }
    }
  }

  // The previous output rows go into the image, selected pixels only.
  void Commit() {
    const HostRect32 r = lastOut_;
    // Emptied at once so that the same rows can't be committed or counted twice.
    lastOut_ = HostRect32{0, 0, 0, 0};
    const size_t n = size_t(lastOutHi_ - lastOutLo_ + 1), b = size_t(image_.bytes), P = size_t(image_.planes);
    const uint8_t* o = outBuf_.data();
    // The rectangle may still be narrower than the image; only its own span of each row is copied.
    if (!req_.mask && n == P) {  // every pixel and plane: whole rows at once
      const size_t bytes = size_t(r.right - r.left) * P * b;
      for (int32_t y = r.top; y < r.bottom; ++y, ++rowsCommitted_, o += bytes)
        std::memcpy(dst_.data() + (size_t(y) * image_.width + size_t(r.left)) * P * b, o, bytes);
      return;
    }
    for (int32_t y = r.top; y < r.bottom; ++y, ++rowsCommitted_)
      for (int32_t x = r.left; x < r.right; ++x, o += n * b) {
        const size_t i = size_t(y) * image_.width + size_t(x);
        // A pixel is either taken whole or left: mask value 127 keeps the old pixel, 128 takes the
        // new one. The loop header still advances o, so the buffer stays in step with x. Rows are
        // counted even if no pixel in them is selected.
        if (req_.mask && (*req_.mask)[i] <= 127) continue;
        std::memcpy(dst_.data() + (i * P + size_t(lastOutLo_)) * b, o, n * b);
      }
  }

  OSErr Serve() {
    // Must come first: outBuf_ is about to be reused, and an output rectangle that overlaps the
    // previous one has to start from the committed pixels.
    if (!Empty(lastOut_)) Commit();
    const HostRect32 in = Current(fr_.inRect, big_.inRect32);
    const HostRect32 out = Current(fr_.outRect, big_.outRect32);
    const HostRect32 mask = Current(fr_.maskRect, big_.maskRect32);
    // A rectangle left empty, or a refused request, thus gives the module a null pointer and not
    // the previous buffer.
    fr_.inData = fr_.outData = nullptr;
    fr_.maskData = nullptr;
    // All three rectangles are checked before any is served, since the copies and pointer sums
    // below do no bounds checks of their own.
    for (const HostRect32* r : {&in, &out, &mask})
      if (!Empty(*r) && !Inside(*r)) return Refuse();
    if (!Empty(in)) {
      if (!PlanesValid(fr_.inLoPlane, fr_.inHiPlane)) return Refuse();
      // Input comes from the untouched source, not from dst_, so a filter that reads neighbouring
      // rows never sees its own output.
      Gather(image_.pixels, in, fr_.inLoPlane, fr_.inHiPlane, inBuf_);
      fr_.inData = inBuf_.data();
      fr_.inRowBytes = int32_t((in.right - in.left) * (fr_.inHiPlane - fr_.inLoPlane + 1) * image_.bytes);
      fr_.inColumnBytes = int32_t((fr_.inHiPlane - fr_.inLoPlane + 1) * image_.bytes);
      fr_.inPlaneBytes = image_.bytes;
    }
    if (!Empty(out)) {
      if (!PlanesValid(fr_.outLoPlane, fr_.outHiPlane)) return Refuse();
      fr_.outRowBytes = int32_t((out.right - out.left) * (fr_.outHiPlane - fr_.outLoPlane + 1) * image_.bytes);
      fr_.outColumnBytes = int32_t((fr_.outHiPlane - fr_.outLoPlane + 1) * image_.bytes);
      fr_.outPlaneBytes = image_.bytes;
      // The strides set above equal those of dst_ only when the rectangle spans the full width and
      // all planes, which is what lets the module write there directly. With a mask the rows must
      // pass through Commit, which drops unselected pixels.
      if (!req_.mask && fr_.outLoPlane == 0 && fr_.outHiPlane == image_.planes - 1 && out.left == 0 &&
          out.right == image_.width) {
        // Whole rows of every plane, every pixel selected: the module writes into the result.
        fr_.outData = dst_.data() + size_t(out.top) * size_t(image_.width) * size_t(image_.planes) * size_t(image_.bytes);
        // Counted when handed out, because lastOut_ stays empty on this path and Commit won't see
        // these rows.
        rowsCommitted_ += out.bottom - out.top;
      } else {
        // Output rows start as the source: what the module leaves alone stays.
        Gather(dst_, out, fr_.outLoPlane, fr_.outHiPlane, outBuf_);
        fr_.outData = outBuf_.data();
        lastOut_ = out;
        lastOutLo_ = fr_.outLoPlane;
        lastOutHi_ = fr_.outHiPlane;
      }
    }
    if (!Empty(mask)) {
      if (req_.mask) {
        // The record's field is not const; the module only reads it.
        fr_.maskData = const_cast<uint8_t*>(req_.mask->data()) + size_t(mask.top) * image_.width + size_t(mask.left);
      } else {
        // Without a selection every pixel counts as selected.
        fullMask_.assign(size_t(image_.width), 255);
        fr_.maskData = fullMask_.data();
      }
    }
    return 0;
  }
  OSErr Refuse() {
    // Stays set for the rest of the run, so the result reports the bad request even if the module
    // ignores the error and ends with status 0.
    protocolError_ = true;
    return kParamErr;
  }

  // ---- handles ----
  Handle NewHandle(int32_t size) {
    if (size < 0) return nullptr;
    auto* h = new HostHandle;
    h->bytes.assign(size_t(size), 0);
    live_.insert(h);
    // The handle is the address of the HostHandle itself, not a pointer to its data pointer. The
    // module has to use the lock callback to reach the bytes.
    return reinterpret_cast<Handle>(h);
  }
  HostHandle* Lookup(Handle handle) {
    auto* h = reinterpret_cast<HostHandle*>(handle);
    // The order matters: membership in live_ is tested before magic is read, so a null, foreign or
    // disposed handle is never dereferenced.
    return h && live_.count(h) && h->magic == kHandleMagic ? h : nullptr;
  }
  void DisposeHandle(Handle handle) {
    if (HostHandle* h = Lookup(handle)) {
      live_.erase(h);
      delete h;
    }
  }
  // A descriptor handle holds a plain array of DescValue, so that type must stay trivially
  // copyable. An empty descriptor gives a valid handle of zero bytes.
  Handle MakeDescriptorHandle(const Descriptor& d) {
    Handle h = NewHandle(int32_t(d.size() * sizeof(DescValue)));
    if (!d.empty()) std::memcpy(Lookup(h)->bytes.data(), d.data(), d.size() * sizeof(DescValue));
    return h;
  }
  std::optional<Descriptor> ReadDescriptorHandle(Handle handle) {
    HostHandle* h = Lookup(handle);
    if (!h) return std::nullopt;
    // The item count comes from the byte size alone, and a trailing part of an item is dropped by
    // the division.
    Descriptor d(h->bytes.size() / sizeof(DescValue));
    if (!d.empty()) std::memcpy(d.data(), h->bytes.data(), d.size() * sizeof(DescValue));
    return d;
  }

  // Runs the same Serve as the loop in Run, so the module may step through the whole image inside
  // one selector call.
  static OSErr AdvanceThunk() { return Guarded(kMemFullErr, [] { return gSession->Serve(); }); }
  static void ProgressThunk(int32_t done, int32_t total) {
    Guarded(0, [=] {
      // The request's callback is optional, and an exception from it is swallowed so that the run
      // goes on.
      if (gSession->req_.progress) gSession->req_.progress(done, total);
      return 0;
    });
  }
  static Boolean AbortThunk() {
    if (gInterrupted) return 1;
    // An abort callback that throws counts as no wish to abort.
    return Guarded(uint8_t(0), [] { return uint8_t(gSession->req_.abort && gSession->req_.abort() ? 1 : 0); });
  }

  static Handle NewHandleThunk(int32_t size) {
    return Guarded(Handle(nullptr), [=] { return gSession->NewHandle(size); });
  }
  static void DisposeHandleThunk(Handle h) { gSession->DisposeHandle(h); }
  static int32_t HandleSizeThunk(Handle h) {
    HostHandle* b = gSession->Lookup(h);
    return b ? int32_t(b->bytes.size()) : 0;
  }
  static OSErr SetHandleSizeThunk(Handle h, int32_t size) {
    HostHandle* b = gSession->Lookup(h);
    if (!b || size < 0) return kParamErr;
    return Guarded(kMemFullErr, [=] {
      // Growing may move the bytes, so a pointer from an earlier lock must be fetched again
      // afterwards. Added bytes are zero.
      b->bytes.resize(size_t(size));
      return OSErr(0);
    });
  }
  static Ptr LockHandleThunk(Handle h, Boolean) {
    HostHandle* b = gSession->Lookup(h);
    // No lock count is kept, which is why the unlock callback has nothing to do.
    return b ? reinterpret_cast<Ptr>(b->bytes.data()) : nullptr;
  }
  static void UnlockHandleThunk(Handle) {}
  static void RecoverSpaceThunk(int32_t) {}

  static PIReadDescriptor OpenReadThunk(PIDescriptorHandle h, DescriptorKeyID*) {
    return Guarded(PIReadDescriptor(nullptr), [=] {
      std::optional<Descriptor> d = gSession->ReadDescriptorHandle(h);
      return d ? reinterpret_cast<PIReadDescriptor>(new ReadToken{std::move(*d)}) : nullptr;
    });
  }
  static OSErr CloseReadThunk(PIReadDescriptor t) {
    delete reinterpret_cast<ReadToken*>(t);
    return 0;
  }
  static Boolean GetKeyThunk(PIReadDescriptor t, DescriptorKeyID* key, DescriptorTypeID* type, int32_t* flags) {
    auto* r = reinterpret_cast<ReadToken*>(t);
    // Returning 0 at the end of the items is what stops the module's read loop. An empty
    // descriptor gives 0 on the first call.
    if (!r || r->next >= r->items.size()) return 0;
    const DescValue& v = r->items[r->next++];
    if (key) *key = v.key;
    if (type) *type = v.type;
    if (flags) *flags = 0;
    return 1;
  }
  static const DescValue* CurrentItem(PIReadDescriptor t) {
    auto* r = reinterpret_cast<ReadToken*>(t);
    // Null until the first key has been read, so asking for a value before a key gives kParamErr.
    return r && r->next > 0 ? &r->items[r->next - 1] : nullptr;
  }
  // Converts when the stored type differs: a real 2.9 is read as 2.
  static OSErr GetIntegerThunk(PIReadDescriptor t, int32_t* value) {
    const DescValue* v = CurrentItem(t);
    if (!v || !value) return kParamErr;
    *value = v->type == kLong ? v->integer : int32_t(v->real);
    return 0;
  }
  static OSErr GetFloatThunk(PIReadDescriptor t, double* value) {
    const DescValue* v = CurrentItem(t);
    if (!v || !value) return kParamErr;
    *value = v->type == kLong ? double(v->integer) : v->real;
    return 0;
  }
  static PIWriteDescriptor OpenWriteThunk() {
    return Guarded(PIWriteDescriptor(nullptr), [] { return reinterpret_cast<PIWriteDescriptor>(new WriteToken); });
  }
  static OSErr CloseWriteThunk(PIWriteDescriptor t, Handle* out) {
    auto* w = reinterpret_cast<WriteToken*>(t);
    if (!w) return kParamErr;
    const OSErr status = Guarded(kMemFullErr, [=] {
      // recorded_ keeps the same handle that the module receives. Run reports it as written only
      // if the module also stores it in the descriptor parameters before finishing.
      if (out) *out = gSession->recorded_ = gSession->MakeDescriptorHandle(w->items);
      return OSErr(0);
    });
    // The token is gone even when making the handle failed, so the module must not close it a
    // second time.
    delete w;
    return status;
  }
  static OSErr PutIntegerThunk(PIWriteDescriptor t, DescriptorKeyID key, int32_t value) {
    auto* w = reinterpret_cast<WriteToken*>(t);
    if (!w) return kParamErr;
    return Guarded(kMemFullErr, [=] {
      w->items.push_back(DescValue{key, kLong, value, double(value)});
      return OSErr(0);
    });
  }
  static OSErr PutFloatThunk(PIWriteDescriptor t, DescriptorKeyID key, const double* value) {
    auto* w = reinterpret_cast<WriteToken*>(t);
    if (!w || !value) return kParamErr;
    return Guarded(kMemFullErr, [=] {
      // The integer member is just a filler here; readers must go by the type tag to choose the
      // member.
      w->items.push_back(DescValue{key, kDouble, int32_t(0), *value});
      return OSErr(0);
    });
  }

  static constexpr uint32_t kLong = 0x6c6f6e67;    // 'long'
  static constexpr uint32_t kDouble = 0x646f7562;  // 'doub'

  // Held by reference, as is the image below, so the request must outlive the Session.
  const RunRequest& req_;
  const HostImage& image_;
  // outBuf_ has to survive between calls: the module fills it after Serve returns, and Commit
  // reads it later.
  std::vector<uint8_t> dst_, inBuf_, outBuf_, fullMask_;
  FilterRecord fr_{};
  BigDocumentStruct big_{};
  PlatformData platform_{};
  HandleProcs handles_{};
  ReadDescriptorProcs reads_{};
  WriteDescriptorProcs writes_{};
  PIDescriptorParameters desc_{};
  // Belongs to the module: the same variable is passed with every selector, so what it stores in
  // one call is there in the next.
  intptr_t data_ = 0;
  Handle recorded_ = nullptr;  // the last descriptor the module closed
  HostRect32 lastOut_{0, 0, 0, 0};
  int lastOutLo_ = 0, lastOutHi_ = 0;
  int64_t rowsCommitted_ = 0;
  bool protocolError_ = false;
  // Owns every handle made in this run; those still here at the end are counted and then deleted
  // by Run.
  std::set<HostHandle*> live_;
};

}  // namespace

RunResult RunFilter(PluginMainProc entry, const RunRequest& request) {
  Session session(request);
  // Must be set before the module's entry point is called, as the callbacks use the pointer
  // without testing it.
  gSession = &session;
  RunResult r = session.Run(entry);
  gSession = nullptr;
  return r;
}

}  // namespace quellix
