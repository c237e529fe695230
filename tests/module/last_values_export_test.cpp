// QuellixLastAcceptedValues in the built module, called as a host calls it: it answers what the
// preferences file holds as a run of the same module seeds from it, and changes neither the
// file nor what the module keeps between runs.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "quellix/direct_api.h"
#include "quellix/quellix_last_values.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The file as the module writes it: a 4096-byte block, the last accepted values among its
// little-endian floats, then 48 texts of 1024 bytes.
constexpr size_t kBlockBytes = 4096, kFileBytes = kBlockBytes + 48 * 1024, kValuesAt = 1176;
constexpr const char* kFileName = "Plug-In Preferences.xyz";

// Bytes outside the three values are zero, so a case varies nothing else. The values lie one after
// another: acceptance at 1176, radius at 1180, protection at 1184, ending at 1188.
std::vector<uint8_t> PreferencesBytes(float acceptance, float radius, float protection) {
  std::vector<uint8_t> bytes(kFileBytes, 0);
  const float v[3] = {acceptance, radius, protection};
  for (int i = 0; i < 3; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &v[i], 4);
    // Shifting the bits out lowest byte first gives little-endian bytes whatever the byte order of
    // the machine running the test.
    for (int b = 0; b < 4; ++b) bytes[kValuesAt + 4 * i + b] = uint8_t(bits >> (8 * b));
  }
  return bytes;
}

// SetUp makes the folder before it loads the module, and TearDown unloads the module before the
// folder object goes. Keep that order, so that the module is never loaded without its folder.
class LastValues : public ::testing::Test {
 public:
  void SetUp() override {
    folder_.emplace("quellix-last-values");
    ASSERT_TRUE(folder_->made());
    const std::string path = std::string(QUELLIX_BINARY_DIR) + "/Quellix64.8bf";
    module_ = LoadModuleLibrary(path);
    ASSERT_NE(module_, nullptr) << ModuleLoadError();
    last_ = reinterpret_cast<QuellixLastAcceptedValuesProc>(ModuleSymbol(module_, "QuellixLastAcceptedValues"));
    create_ = reinterpret_cast<TLAPI_CreateInstanceProc>(ModuleSymbol(module_, "TLAPI_CreateInstance"));
    free_ = reinterpret_cast<TLAPI_FreeInstanceProc>(ModuleSymbol(module_, "TLAPI_FreeInstance"));
    process_ = reinterpret_cast<TLAPI_ProcessProc>(ModuleSymbol(module_, "TLAPI_Process"));
    // A fatal failure in SetUp skips the test body, so the tests call these four pointers without
    // checking them. TearDown still runs then, which is why it checks the module handle.
    ASSERT_TRUE(last_ && create_ && free_ && process_);
  }
  void TearDown() override {
    if (module_) UnloadModuleLibrary(module_);
    folder_.reset();
  }
  fs::path File() const { return folder_->path() / kFileName; }

  // A run of the module with an empty parameter text: it starts from the values it seeds from
  // the preferences it keeps, and writes back the ones it used.
  std::string RunWithoutValues() {
    TLAPI_Instance inst{};
    EXPECT_EQ(create_(&inst), 0);
    std::vector<uint8_t> px(32 * 24);
    // The values stay within a byte: at least 60 and at most 60 + 119 + 50 = 229. For example i =
    // 3 gives 60 + 21 + 50 = 131.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(60 + (i * 7) % 120 + ((i / 2) % 2) * 50);
    TLAPI_Image im{};
    im.width = 32;
    im.height = 24;
    im.format = TLAPI_GRAY8;
    im.pixels = px.data();
    EXPECT_EQ(process_(&inst, &im, nullptr), 0);
    // Copied into a string of its own before the instance is handed to free_.
    const std::string text = inst.paramText;
    free_(&inst);
    return text;
  }

  // The tests compare this text whole with a run's parameter text, so the digits must match too:
  // acceptance as an integer, the others with six decimals, 3.5 as 3.500000. The longest set in
  // range takes 61 characters, well inside the buffer.
  static std::string Text(const QuellixLastValues& v) {
    char b[160];
    std::snprintf(b, sizeof b, "<long>epsT,%d\r\n<doub>NoRd,%.6f\r\n<doub>LFct,%.6f\r\n", int(v.acceptance),
                  double(v.notchRadius), double(v.protection));
    return b;
  }

  // Optional, so that SetUp and TearDown decide when the folder is made and destroyed, not the
  // fixture's own lifetime.
  std::optional<PrivateTempFolder> folder_;
  void* module_ = nullptr;
  QuellixLastAcceptedValuesProc last_ = nullptr;
  TLAPI_CreateInstanceProc create_ = nullptr;
  TLAPI_FreeInstanceProc free_ = nullptr;
  TLAPI_ProcessProc process_ = nullptr;
};

struct FileCase {
  const char* name;
  // Puts the case's file, link, FIFO or folder at the given path, which the test has emptied just
  // before.
  std::function<void(const fs::path& file)> make;
  int32_t status;
  QuellixLastValues values;  // when the status is 0
};

TEST_F(LastValues, AnswerWhatTheFileHoldsOnlyWhenAllThreeAreInRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  auto values = [](float a, float r, float p) {
    // Captures by copy, because the inner function is called long after the outer one has returned
    // its arguments' storage.
    return [=](const fs::path& f) { WriteFileBytes(f, PreferencesBytes(a, r, p)); };
  };
  // Each refused set of numbers breaks the range in one value, except the all-zero one. An
  // acceptance of -0.5 would become 0 when cut, so it must be judged before the cut. Not-a-number
  // compares false with both ends, so a test for "too low or too high" alone would let it through.
  const FileCase cases[] = {
      {"a set in range", values(73.9f, 3.5f, 20.0f), 0, {73, 3.5f, 20.0f}},
      {"the defaults", values(60, 6, 8), 0, {60, 6, 8}},
      {"the lower ends", values(0, 1, 1), 0, {0, 1, 1}},
      {"the upper ends", values(100, 16, 128), 0, {100, 16, 128}},
      {"acceptance cut toward zero", values(99.99f, 16, 1), 0, {99, 16, 1}},
      {"acceptance over 100", values(150, 3.5f, 20), QUELLIX_NO_LAST_VALUES, {}},
      {"acceptance below 0", values(-0.5f, 6, 8), QUELLIX_NO_LAST_VALUES, {}},
      {"notch radius below 1", values(60, 0.5f, 8), QUELLIX_NO_LAST_VALUES, {}},
      {"protection over 128", values(60, 6, 200), QUELLIX_NO_LAST_VALUES, {}},
      {"acceptance not a number", values(nan, 6, 8), QUELLIX_NO_LAST_VALUES, {}},
      {"notch radius infinite", values(60, inf, 8), QUELLIX_NO_LAST_VALUES, {}},
      {"all zero, as before any dialog", values(0, 0, 0), QUELLIX_NO_LAST_VALUES, {}},
      {"cut after the three values",
       [](const fs::path& f) {
         std::vector<uint8_t> b = PreferencesBytes(70, 5, 10);
         // 1176 + 12 = 1188 is the end of the third value: the answer needs the file only up to
         // there, not its full 53248 bytes.
         b.resize(kValuesAt + 12);
         WriteFileBytes(f, b);
       },
       0, {70, 5, 10}},
      {"cut inside the three values",
       [](const fs::path& f) {
         std::vector<uint8_t> b = PreferencesBytes(70, 5, 10);
         // Ends at 1184, so acceptance and radius are whole and protection is missing; the two
         // that are there must not be answered alone.
         b.resize(kValuesAt + 8);
         WriteFileBytes(f, b);
       },
       QUELLIX_NO_LAST_VALUES, {}},
      {"empty", [](const fs::path& f) { WriteFileBytes(f, {}); }, QUELLIX_NO_LAST_VALUES, {}},
      {"missing", [](const fs::path&) {}, QUELLIX_NO_LAST_VALUES, {}},
#if !defined(_WIN32)  // Wine makes no links; Windows has no FIFOs
      {"a link to a file in range",
       [](const fs::path& f) {
         // The target holds values in range, so a refusal can only come from the link itself.
         WriteFileBytes(f.string() + ".real", PreferencesBytes(73, 3.5f, 20));
         fs::create_symlink(f.string() + ".real", f);
       },
       QUELLIX_NO_LAST_VALUES, {}},
      {"a FIFO, which must not block", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       QUELLIX_NO_LAST_VALUES, {}},
#endif
      {"a folder", [](const fs::path& f) { fs::create_directory(f); }, QUELLIX_NO_LAST_VALUES, {}},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Clears whatever the case before left, a folder included. A link is removed without its
    // target, so the target goes separately. The error code keeps a missing path from throwing.
    fs::remove_all(File(), ec);
    fs::remove(File().string() + ".real", ec);
    c.make(File());
    // No field may be -1 in an accepted set, so a field that was left unwritten, or written on a
    // refusal, shows up.
    QuellixLastValues got{-1, -1.0f, -1.0f};
    EXPECT_EQ(last_(&got), c.status);
    if (c.status == 0) {
      EXPECT_EQ(got.acceptance, c.values.acceptance);
      EXPECT_EQ(got.notchRadius, c.values.notchRadius);
      EXPECT_EQ(got.protection, c.values.protection);
    } else {
      EXPECT_EQ(got.acceptance, -1) << "left as it was";
      EXPECT_EQ(got.notchRadius, -1.0f);
      EXPECT_EQ(got.protection, -1.0f);
    }
  }
  EXPECT_EQ(last_(nullptr), TLAPI_BAD_REQUEST);
}

// A run loads the file and the next run seeds from what it loaded: those are the values the
// export gives for the same file.
TEST_F(LastValues, AreTheValuesTheNextRunStartsFrom) {
  for (const auto& [a, r, p] : {std::tuple{73.9f, 3.5f, 20.0f}, std::tuple{0.0f, 16.0f, 128.0f},
                                std::tuple{100.0f, 1.0f, 1.0f}}) {
    WriteFileBytes(File(), PreferencesBytes(a, r, p));
    QuellixLastValues v{};
    // Asked before either run, so the answer comes from the file just written and not from
    // anything a run did.
    ASSERT_EQ(last_(&v), 0);
    RunWithoutValues();
    // Only the second run's text counts. For 73.9 both sides must show acceptance as 73.
    EXPECT_EQ(RunWithoutValues(), Text(v)) << a << " " << r << " " << p;
  }
}

// The two sets differ in all three values, so the text tells which set each number came from.
TEST_F(LastValues, ChangeNeitherTheFileNorWhatTheModuleKeeps) {
  WriteFileBytes(File(), PreferencesBytes(73.9f, 3.5f, 20.0f));
  RunWithoutValues();  // the module now keeps 73.9, 3.5, 20
  WriteFileBytes(File(), PreferencesBytes(50.0f, 2.0f, 4.0f));
  const std::vector<uint8_t> before = ReadFileBytes(File());
  QuellixLastValues v{};
  ASSERT_EQ(last_(&v), 0);
  EXPECT_EQ(Text(v), "<long>epsT,50\r\n<doub>NoRd,2.000000\r\n<doub>LFct,4.000000\r\n");
  EXPECT_EQ(ReadFileBytes(File()), before);
  // The file still holds 50, 2 and 4 here, so getting 73, 3.5 and 20 shows that the export's
  // reading did not replace the kept values.
  EXPECT_EQ(RunWithoutValues(), "<long>epsT,73\r\n<doub>NoRd,3.500000\r\n<doub>LFct,20.000000\r\n")
      << "the run seeds from what the module kept, not from the export's reading";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder_->path())) names.push_back(e.path().filename().string());
  // Exactly one entry may remain: neither the export nor the runs leave another file beside the
  // preferences.
  EXPECT_EQ(names, std::vector<std::string>{kFileName});
}

}  // namespace
