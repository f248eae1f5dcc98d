// A path a user names, as the walk names folders: POSIX keeps ".." for the
// system to follow, Windows reads a path as its prompt does.
#include <gtest/gtest.h>

#include <string>

#include "platform/last_error.h"
#include "platform/paths.h"

namespace {

std::string CurrentFolder() {
  std::string folder(GetCurrentDirectoryA(0, nullptr), '\0');
  folder.resize(GetCurrentDirectoryA(DWORD(folder.size()), &folder[0]));
  return folder;
}

TEST(FullPathTest, RelativeFromTheCurrentFolderWithEachSeparatorSingle) {
  if (SlashStartsAnyOption) GTEST_SKIP() << "Windows reads paths itself";
  const std::string here = CurrentFolder();
  const std::string stem = here == "/" ? "" : here;
  struct {
    const char* Named;
    std::string Full;
  } cases[] = {
      {"a.txt", stem + "/a.txt"},
      {"./docs//sub/./", stem + "/docs/sub"},
      {".", here},
      {"/", "/"},
      {"//tmp///x", "/tmp/x"},
      // ".." is the system's to follow: through a link it leads elsewhere
      // than the name before it says.
      {"/a/../b", "/a/../b"},
      {"-x.txt", stem + "/-x.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Named);
    std::string full;
    ASSERT_TRUE(FullPath(c.Named, full));
    EXPECT_EQ(full, c.Full);
  }
}

TEST(FullPathTest, OnWindowsDotsAreTakenAsThePromptTakesThem) {
  if (!SlashStartsAnyOption) GTEST_SKIP() << "POSIX keeps \"..\"";
  const std::string here = CurrentFolder();
  struct {
    const char* Named;
    std::string Full;
  } cases[] = {
      {"a.txt", here + "\\a.txt"},
      {"docs/sub/", here + "\\docs\\sub"},
      {"docs\\..\\b.txt", here + "\\b.txt"},
      {".", here},
      {"C:\\", "C:\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Named);
    std::string full;
    ASSERT_TRUE(FullPath(c.Named, full));
    EXPECT_EQ(full, c.Full);
  }
}

TEST(FullPathTest, AnEmptyPathNamesNothing) {
  std::string full;
  EXPECT_FALSE(FullPath("", full));
  EXPECT_NE(GetLastError(), DWORD(NO_ERROR));
}

}  // namespace
