// What the module reads: plain files only, never a folder, device, pipe or (where asked) link.
#include "platform/plain_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own temporary folder; gtest builds a new fixture object for every test, so
// files of one test are not seen by another.
class PlainFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is created here rather than in a constructor so that a failure can be asserted; a
    // fatal failure in SetUp keeps the test body from running.
    folder_.emplace("quellix-plain");
    ASSERT_TRUE(folder_->made());
  }
  fs::path Dir() const { return folder_->path(); }
  std::optional<PrivateTempFolder> folder_;
};

TEST_F(PlainFileTest, ReadsWholeAndAtOffsets) {
  // The name mixes accented Latin and Cyrillic letters, so it only opens if the UTF-8 path
  // survives the conversion intact.
  const fs::path path = Dir() / PathFromUtf8("d\xC3\xA9j\xC3\xA0-\xD0\xB2\xD1\x83.raw");  // déjà-ву
  std::vector<uint8_t> bytes(70000);
  // Neighbouring bytes differ and the pattern repeats only every 256, so a small shift in the data
  // shows up.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 31 + 7);
  bytes[5] = 0x1A;  // text mode would end the file here (Ctrl-Z)
  bytes[6] = '\r';
  bytes[7] = '\n';
  WriteFileBytes(path, bytes);
  InputFile file;
  ASSERT_TRUE(file.Open(Utf8(path).c_str(), false));
  // The 100 spare bytes make the second read ask for 69100 when only 69000 remain, which must give
  // a short count and not an error.
  std::vector<uint8_t> got(bytes.size() + 100, 0xEE);
  EXPECT_EQ(file.Read(got.data(), 1000), 1000);
  EXPECT_EQ(file.Read(got.data() + 1000, got.size() - 1000), int64_t(bytes.size()) - 1000) << "short at the end";
  got.resize(bytes.size());
  EXPECT_EQ(got, bytes) << "raw bytes, no line-end or end-of-file translation";
  // At the end of the file a read gives 0; the -1 further down is kept for a file that is not
  // open.
  EXPECT_EQ(file.Read(got.data(), 10), 0);
  uint8_t part[4] = {};
  EXPECT_EQ(file.ReadAt(part, 4, 65536), 4);
  EXPECT_EQ(part[0], bytes[65536]);
  EXPECT_EQ(part[3], bytes[65539]);
  // Starts at offset 69998, so 2 of the 4 bytes exist; an offset past the end gives 0.
  EXPECT_EQ(file.ReadAt(part, 4, bytes.size() - 2), 2);
  EXPECT_EQ(file.ReadAt(part, 4, bytes.size() + 10), 0);
  file.Close();
  EXPECT_FALSE(file.open());
  EXPECT_EQ(file.Read(part, 1), -1);
}

TEST_F(PlainFileTest, RefusesAllButPlainFiles) {
  fs::create_directory(Dir() / "folder");
  WriteFileBytes(Dir() / "plain", {1, 2, 3});
  // The system may refuse to create links, so the link checks below run only when this succeeded.
  const bool linked = MakeSymbolicLink(Dir() / "link", Dir() / "plain");
#if defined(_WIN32)
  const char* device = "NUL";
#else
  const char* device = "/dev/null";
  // Nothing ever opens this pipe for writing, so an ordinary blocking open for reading would wait
  // forever.
  ASSERT_EQ(::mkfifo((Dir() / "fifo").c_str(), 0600), 0);
#endif
  // Every row that must be refused follows links, so the refusal comes from what the path is and
  // not from the link rule.
  const struct {
    std::string path;
    bool followLinks;
    bool opens;
    PathKind kind;
  } cases[] = {
      {Utf8(Dir() / "plain"), false, true, PathKind::kPlainFile},
      {Utf8(Dir() / "missing"), true, false, PathKind::kMissing},
      {Utf8(Dir() / "no folder" / "missing"), true, false, PathKind::kMissing},
      {Utf8(Dir() / "folder"), true, false, PathKind::kOther},
      {device, true, false, PathKind::kOther},
#if !defined(_WIN32)
      {Utf8(Dir() / "fifo"), true, false, PathKind::kOther},  // and must not block
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    InputFile file;
    EXPECT_EQ(file.Open(c.path.c_str(), c.followLinks), c.opens);
    EXPECT_EQ(file.open(), c.opens);
    // The comparison is by text, so the device row tests only the opening and its kind is not
    // checked.
    if (c.path != device) {
      EXPECT_EQ(InspectPath(c.path.c_str()), c.kind);
    }
  }
  if (linked) {
    InputFile file;
    EXPECT_FALSE(file.Open(Utf8(Dir() / "link").c_str(), false)) << "a link is not followed when asked";
    EXPECT_TRUE(file.Open(Utf8(Dir() / "link").c_str(), true));
    // Inspecting does not follow the link, hence kOther even though its target is a plain file.
    EXPECT_EQ(InspectPath(Utf8(Dir() / "link").c_str()), PathKind::kOther) << "the link itself";
  }
  EXPECT_EQ(InspectPath(nullptr), PathKind::kUnreadable);
}

// Two names of one file share an identity, as an output over its own input must be seen.
TEST_F(PlainFileTest, IdentityNamesTheFileNotThePath) {
  // Both files hold the same single byte, so an identity drawn from size or contents would wrongly
  // make them equal.
  WriteFileBytes(Dir() / "a", {1});
  WriteFileBytes(Dir() / "b", {1});
  fs::create_hard_link(Dir() / "a", Dir() / "also a");
  InputFile a;
  ASSERT_TRUE(a.Open(Utf8(Dir() / "a").c_str(), true));
  FileIdentity viaOther, viaB, viaInspect;
  ASSERT_EQ(InspectPath(Utf8(Dir() / "also a").c_str(), &viaOther), PathKind::kPlainFile);
  ASSERT_EQ(InspectPath(Utf8(Dir() / "b").c_str(), &viaB), PathKind::kPlainFile);
  ASSERT_EQ(InspectPath(Utf8(Dir() / "a").c_str(), &viaInspect), PathKind::kPlainFile);
  // Compares the identity taken from the open file with those found by path, first through the
  // other hard link and then through the same name.
  EXPECT_EQ(a.identity(), viaOther);
  EXPECT_EQ(a.identity(), viaInspect);
  EXPECT_FALSE(a.identity() == viaB);
}

}  // namespace
