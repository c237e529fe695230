// The programs' file layer: what replaces a file, what is refused, what a signal cleans up.
#include "safe_file.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each test gets an empty folder of its own, so Names() can count exactly what the file layer left
// in it, stray temporaries included.
class SafeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quellix-safe-file-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern is a writable array and not a
    // string literal.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string P(const std::string& name) const { return dir_ + "/" + name; }
  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Hidden names are listed too, which matters because the temporaries' names begin with a dot.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir_.c_str())) {
      while (dirent* e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
      ::closedir(d);
    }
    return names;
  }
  std::string dir_;
};

TEST_F(SafeFile, ReplacementKeepsTheOldModeAndANewFileGetsTheUmasksMode) {
  const std::string old = P("old.txt"), fresh = P("new.txt");
  std::ofstream(old) << "before";
  // Under a common umask of 022 a new file would get 0644, so finding 0640 after the write shows
  // that the old file's mode was carried over.
  ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
  std::string error;
  ASSERT_TRUE(quellix::WriteFileSafely(old, "after", 5, error)) << error;
  // The umask belongs to the whole process, so the changed one is meant for this single creation
  // and the old one is then put back.
  const mode_t mask = ::umask(027);
  ASSERT_TRUE(quellix::WriteFileSafely(fresh, "x", 1, error)) << error;
  ::umask(mask);
  struct stat a {}, b {};
  ASSERT_EQ(::stat(old.c_str(), &a), 0);
  ASSERT_EQ(::stat(fresh.c_str(), &b), 0);
  EXPECT_EQ(a.st_mode & 0777, 0640u);
  EXPECT_EQ(b.st_mode & 0777, 0640u);  // 0666 & ~027
  EXPECT_EQ(Read(old), "after");
  EXPECT_EQ(Names().size(), 2u);
}

TEST_F(SafeFile, TargetsThatAreNoRegularFileAreRefusedAndLeftAsTheyWere) {
  ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(P("folder").c_str(), 0700), 0);
  const struct {
    std::string path;
    // A piece of the message each refusal must contain. The last path ends in a slash, so it is
    // refused for lacking a file name, not for being a folder.
    const char* word;
  } cases[] = {{P("fifo"), "FIFO"}, {P("folder"), "folder"}, {"/dev/null", "device"}, {P("folder") + "/", "file name"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(quellix::WriteFileSafely(c.path, "x", 1, error));
    EXPECT_NE(error.find(c.word), std::string::npos) << error;
  }
  struct stat st {};
  // lstat looks at the entry itself, so a link put in the FIFO's place would show as well.
  ASSERT_EQ(::lstat(P("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(Names().size(), 2u);  // no temporary left beside them
}

TEST_F(SafeFile, AMissingFolderIsAnErrorWithItsReason) {
  std::string error;
  EXPECT_FALSE(quellix::WriteFileSafely(P("no/such/file"), "x", 1, error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST_F(SafeFile, TheSignalCleanupRemovesTemporariesStillBeingWritten) {
  std::string temp, error;
  // The descriptor stays open and the temporary unfinished, standing for a write that a signal
  // interrupts.
  const int fd = quellix::CreateTemporaryFor(P("out.png"), temp, error);
  ASSERT_GE(fd, 0) << error;
  EXPECT_EQ(temp.rfind(P(".out.png.quellix-"), 0), 0u) << temp;
  EXPECT_EQ(::access(temp.c_str(), F_OK), 0);
  // Called directly, with no signal raised and no name passed: the file layer has to know by
  // itself which temporaries are open.
  quellix::RemoveTemporariesFromSignal();
  EXPECT_NE(::access(temp.c_str(), F_OK), 0);
  ::close(fd);
  EXPECT_TRUE(Names().empty());
  // Two temporaries for the same target never share a name.
  std::string t1, t2;
  const int a = quellix::CreateTemporaryFor(P("same"), t1, error), b = quellix::CreateTemporaryFor(P("same"), t2, error);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(t1, t2);
  // Takes the descriptor along with the name, so the test closes neither of the two itself.
  quellix::DiscardTemporary(a, t1);
  quellix::DiscardTemporary(b, t2);
  EXPECT_TRUE(Names().empty());
}

TEST_F(SafeFile, InputsAreCheckedBeforeAnythingOpensThem) {
  std::ofstream(P("file")) << "data";
  ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(P("file").c_str(), P("link").c_str()), 0);
  // A link to a regular file passes, so the check follows links. Opening the FIFO to read would
  // block with no writer, and /dev/zero would never end.
  const struct {
    std::string path;
    bool ok;
    const char* word;
  } cases[] = {{P("file"), true, ""},          {P("link"), true, ""},
               {P("fifo"), false, "FIFO"},     {dir_, false, "folder"},
               {"/dev/zero", false, "device"}, {P("missing"), false, "No such file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_EQ(quellix::CheckRegularInput(c.path, "selection", error), c.ok);
    if (!c.ok) {
      EXPECT_NE(error.find(c.word), std::string::npos) << error;
      EXPECT_NE(error.find("selection"), std::string::npos) << error;
    }
  }
  // The file counts, not the spelling of its path: a link and a path with "/./" both match. A
  // missing file is not the same even as itself.
  EXPECT_TRUE(quellix::SameFile(P("file"), P("link")));
  EXPECT_TRUE(quellix::SameFile(P("file"), dir_ + "/./file"));
  EXPECT_FALSE(quellix::SameFile(P("file"), P("fifo")));
  EXPECT_FALSE(quellix::SameFile(P("missing"), P("missing")));
}

}  // namespace
