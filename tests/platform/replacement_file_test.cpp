// Files written whole or not at all, on the system's own calls: what a run's preferences and
// the direct call's output files go through.
#include "platform/replacement_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

class ReplacementFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.emplace("quellix-replace");
    ASSERT_TRUE(folder_->made());
  }
  fs::path Dir() const { return folder_->path(); }
  // Every name in the folder: a leftover temporary shows here.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir())) names.push_back(Utf8(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }
  static bool WriteWhole(const fs::path& target, const std::string& text) {
    ReplacementFile file;
    return file.Begin(Utf8(target).c_str()) && file.Write(text.data(), text.size()) && file.Commit();
  }

  std::optional<PrivateTempFolder> folder_;
};

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A new name and an existing file alike end as exactly the bytes written, and nothing else
// is left in the folder; the names include characters beyond ASCII, which must reach the
// system as the same name.
TEST_F(ReplacementFileTest, WritesNewAndExistingTargetsWhole) {
  const struct {
    const char* name;
    const char* before;  // null: no file yet
  } cases[] = {
      {"new.raw", nullptr},
      {"old.raw", "the old contents, longer than the new"},
      {"Gr\xC3\xBC\xC3\x9F" "e-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x93\xB7.raw", "alt"},  // Grüße-日本-📷
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = Dir() / PathFromUtf8(c.name);
    if (c.before) WriteFileBytes(target, Bytes(c.before));
    ASSERT_TRUE(WriteWhole(target, "new contents"));
    EXPECT_EQ(ReadFileBytes(target), Bytes("new contents"));
    fs::remove(target);
    EXPECT_TRUE(Names().empty()) << "a temporary was left: " << (Names().empty() ? "" : Names()[0]);
  }
}

TEST_F(ReplacementFileTest, TemporaryIsExclusiveUnpredictableAndBesideTheTarget) {
  const fs::path folder = Dir() / PathFromUtf8("\xC3\xA9t\xC3\xA9");  // été
  fs::create_directory(folder);
  const std::string target = Utf8(folder / "out.raw");
  ReplacementFile a, b;
  ASSERT_TRUE(a.Begin(target.c_str()));
  ASSERT_TRUE(b.Begin(target.c_str()));
  const fs::path ta = PathFromUtf8(a.temporaryPath()), tb = PathFromUtf8(b.temporaryPath());
  EXPECT_NE(ta, tb);
  EXPECT_TRUE(SameFileOrFolder(ta.parent_path(), folder));
  EXPECT_TRUE(fs::exists(ta));
  EXPECT_TRUE(fs::exists(tb));
  EXPECT_FALSE(fs::exists(folder / "out.raw")) << "nothing at the target before Commit";
  a.Abandon();
  EXPECT_FALSE(fs::exists(ta));
  EXPECT_EQ(a.temporaryPath(), nullptr);
}

// After any failure the old file is whole and no temporary remains.
TEST_F(ReplacementFileTest, FailureLeavesTheOldFileAndNoTemporary) {
  const fs::path target = Dir() / "keep.raw";
  const auto old = Bytes("precious old bytes");
  WriteFileBytes(target, old);
  {
    // Abandoned, and dropped unfinished.
    ReplacementFile file;
    ASSERT_TRUE(file.Begin(Utf8(target).c_str()));
    ASSERT_TRUE(file.Write("partial", 7));
    file.Abandon();
    EXPECT_FALSE(file.Commit()) << "nothing left to commit";
    ReplacementFile dropped;
    ASSERT_TRUE(dropped.Begin(Utf8(target).c_str()));
    ASSERT_TRUE(dropped.Write("partial", 7));
  }
  EXPECT_EQ(ReadFileBytes(target), old);
  EXPECT_EQ(Names(), std::vector<std::string>{"keep.raw"});

  // A folder at the target's name is not replaced.
  const fs::path folder = Dir() / "a folder";
  fs::create_directory(folder);
  EXPECT_FALSE(WriteWhole(folder, "x"));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(Names(), (std::vector<std::string>{"a folder", "keep.raw"}));

#if defined(_WIN32)
  // A file another program holds open without sharing deletion cannot be replaced: the save
  // fails after its retries, and the file is as it was.
  {
    FileHeldOpen holder(target);
    ASSERT_TRUE(holder.held());
    EXPECT_FALSE(WriteWhole(target, "new"));
  }
  EXPECT_EQ(ReadFileBytes(target), old);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a folder", "keep.raw"}));
#endif
}

TEST_F(ReplacementFileTest, NeverWritesThroughALink) {
  const fs::path victim = Dir() / "victim";
  const fs::path link = Dir() / "link.raw";
  const auto precious = Bytes("not ours to change");
  WriteFileBytes(victim, precious);
  if (!MakeSymbolicLink(link, victim)) GTEST_SKIP() << "this system makes no symbolic links";
  const bool replaced = WriteWhole(link, "new");
  EXPECT_EQ(ReadFileBytes(victim), precious);
#if defined(_WIN32)
  // A reparse point at the target is refused whole.
  EXPECT_FALSE(replaced);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
#else
  // The link itself is renamed over, never followed.
  EXPECT_TRUE(replaced);
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(ReadFileBytes(link), Bytes("new"));
#endif
}

TEST_F(ReplacementFileTest, RefusesWhatCannotBeATarget) {
  ReplacementFile file;
  EXPECT_FALSE(file.Begin(nullptr));
  EXPECT_FALSE(file.Begin(""));
  EXPECT_FALSE(file.Begin(Utf8(Dir() / "").c_str())) << "a folder path names no file";
  EXPECT_FALSE(file.Begin(std::string(5000, 'a').c_str()));
  EXPECT_FALSE(file.Begin(Utf8(Dir() / "missing folder" / "x.raw").c_str()));
#if defined(_WIN32)
  EXPECT_FALSE(file.Begin((Utf8(Dir()) + "\\bad-\xC3(.raw").c_str())) << "not UTF-8";
#endif
  EXPECT_FALSE(file.open());
  EXPECT_TRUE(Names().empty());
}

}  // namespace
