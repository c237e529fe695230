// Parameter record, scripting descriptor, module-local handles and the preferences file.
#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <optional>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run/params.h"
#include "run/picinfo.h"
#include "platform/memory.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Points TMPDIR at a folder of the test's own, so the preferences file is private to it.
class PrefsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder has to be in place before anything asks for the preferences path, because that
    // path is built from the temporary folder in force at the time.
    folder_.emplace("quellix-params");
    ASSERT_TRUE(folder_->made());
    dir_ = folder_->path().string();
    // The block and its texts live in the global gPicInfo, which outlasts a single test, so values
    // left by an earlier one are dropped here and again in TearDown.
    ClearPreferences();
  }
  void TearDown() override {
    ClearPreferences();
    folder_.reset();
  }
  fs::path PrefsPath() const { return fs::path(dir_) / "Plug-In Preferences.xyz"; }
  // Sets the three last-accepted fields.
  static void SetLast(float acceptance, float radius, float protection) {
    SetPrefFloat(kPrefLastAcceptance, acceptance);
    SetPrefFloat(kPrefLastNotchRadius, radius);
    SetPrefFloat(kPrefLastProtectRadius, protection);
  }

  // Held as an optional so that the folder's life runs from SetUp to TearDown instead of following
  // the fixture's constructor and destructor.
  std::optional<PrivateTempFolder> folder_;
  std::string dir_;
};

// ---------------------------------------------------------------- record and seeding

TEST(ParamRecordTest, FourCharacterCodesPutTheFirstCharacterHighest) {
  // The characters are packed big end first: 'e' is 0x65 and lands in the top byte, 'T' is 0x54
  // and lands in the lowest. These codes are compared with keys and types that come from the host,
  // so the byte order must not change.
  EXPECT_EQ(FourCC("epsT"), 0x65707354u);
  EXPECT_EQ(kTypeLong, 0x6c6f6e67u);
  EXPECT_EQ(kLocalHandleTag, 0x464f544fu);
}

TEST(ParamRecordTest, AddReturnsIndicesInOrder) {
  ParamRecord r{};
  // A stale count shows that InitParamRecord resets the record itself. Without the reset the first
  // entry would get index 7 instead of 0.
  r.count = 7;
  InitParamRecord(&r);
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(AddLongParam(&r, kKeyAcceptance, 0, 100, 5), 0);
  EXPECT_EQ(AddDoubleParam(&r, kKeyNotchRadius, 1.0f, 16.0f, 2.5f), 1);
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.entries[0].type, kTypeLong);
  EXPECT_EQ(r.entries[0].l.value, 5);
  EXPECT_EQ(r.entries[1].type, kTypeDouble);
  EXPECT_EQ(r.entries[1].d.maximum, 16.0f);
  EXPECT_EQ(r.entries[1].d.value, 2.5f);
}

// One row: three floats as they lie in the preferences block, then the entries that seeding must
// give. Acceptance is a float in the block but a 32-bit integer in the record, hence the two
// types.
struct SeedCase {
  const char* name;
  float acceptance, radius, protection;      // in prefs
  int32_t wantAcceptance;                    // seeded entries
  float wantRadius, wantProtection;
};

// Joining the folder fixture with the parameter interface gives each row a cleared block of its
// own, so a rejected row cannot pass on values from the row before.
class SeedTest : public PrefsFolder, public ::testing::WithParamInterface<SeedCase> {};

// Seeding is all or nothing. One invalid field gives three zeros, because a mix of stored values
// and zeros would be a setting that was not accepted as a whole. The keys, ranges and order of the
// entries are the same either way.
TEST_P(SeedTest, SeedsFromLastAcceptedValuesOnlyWhenAllAreValid) {
  const SeedCase& c = GetParam();
  SetLast(c.acceptance, c.radius, c.protection);
  ParamRecord r{};
  SeedParamRecord(&r);
  ASSERT_EQ(r.count, 3);
  EXPECT_EQ(r.entries[kEntryAcceptance].key, kKeyAcceptance);
  EXPECT_EQ(r.entries[kEntryAcceptance].l.minimum, 0);
  EXPECT_EQ(r.entries[kEntryAcceptance].l.maximum, 100);
  EXPECT_EQ(r.entries[kEntryNotchRadius].key, kKeyNotchRadius);
  EXPECT_EQ(r.entries[kEntryNotchRadius].d.minimum, 1.0f);
  EXPECT_EQ(r.entries[kEntryNotchRadius].d.maximum, 16.0f);
  EXPECT_EQ(r.entries[kEntryProtection].key, kKeyProtection);
  EXPECT_EQ(r.entries[kEntryProtection].d.minimum, 1.0f);
  EXPECT_EQ(r.entries[kEntryProtection].d.maximum, 128.0f);
  EXPECT_EQ(r.entries[kEntryAcceptance].l.value, c.wantAcceptance);
  EXPECT_EQ(r.entries[kEntryNotchRadius].d.value, c.wantRadius);
  EXPECT_EQ(r.entries[kEntryProtection].d.value, c.wantProtection);
}

// A NaN compares false with both ends of a range, so a check written as "below minimum or above
// maximum" would let it through. The check has to ask whether the value lies inside.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Acceptance 75.9 is cut to 75, not rounded to 76. The value 3e9 is above the 32-bit maximum of
// 2147483647, so the range must be checked on the float before the conversion, which would
// otherwise be undefined. Both ends of each range are valid: 0 and 100, 1 and 16, 1 and 128. A
// radius of 16.5 is refused, and the good acceptance of 50 beside it then also becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SeedTest,
    ::testing::Values(SeedCase{"FirstRun", 0, 0, 0, 0, 0, 0},
                      SeedCase{"Truncated", 75.9f, 4.5f, 12.0f, 75, 4.5f, 12.0f},
                      SeedCase{"Bounds", 100, 16, 128, 100, 16, 128},
                      SeedCase{"LowBounds", 0, 1, 1, 0, 1, 1},
                      SeedCase{"NaNProtection", 50, 4, kNaN, 0, 0, 0},
                      SeedCase{"HugeAcceptance", 3e9f, 4, 8, 0, 0, 0},
                      SeedCase{"InfiniteRadius", 50, kInf, 8, 0, 0, 0},
                      SeedCase{"NegativeAcceptance", -1, 4, 8, 0, 0, 0},
                      SeedCase{"RadiusTooLarge", 50, 16.5f, 8, 0, 0, 0},
                      SeedCase{"ProtectionTooSmall", 50, 4, 0.5f, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A protection of zero marks a record without accepted values, since its valid range starts at 1.
// The row 30, 3, 0 therefore gives 60, 6, 8 and loses its good acceptance and radius. Acceptance
// cannot serve as the mark because 0 is a valid setting for it.
TEST(FilterParamsTest, TakesEntriesOrDefaultsWhenProtectionIsZero) {
  struct Case {
    int32_t a;
    float r, p;
    float wantA, wantR, wantP;
  } cases[] = {{75, 4.0f, 12.5f, 75, 4, 12.5f}, {0, 0, 0, 60, 6, 8}, {30, 3, 0, 60, 6, 8}};
  for (const Case& c : cases) {
    ParamRecord rec{};
    AddLongParam(&rec, kKeyAcceptance, 0, 100, c.a);
    AddDoubleParam(&rec, kKeyNotchRadius, 1, 16, c.r);
    AddDoubleParam(&rec, kKeyProtection, 1, 128, c.p);
    const long live = LiveBlocks();
    LocalHandle h = CreateFilterParams(&rec);
    ASSERT_NE(h, nullptr);
    const float* f = FilterParamsData(h);
    EXPECT_EQ(f[kAcceptance], c.wantA);
    EXPECT_EQ(f[kNotchRadius], c.wantR);
    EXPECT_EQ(f[kLowFrequencyProtection], c.wantP);
    // The parameter block is longer than the three settings. The rest must start at zero, so that
    // a slot which has not been filled yet can be told from one that holds an id.
    for (int i = 3; i < kFilterParamsCount; ++i) EXPECT_EQ(f[i], 0.0f) << i;
    EXPECT_EQ(rec.entries[kEntryProtection].d.value, c.p) << "the entries keep their values";
    // Ids share the block with the float settings, so an integer must come back from its slot
    // exactly as it was stored.
    SetFilterParamsId(h, kSpectrumGray16Id, 17);
    EXPECT_EQ(FilterParamsId(h, kSpectrumGray16Id), 17);
    DisposeHandle(h);
    EXPECT_EQ(LiveBlocks(), live);
  }
}

// ---------------------------------------------------------------- module-local handles

TEST(LocalHandleTest, ZeroFilledTaggedAndReleasedWhole) {
  // A handle is two blocks, the header with the tag and the data it points to, so the live count
  // rises by 2 and a single dispose must take it back by 2. Disposing of null is allowed and
  // changes nothing.
  const long live = LiveBlocks();
  LocalHandle h = NewHandle(84);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->tag, kLocalHandleTag);
  const auto* bytes = static_cast<const uint8_t*>(h->data);
  for (int i = 0; i < 84; ++i) ASSERT_EQ(bytes[i], 0);
  EXPECT_EQ(LiveBlocks(), live + 2);
  DisposeHandle(h);
  DisposeHandle(nullptr);
  EXPECT_EQ(LiveBlocks(), live);
}

// With n = 1 the first of the two allocations fails and nothing has been made yet. With n = 2 the
// first block already exists and must be released before null is returned, or the live count would
// stay one higher.
TEST(LocalHandleTest, EitherAllocationFailingGivesNullWithoutLeak) {
  for (long n : {1L, 2L}) {
    const long live = LiveBlocks();
    FailNthAllocation(n);
    EXPECT_EQ(NewHandle(84), nullptr) << n;
    // The injected failure is switched off before the next check, so that it cannot hit an
    // allocation outside the call under test.
    FailNthAllocation(0);
    EXPECT_EQ(LiveBlocks(), live) << n;
  }
}

TEST(LocalHandleTest, BlockWithoutTagIsLeftAlone) {
  // This block is on the stack and carries another tag. Passing it on to the allocator would
  // corrupt the heap, so DisposeHandle must turn it down.
  LocalHandleBlock foreign{nullptr, FourCC("ABCD")};
  const long live = LiveBlocks();
  DisposeHandle(&foreign);  // must not free what it does not own
  EXPECT_EQ(LiveBlocks(), live);
}

// ---------------------------------------------------------------- scripting descriptor

// A host descriptor: a list of recorded (key, value) items and a log of the calls.
struct FakeHost {
  struct Item {
    DescriptorKeyID key;
    DescriptorTypeID type;
    double value;
  };
  std::vector<Item> items;
  // Index of the item that getKeyProc hands out next. The value callbacks read items[next - 1],
  // the item whose key was just given, so they are valid only after getKeyProc has returned 1.
  size_t next = 0;
  bool openReturnsNull = false;
  std::vector<DescriptorKeyID> keysAsked;
  int closes = 0;
  int hostDisposes = 0;
  Handle disposed = nullptr;
  std::vector<std::pair<DescriptorKeyID, double>> written;
  bool writeOpenReturnsNull = false;
  int writeCloses = 0;

  // The callbacks are plain function pointers, so their lambdas cannot capture anything and reach
  // the instance through this pointer. The host constructed last owns it: where a test makes two,
  // calls through the first one's callbacks after that would be logged in the second.
  static FakeHost* self;
  FilterRecord record{};
  PIDescriptorParameters dp{};
  ReadDescriptorProcs rp{};
  WriteDescriptorProcs wp{};
  HandleProcs hp{};
  // Its address stands for the opaque descriptor and for the read and write tokens. They need only
  // be non-null and recognisable, and the fake callbacks do not look behind them.
  int tokenStore = 0;
  // A second address, different from tokenStore, so that a test can tell the descriptor made by a
  // write from the one that was there before.
  int newDescriptorStore = 0;

  FakeHost() {
    self = this;
    rp.openReadDescriptorProc = [](PIDescriptorHandle, DescriptorKeyID* keys) -> PIReadDescriptor {
      // The key list ends with a zero key. The walk depends on that end mark, and the zero is
      // logged as well, so the expected lists can show where the list stopped.
      for (const DescriptorKeyID* k = keys; *k; ++k) self->keysAsked.push_back(*k);
      self->keysAsked.push_back(0);
      return self->openReturnsNull ? nullptr : reinterpret_cast<PIReadDescriptor>(&self->tokenStore);
    };
    rp.closeReadDescriptorProc = [](PIReadDescriptor) -> OSErr { ++self->closes; return 0; };
    rp.getKeyProc = [](PIReadDescriptor, DescriptorKeyID* key, DescriptorTypeID* type, int32_t* flags) -> uint8_t {
      // A return of 0 ends the caller's loop over the items. With no items this happens at once,
      // and the record keeps what it had.
      if (self->next >= self->items.size()) return 0;
      *key = self->items[self->next].key;
      *type = self->items[self->next].type;
      *flags = 0;
      ++self->next;
      return 1;
    };
    rp.getIntegerProc = [](PIReadDescriptor, int32_t* v) -> OSErr {
      *v = int32_t(self->items[self->next - 1].value);
      return 0;
    };
    rp.getFloatProc = [](PIReadDescriptor, double* v) -> OSErr {
      *v = self->items[self->next - 1].value;
      return 0;
    };
    wp.openWriteDescriptorProc = []() -> PIWriteDescriptor {
      return self->writeOpenReturnsNull ? nullptr
                                        : reinterpret_cast<PIWriteDescriptor>(&self->tokenStore);
    };
    wp.closeWriteDescriptorProc = [](PIWriteDescriptor, Handle* h) -> OSErr {
      ++self->writeCloses;
      *h = reinterpret_cast<Handle>(&self->newDescriptorStore);
      return 0;
    };
    wp.putIntegerProc = [](PIWriteDescriptor, DescriptorKeyID k, int32_t v) -> OSErr {
      self->written.emplace_back(k, double(v));
      return 0;
    };
    wp.putFloatProc = [](PIWriteDescriptor, DescriptorKeyID k, const double* v) -> OSErr {
      self->written.emplace_back(k, *v);
      return 0;
    };
    rp.readDescriptorProcsVersion = kCurrentReadDescriptorProcsVersion;
    rp.numReadDescriptorProcs = kCurrentReadDescriptorProcsCount;
    wp.writeDescriptorProcsVersion = kCurrentWriteDescriptorProcsVersion;
    wp.numWriteDescriptorProcs = kCurrentWriteDescriptorProcsCount;
    hp.handleProcsVersion = kCurrentHandleProcsVersion;
    hp.numHandleProcs = kCurrentHandleProcsCount;
    // These callbacks do no real work, but they must be non-null: a single missing one makes the
    // whole set unusable, and the module would then take the descriptor for something other than a
    // host handle.
    hp.newProc = [](int32_t) -> Handle { return nullptr; };
    hp.disposeProc = [](Handle h) { ++self->hostDisposes; self->disposed = h; };
    hp.getSizeProc = [](Handle) -> int32_t { return 0; };
    hp.setSizeProc = [](Handle, int32_t) -> OSErr { return 0; };
    // The record and the parameter block point into this same object, so a FakeHost must stay
    // where it was built. A copy would still point to the members of its source.
    dp.readDescriptorProcs = &rp;
    dp.writeDescriptorProcs = &wp;
    dp.descriptor = reinterpret_cast<Handle>(&tokenStore);
    dp.playInfo = plugInDialogDontDisplay;
    // A marker that differs from plugInDialogOptional, which a completed write stores here.
    // Finding 7 afterwards proves that the write left the field alone.
    dp.recordInfo = 7;
    record.descriptorParameters = &dp;
    record.handleProcs = &hp;
  }
};
FakeHost* FakeHost::self = nullptr;

// Builds the entries in the order acceptance, radius, protection, which the tests index as 0, 1
// and 2. The limits matter as much as the values, because reading a script checks each number
// against the limits in its entry.
ParamRecord SeededRecord(int32_t a, float r, float p) {
  ParamRecord rec{};
  AddLongParam(&rec, kKeyAcceptance, 0, 100, a);
  AddDoubleParam(&rec, kKeyNotchRadius, 1.0f, 16.0f, r);
  AddDoubleParam(&rec, kKeyProtection, 1.0f, 128.0f, p);
  return rec;
}

struct ReadCase {
  const char* name;
  std::vector<FakeHost::Item> items;
  int32_t wantA;
  float wantR, wantP;
};

class ReadScriptTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadScriptTest, TakesInRangeValuesOfKnownKeys) {
  FakeHost host;
  host.items = GetParam().items;
  ParamRecord rec = SeededRecord(50, 5.0f, 10.0f);
  // Remembered before the call, because reading clears the field once the descriptor has been
  // handed to the host for disposal.
  const Handle given = host.dp.descriptor;
  ReadScriptParams(&host.record, &rec);
  EXPECT_EQ(rec.entries[0].l.value, GetParam().wantA);
  EXPECT_EQ(rec.entries[1].d.value, GetParam().wantR);
  EXPECT_EQ(rec.entries[2].d.value, GetParam().wantP);
  // Only the keys of the record's own entries are asked for, in entry order and closed by a zero.
  EXPECT_EQ(host.keysAsked,
            (std::vector<DescriptorKeyID>{kKeyAcceptance, kKeyNotchRadius, kKeyProtection, 0}));
  // The descriptor is closed once and disposed of once even when it held no items or only refused
  // ones. The field must then be null, or the host would be left with a reference to a handle that
  // is gone.
  EXPECT_EQ(host.closes, 1);
  EXPECT_EQ(host.hostDisposes, 1);
  EXPECT_EQ(host.disposed, given);
  EXPECT_EQ(host.dp.descriptor, nullptr);
}

const DescriptorKeyID kA = kKeyAcceptance, kR = kKeyNotchRadius, kP = kKeyProtection;
const DescriptorTypeID kL = kTypeLong, kD = kTypeDouble;

// Unlike seeding, each item is judged alone, so a refused one leaves its entry at 50, 5 or 10 and
// the others still count. The range is checked on the double: 128.001 is refused, and 1e300 must
// not be narrowed first, since it does not fit a float. An unknown key is passed over without
// ending the loop, so the 7 that follows it is still taken. Of two values for one key the later
// stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadScriptTest,
    ::testing::Values(
        ReadCase{"AllTaken", {{kA, kL, 75}, {kR, kD, 4.0}, {kP, kD, 12.5}}, 75, 4.0f, 12.5f},
        ReadCase{"Nothing", {}, 50, 5.0f, 10.0f},
        ReadCase{"AcceptanceAboveRange", {{kA, kL, 101}}, 50, 5.0f, 10.0f},
        ReadCase{"AcceptanceBelowRange", {{kA, kL, -1}}, 50, 5.0f, 10.0f},
        ReadCase{"RadiusBelowRange", {{kR, kD, 0.5}}, 50, 5.0f, 10.0f},
        ReadCase{"ProtectionLowBound", {{kP, kD, 1.0}}, 50, 5.0f, 1.0f},
        ReadCase{"ProtectionHighBound", {{kP, kD, 128.0}}, 50, 5.0f, 128.0f},
        ReadCase{"ProtectionJustAbove", {{kP, kD, 128.001}}, 50, 5.0f, 10.0f},
        ReadCase{"HugeDouble", {{kR, kD, 1e300}}, 50, 5.0f, 10.0f},
        ReadCase{"NotANumber", {{kR, kD, std::nan("")}}, 50, 5.0f, 10.0f},
        ReadCase{"UnknownKeyIgnored", {{FourCC("Zzzz"), kL, 3}, {kA, kL, 7}}, 7, 5.0f, 10.0f},
        ReadCase{"LastOneWins", {{kA, kL, 7}, {kA, kL, 8}}, 8, 5.0f, 10.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// The return value means "run without a dialog". Only plugInDialogDisplay gives false; silent play
// counts as no dialog too.
TEST(ReadScriptParamsTest, NoDialogUnlessTheHostAsksForIt) {
  const struct {
    int16_t playInfo;
    bool noDialog;
  } cases[] = {{plugInDialogDontDisplay, true}, {plugInDialogDisplay, false}, {plugInDialogSilent, true}};
  for (const auto& c : cases) {
    FakeHost host;
    host.dp.playInfo = c.playInfo;
    ParamRecord rec = SeededRecord(1, 2, 3);
    EXPECT_EQ(ReadScriptParams(&host.record, &rec), c.noDialog) << c.playInfo;
  }
}

// When the descriptor cannot be opened, nothing was consumed. It stays in place undisposed and the
// entries keep their values.
TEST(ReadScriptParamsTest, UnopenedDescriptorIsKept) {
  FakeHost host;
  host.openReturnsNull = true;
  host.items = {{kA, kL, 75}};
  ParamRecord rec = SeededRecord(50, 5, 10);
  const Handle given = host.dp.descriptor;
  ReadScriptParams(&host.record, &rec);
  EXPECT_EQ(rec.entries[0].l.value, 50);
  EXPECT_EQ(host.hostDisposes, 0);
  EXPECT_EQ(host.dp.descriptor, given);

  ParamRecord empty{};
  FakeHost host2;
  ReadScriptParams(&host2.record, &empty);
  EXPECT_TRUE(host2.keysAsked.empty()) << "a record without entries asks for nothing";
}

// Each row spoils one condition of an otherwise good callback set, so every part of the usability
// check is tested by itself. The descriptor is then disposed of as the module's own handle and not
// through the host's disposeProc.
TEST(ReadScriptParamsTest, WithoutUsableHandleCallbacksTheDescriptorIsALocalHandle) {
  struct Break {
    const char* name;
    void (*apply)(HandleProcs&);
  } breaks[] = {{"Version", [](HandleProcs& h) { h.handleProcsVersion = 2; }},
                {"Count", [](HandleProcs& h) { h.numHandleProcs = 7; }},
                {"NoNew", [](HandleProcs& h) { h.newProc = nullptr; }},
                {"NoDispose", [](HandleProcs& h) { h.disposeProc = nullptr; }},
                {"NoGetSize", [](HandleProcs& h) { h.getSizeProc = nullptr; }},
                {"NoSetSize", [](HandleProcs& h) { h.setSizeProc = nullptr; }}};
  for (const Break& b : breaks) {
    FakeHost host;
    b.apply(host.hp);
    EXPECT_FALSE(HostHandleProcsUsable(&host.record)) << b.name;
    // Counted before the handle is made, so the equal count at the end proves that reading the
    // script released both of its blocks.
    const long live = LiveBlocks();
    LocalHandle local = NewHandle(16);
    ASSERT_NE(local, nullptr);
    host.dp.descriptor = reinterpret_cast<Handle>(local);
    ParamRecord rec = SeededRecord(50, 5, 10);
    ReadScriptParams(&host.record, &rec);
    EXPECT_EQ(host.hostDisposes, 0) << b.name;
    EXPECT_EQ(host.dp.descriptor, nullptr) << b.name;
    EXPECT_EQ(LiveBlocks(), live) << b.name;
  }
  FakeHost host;
  host.record.handleProcs = nullptr;
  EXPECT_FALSE(HostHandleProcsUsable(&host.record));
}

// Without usable handle callbacks a descriptor the module did not make is the host's: it is
// neither read (a block of a few bytes, shorter than a handle, shows under ASan) nor released,
// and the host keeps its reference to it until a new descriptor takes its place.
TEST(ReadScriptParamsTest, WithoutHandleCallbacksTheHostsOwnBlockIsLeftToTheHost) {
  for (bool writing : {false, true}) {
    SCOPED_TRACE(writing ? "write" : "read");
    FakeHost host;
    // Without the callback set there is no way to hand the block back to the host, and the module
    // must find out that it is not its own without looking inside.
    host.record.handleProcs = nullptr;
    auto* block = new uint8_t[3]{1, 2, 3};
    const Handle given = reinterpret_cast<Handle>(block);
    host.dp.descriptor = given;
    ParamRecord rec = SeededRecord(50, 5, 10);
    const long live = LiveBlocks();
    if (writing) {
      WriteScriptParams(&host.record, &rec);
      // A write still installs the new descriptor. The old block is only replaced in the field,
      // not released, because the host owns it.
      EXPECT_EQ(host.dp.descriptor, reinterpret_cast<Handle>(&host.newDescriptorStore));
    } else {
      ReadScriptParams(&host.record, &rec);
      EXPECT_EQ(host.dp.descriptor, given) << "the host's reference stays";
    }
    EXPECT_EQ(host.hostDisposes, 0);
    EXPECT_EQ(LiveBlocks(), live);
    // The bytes 1, 2 and 3 still add up to 6, so the block was neither freed nor written to.
    EXPECT_EQ(block[0] + block[1] + block[2], 6);
    EXPECT_FALSE(IsModuleHandle(block));
    delete[] block;
  }
  // A handle of the module's, once disposed, is no longer one: a second dispose reads nothing.
  LocalHandle h = NewHandle(8);
  ASSERT_TRUE(IsModuleHandle(h));
  DisposeHandle(h);
  EXPECT_FALSE(IsModuleHandle(h));
  DisposeHandle(h);
}

TEST(WriteScriptParamsTest, RecordsEntriesInOrderAndReplacesTheDescriptor) {
  FakeHost host;
  ParamRecord rec = SeededRecord(75, 4.0f, 12.5f);
  // Saved first, since a successful write puts the new descriptor in this field and has the host
  // dispose of the old one.
  const Handle old = host.dp.descriptor;
  EXPECT_EQ(WriteScriptParams(&host.record, &rec), 0);
  ASSERT_EQ(host.written.size(), 3u);
  EXPECT_EQ(host.written[0], (std::pair<DescriptorKeyID, double>{kA, 75.0}));
  EXPECT_EQ(host.written[1], (std::pair<DescriptorKeyID, double>{kR, 4.0}));
  EXPECT_EQ(host.written[2], (std::pair<DescriptorKeyID, double>{kP, 12.5}));
  EXPECT_EQ(host.hostDisposes, 1);
  EXPECT_EQ(host.disposed, old);
  EXPECT_EQ(host.writeCloses, 1);
  EXPECT_EQ(host.dp.descriptor, reinterpret_cast<Handle>(&host.newDescriptorStore));
  EXPECT_EQ(host.dp.recordInfo, plugInDialogOptional);
}

// Writing does no range check. The zeros of a first run are recorded as they are, although 0 lies
// below the minimum of 1 for radius and protection.
TEST(WriteScriptParamsTest, FirstRunRecordsTheZeros) {
  FakeHost host;
  ParamRecord rec = SeededRecord(0, 0.0f, 0.0f);
  WriteScriptParams(&host.record, &rec);
  ASSERT_EQ(host.written.size(), 3u);
  for (const auto& w : host.written) EXPECT_EQ(w.second, 0.0);
}

// Having nothing to record is not an error, so the status is 0 in both cases. The old descriptor
// must survive, because it may be disposed of only once there is a new one to take its place.
TEST(WriteScriptParamsTest, NothingWhenUnopenedOrEmpty) {
  FakeHost host;
  host.writeOpenReturnsNull = true;
  ParamRecord rec = SeededRecord(1, 2, 3);
  const Handle old = host.dp.descriptor;
  EXPECT_EQ(WriteScriptParams(&host.record, &rec), 0);
  EXPECT_TRUE(host.written.empty());
  EXPECT_EQ(host.dp.descriptor, old);
  EXPECT_EQ(host.dp.recordInfo, 7);

  FakeHost host2;
  ParamRecord empty{};
  EXPECT_EQ(WriteScriptParams(&host2.record, &empty), 0);
  EXPECT_EQ(host2.writeCloses, 0);
}

// ---------------------------------------------------------------- preferences file

using PreferencesTest = PrefsFolder;

TEST_F(PreferencesTest, PathIsTheTemporaryFolderFollowedByTheName) {
  EXPECT_EQ(std::string(PreferencesFilePath()), PrefsPath().string());
}

TEST_F(PreferencesTest, SaveThenLoadRoundTripsBlockAndTexts) {
  // Since 7 is odd, the pattern runs through all 256 byte values before it repeats: 3, 10, and so
  // on to 255 at index 36, then 6. A block read back at a wrong offset would not match.
  for (size_t i = 0; i < kPrefsBytes; ++i) gPicInfo.prefs[i] = uint8_t(i * 7 + 3);
  ASSERT_EQ(LoadPreferences(), -43);  // no file yet: texts allocated, empty
  // Filled again because a load without a file leaves the block zeroed. The load had to come
  // first, as it is what allocates the texts written below.
  for (size_t i = 0; i < kPrefsBytes; ++i) gPicInfo.prefs[i] = uint8_t(i * 7 + 3);
  for (int i = 0; i < kPrefStringCount; ++i) ASSERT_NE(gPicInfo.prefstrings[i], nullptr);
  std::strcpy(gPicInfo.prefstrings[0], "first");
  std::strcpy(gPicInfo.prefstrings[47], "last text");
  // The longest text a record can hold: 1023 characters and the closing NUL fill its 1024 bytes.
  std::memset(gPicInfo.prefstrings[5], 'x', 1023);
  std::vector<uint8_t> block(gPicInfo.prefs, gPicInfo.prefs + kPrefsBytes);

  const long live = LiveBlocks();
  ASSERT_EQ(SavePreferences(), 0);
  // Saving also hands back the 48 texts and sets their pointers to null, so they may not be used
  // after a save until the next load.
  EXPECT_EQ(LiveBlocks(), live - kPrefStringCount);
  for (char* t : gPicInfo.prefstrings) EXPECT_EQ(t, nullptr);
  EXPECT_EQ(fs::file_size(PrefsPath()), kPrefsFileBytes);
  // The size is fixed however short the texts are: 4096 + 48 * 1024 = 53248 bytes.
  EXPECT_EQ(fs::file_size(PrefsPath()), 4096u + 48u * 1024u);

  // Wipes the values in memory, so that whatever is found after the load must have come from the
  // file.
  ClearPreferences();
  ASSERT_EQ(LoadPreferences(), 0);
  EXPECT_EQ(std::vector<uint8_t>(gPicInfo.prefs, gPicInfo.prefs + kPrefsBytes), block);
  EXPECT_STREQ(gPicInfo.prefstrings[0], "first");
  EXPECT_STREQ(gPicInfo.prefstrings[47], "last text");
  EXPECT_EQ(std::strlen(gPicInfo.prefstrings[5]), 1023u);
  EXPECT_STREQ(gPicInfo.prefstrings[1], "");
}

// A null text at save time means "unknown", not "empty". The save must carry that record over from
// the existing file, or one short moment of low memory would erase a stored text for good.
TEST_F(PreferencesTest, ATextThatCouldNotBeAllocatedKeepsItsRecord) {
  ASSERT_EQ(LoadPreferences(), -43);
  std::strcpy(gPicInfo.prefstrings[3], "kept through a shortage");
  std::strcpy(gPicInfo.prefstrings[4], "old four");
  ASSERT_EQ(SavePreferences(), 0);

  // The texts are allocated in index order, so the fourth allocation belongs to index 3. The load
  // still reports success, because the block itself arrived.
  FailNthAllocation(4);  // the fourth text of the next load
  ASSERT_EQ(LoadPreferences(), 0);
  FailNthAllocation(0);
  ASSERT_EQ(gPicInfo.prefstrings[3], nullptr);
  std::strcpy(gPicInfo.prefstrings[4], "new four");
  ASSERT_EQ(SavePreferences(), 0);

  ASSERT_EQ(LoadPreferences(), 0);
  EXPECT_STREQ(gPicInfo.prefstrings[3], "kept through a shortage");
  EXPECT_STREQ(gPicInfo.prefstrings[4], "new four");
  // No save follows this load, so the texts have to be released by hand.
  ReleasePreferenceTexts();
}

TEST_F(PreferencesTest, MissingFileGivesMinus43AndAZeroBlock) {
  EXPECT_EQ(LoadPreferences(), -43);
  for (size_t i = 0; i < kPrefsBytes; ++i) ASSERT_EQ(gPicInfo.prefs[i], 0) << i;
}

TEST_F(PreferencesTest, ShortFileKeepsWhatArrivedAndTheNextSaveIsComplete) {
  // One byte less than the block. The values i % 251 + 1 run from 1 to 251 and skip 0, so the zero
  // expected at index 4095 can only mean a byte that did not arrive.
  std::vector<uint8_t> bytes(4095);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i % 251 + 1);
  WriteFileBytes(PrefsPath(), bytes);
  // The status reports the incomplete block, yet the 4095 bytes that were read stay in memory and
  // all the texts are allocated, so the caller can go on and save.
  EXPECT_EQ(LoadPreferences(), -43);
  for (size_t i = 0; i < 4095; ++i) ASSERT_EQ(gPicInfo.prefs[i], bytes[i]) << i;
  EXPECT_EQ(gPicInfo.prefs[4095], 0);
  for (char* t : gPicInfo.prefstrings) {
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[0], '\0');
  }
  ASSERT_EQ(SavePreferences(), 0);
  EXPECT_EQ(fs::file_size(PrefsPath()), kPrefsFileBytes);
}

TEST_F(PreferencesTest, TextWithoutNulAndPartialLastRecord) {
  // This file ends 10 bytes into the third text: 4096 + 2 * 1024 + 10 = 6154 bytes. Text 0 has no
  // NUL and is cut to 1023 characters to make room for one, text 2 is ended after the bytes
  // present, and text 3, which is missing altogether, comes out empty.
  std::vector<uint8_t> bytes(kPrefsBytes + 2 * kPrefStringBytes + 10, 0);
  std::memset(bytes.data() + kPrefsBytes, 'a', kPrefStringBytes);  // no NUL
  std::memcpy(bytes.data() + kPrefsBytes + 2 * kPrefStringBytes, "tail", 4);
  WriteFileBytes(PrefsPath(), bytes);
  EXPECT_EQ(LoadPreferences(), 0) << "the block arrived whole";
  EXPECT_EQ(std::string(gPicInfo.prefstrings[0]), std::string(1023, 'a'));
  EXPECT_STREQ(gPicInfo.prefstrings[1], "");
  EXPECT_STREQ(gPicInfo.prefstrings[2], "tail");
  EXPECT_STREQ(gPicInfo.prefstrings[3], "");
}

TEST_F(PreferencesTest, SymbolicLinkIsNeitherReadNorWrittenThrough) {
  const fs::path target = fs::path(dir_) / "victim";
  std::vector<uint8_t> precious(kPrefsFileBytes, 0x5a);
  WriteFileBytes(target, precious);
  fs::create_symlink(target, PrefsPath());

  EXPECT_EQ(LoadPreferences(), -43);
  EXPECT_EQ(gPicInfo.prefs[0], 0) << "nothing read through the link";
  // Makes the block differ from the target's bytes, so a save that followed the link would show in
  // the comparison below.
  gPicInfo.prefs[0] = 1;
  EXPECT_EQ(SavePreferences(), -43);
  for (char* t : gPicInfo.prefstrings) EXPECT_EQ(t, nullptr) << "texts released on failure too";
  // The link must not be replaced by a regular file either; a refused save leaves the name as it
  // found it.
  EXPECT_TRUE(fs::is_symlink(PrefsPath()));
  EXPECT_EQ(ReadFileBytes(target), precious);
}

TEST_F(PreferencesTest, NonRegularFileIsRefused) {
  // Nobody holds the other end of this FIFO. An ordinary blocking open for reading would wait for
  // a writer that does not come, and the test would hang instead of failing.
  ASSERT_EQ(::mkfifo(PrefsPath().c_str(), 0600), 0);
  EXPECT_EQ(LoadPreferences(), -43);  // must not block on the FIFO
  EXPECT_EQ(SavePreferences(), -43);
  EXPECT_TRUE(fs::is_fifo(PrefsPath()));
}

TEST_F(PreferencesTest, SaveReplacesTheFileInsteadOfWritingIntoIt) {
  std::vector<uint8_t> old(kPrefsFileBytes, 0x11);
  WriteFileBytes(PrefsPath(), old);
  const fs::path other = fs::path(dir_) / "hard link to the old file";
  // Both names now lead to the same inode. Writing in place would change what the second name
  // shows, while putting a new file under the preferences name leaves the old content with the
  // second name.
  fs::create_hard_link(PrefsPath(), other);
  ASSERT_EQ(LoadPreferences(), 0);
  gPicInfo.prefs[100] = 0x22;
  ASSERT_EQ(SavePreferences(), 0);
  EXPECT_EQ(ReadFileBytes(other), old) << "the old inode was not written";
  const auto now = ReadFileBytes(PrefsPath());
  ASSERT_EQ(now.size(), kPrefsFileBytes);
  EXPECT_EQ(now[100], 0x22);
  // Nothing but the two names is left behind.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir_)) entries += e.is_regular_file() ? 1 : 0;
  // The preferences file and the hard link make two. A temporary file left over from the save
  // would be a third.
  EXPECT_EQ(entries, 2);
}

TEST_F(PreferencesTest, FailedWriteLeavesTheOldFileWhole) {
  std::vector<uint8_t> old(kPrefsFileBytes, 0x33);
  WriteFileBytes(PrefsPath(), old);
  ASSERT_EQ(LoadPreferences(), 0);
  gPicInfo.prefs[0] = 0x44;
  // A file size limit below the file's size stands in for a full disk.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // A write past the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with an error that the save can handle.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // The limit of 10000 lies above the 4096-byte block and below the full 53248 bytes, so the save
  // fails partway through the texts. Only the soft limit is lowered, which lets the process raise
  // it again afterwards.
  small.rlim_cur = 10000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The status is kept and checked only after the limit and the signal handler are restored, so
  // that a failed check does not write its own output under the limit.
  const OSErr status = SavePreferences();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(status, -43);
  EXPECT_EQ(ReadFileBytes(PrefsPath()), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
      << "no temporary file left";
}

// Follows the values through save, load, seeding and CreateFilterParams. Saving stores them
// unchecked. Seeding turns a bad set into three zeros, and the zero protection then makes
// CreateFilterParams choose 60, 6, 8. In the last row a protection of 129, just over 128, also
// costs the valid 40 and 3.
TEST_F(PreferencesTest, InvalidStoredValuesCountAsAbsent) {
  // The next run's seed comes from the loaded block; a corrupt one must give the defaults.
  const struct {
    float a, r, p;
    float wantA, wantR, wantP;
  } cases[] = {{40, 3, 20, 40, 3, 20},
               {40, 3, kNaN, 60, 6, 8},
               {1e30f, 3, 20, 60, 6, 8},
               {40, -kInf, 20, 60, 6, 8},
               {40, 3, 129, 60, 6, 8}};
  for (const auto& c : cases) {
    ClearPreferences();
    SetLast(c.a, c.r, c.p);
    ASSERT_EQ(SavePreferences(), 0);
    // Without this the values set above would still be in memory, and the test could pass without
    // the file being read properly.
    ClearPreferences();
    ASSERT_EQ(LoadPreferences(), 0);
    ParamRecord rec{};
    SeedParamRecord(&rec);
    LocalHandle h = CreateFilterParams(&rec);
    ASSERT_NE(h, nullptr);
    const float* f = FilterParamsData(h);
    EXPECT_EQ(f[kAcceptance], c.wantA) << c.a << " " << c.r << " " << c.p;
    EXPECT_EQ(f[kNotchRadius], c.wantR);
    EXPECT_EQ(f[kLowFrequencyProtection], c.wantP);
    DisposeHandle(h);
  }
}

// The defaults fill in a cleared block, and a second call must leave the values 3 and 0.25 as they
// are. It can therefore be called after each load without undoing a calibration that was stored.
TEST_F(PreferencesTest, CalibrationDefaultsOnlyWhenUnset) {
  ApplyCalibrationDefaults();
  EXPECT_EQ(GetPrefFloat(kPrefUnitCode), 6.0f);
  EXPECT_EQ(GetPrefFloat(kPrefUnitsPerPixel), 1.0f / 72.0f);
  SetPrefFloat(kPrefUnitCode, 3.0f);
  SetPrefFloat(kPrefUnitsPerPixel, 0.25f);
  ApplyCalibrationDefaults();
  EXPECT_EQ(GetPrefFloat(kPrefUnitCode), 3.0f);
  EXPECT_EQ(GetPrefFloat(kPrefUnitsPerPixel), 0.25f);
}

TEST_F(PreferencesTest, FieldsLieAtTheirByteOffsets) {
  const struct {
    size_t offset;
  } fields[] = {{kPrefUnitCode}, {kPrefUnitsPerPixel}, {kPrefHighlightMode}, {kPrefHighlightRed},
                {kPrefHighlightGreen}, {kPrefHighlightBlue}, {kPrefLastAcceptance},
                {kPrefLastNotchRadius}, {kPrefLastProtectRadius}};
  // Written out as numbers on purpose: the block goes to disk as it is, so moving a field would
  // make existing files read back wrongly. The constants are compared with this list and not with
  // each other.
  const size_t want[] = {8, 12, 1072, 1076, 1080, 1084, 1176, 1180, 1184};
  for (size_t i = 0; i < std::size(fields); ++i) {
    EXPECT_EQ(fields[i].offset, want[i]);
    SetPrefFloat(fields[i].offset, 1.0f);  // 0x3f800000, little-endian
    // The highest byte of a little-endian float comes last, so for the field at 1176 the 0x3f is
    // at 1179 and the 0x80 at 1178. This checks that SetPrefFloat counts in bytes and not in
    // floats.
    EXPECT_EQ(gPicInfo.prefs[want[i] + 3], 0x3f);
    EXPECT_EQ(gPicInfo.prefs[want[i] + 2], 0x80);
  }
}

TEST_F(PreferencesTest, LoadReleasesTextsLeftFromBefore) {
  LoadPreferences();
  // Taken with one full set of texts allocated. The second load makes another set, so the count
  // stays level only if the first set is released.
  const long live = LiveBlocks();
  LoadPreferences();  // a second load without a save in between must not leak the first set
  EXPECT_EQ(LiveBlocks(), live);
}

}  // namespace
