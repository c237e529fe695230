// The folders the module asks the system for: the temporary folder (where the preferences
// file lies) and the module's own (where the manual and the window backend are found).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/module_folder.h"
#include "platform/temp_folder.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

bool EndsInSeparator(const std::string& s) {
#if defined(_WIN32)
  return !s.empty() && (s.back() == '\\' || s.back() == '/');
#else
  return !s.empty() && s.back() == '/';
#endif
}

TEST(TempFolder, IsTheEnvironmentsFolderEndingInASeparator) {
  // A folder named beyond ASCII comes back as the same folder, in UTF-8.
  for (const char* prefix : {"quellix-temp", "quellix-\xC3\xB6\xE6\xB8\xA9"}) {  // ö温
    SCOPED_TRACE(prefix);
    PrivateTempFolder folder(prefix);
    ASSERT_TRUE(folder.made());
    const std::string path = TempFolderPath();
    ASSERT_TRUE(EndsInSeparator(path)) << path;
    EXPECT_TRUE(SameFileOrFolder(PathFromUtf8(path), folder.path())) << path;
    // A name can follow directly.
    WriteFileBytes(PathFromUtf8(path + "probe"), {7});
    EXPECT_EQ(ReadFileBytes(folder.path() / "probe"), std::vector<uint8_t>{7});
  }
  EXPECT_TRUE(EndsInSeparator(TempFolderPath()));
  EXPECT_TRUE(fs::is_directory(PathFromUtf8(TempFolderPath())));
}

TEST(ModuleFolder, IsTheFolderOfTheBinaryThisCodeIsIn) {
  const std::string folder = ModuleFolderPath();
  ASSERT_TRUE(EndsInSeparator(folder)) << folder;
  // The test program is built into tests/platform of the build tree.
  EXPECT_TRUE(SameFileOrFolder(PathFromUtf8(folder), fs::path(QUELLIX_BINARY_DIR) / "tests" / "platform"))
      << folder;
}

}  // namespace
