// The forms of Windows paths that the Windows backend hands the system and
// gives back to the walk: each path with the form expected of it.
#include "support/windows_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Form {
  const wchar_t* Path;
  const wchar_t* Expected;
};

std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) narrow += c < 128 ? char(c) : '?';
  return narrow;
}

void Check(std::wstring (*form)(const std::wstring&), const Form& c) {
  EXPECT_EQ(Narrow(form(c.Path)), Narrow(c.Expected)) << Narrow(c.Path);
}

std::wstring LongFormOf(const std::wstring& path) {
  return LongForm(path);
}

TEST(WindowsPaths, LongForm) {
  const Form forms[] = {
      {L"C:\\docs\\a.txt", L"\\\\?\\C:\\docs\\a.txt"},
      {L"c:/docs/a.txt", L"\\\\?\\c:\\docs\\a.txt"},
      {L"C:\\", L"\\\\?\\C:\\"},
      {L"\\\\server\\share\\a.txt", L"\\\\?\\UNC\\server\\share\\a.txt"},
      {L"\\\\server\\share\\", L"\\\\?\\UNC\\server\\share\\"},
      {L"\\\\?\\C:\\x", L"\\\\?\\C:\\x"},
      {L"\\\\?\\Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}\\x",
       L"\\\\?\\Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}\\x"},
      {L"\\\\.\\C:", L"\\\\.\\C:"},
      // Relative paths, the drive's current folder among them, are the
      // system's to resolve.
      {L"docs\\a.txt", L"docs\\a.txt"},
      {L"C:", L"C:"},
      {L"C:docs", L"C:docs"},
  };
  for (const Form& c : forms) Check(LongFormOf, c);
}

TEST(WindowsPaths, UserForm) {
  const Form forms[] = {
      {L"\\\\?\\C:\\docs", L"C:\\docs"},
      {L"\\\\?\\C:\\", L"C:\\"},
      {L"\\\\?\\UNC\\server\\share\\docs", L"\\\\server\\share\\docs"},
      {L"\\\\?\\UNC\\server\\share\\", L"\\\\server\\share\\"},
      {L"C:\\docs", L"C:\\docs"},
      {L"\\\\server\\share", L"\\\\server\\share"},
      // No drive letter to stand for it: without "\\?\" it would be a
      // relative path.
      {L"\\\\?\\Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}\\docs",
       L"\\\\?\\Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}\\docs"},
      {L"\\\\?\\Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}\\",
       L"\\\\?\\Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}\\"},
      {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\x",
       L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\x"},
  };
  for (const Form& c : forms) Check(UserForm, c);
}

TEST(WindowsPaths, FolderToOpenGivesARootItsSeparator) {
  const Form forms[] = {
      {L"C:", L"C:\\"},
      {L"\\\\server\\share", L"\\\\server\\share\\"},
      {L"\\\\?\\C:", L"\\\\?\\C:\\"},
      {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share\\"},
      {L"\\\\?\\Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}",
       L"\\\\?\\Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}\\"},
      // Folders below a root, and roots already closed, stay.
      {L"C:\\docs", L"C:\\docs"},
      {L"C:\\", L"C:\\"},
      {L"\\\\server\\share\\docs", L"\\\\server\\share\\docs"},
      {L"\\\\server\\share\\", L"\\\\server\\share\\"},
      {L"\\\\?\\UNC\\server\\share\\docs", L"\\\\?\\UNC\\server\\share\\docs"},
      {L"\\\\?\\C:\\docs", L"\\\\?\\C:\\docs"},
      {L"\\\\?\\Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}\\docs",
       L"\\\\?\\Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}\\docs"},
      // A server alone is no folder, and a folder named like a drive
      // letter is not a drive.
      {L"\\\\server", L"\\\\server"},
      {L"docs", L"docs"},
      {L"1:", L"1:"},
  };
  for (const Form& c : forms) Check(FolderToOpen, c);
}

TEST(WindowsPaths, FinalPathsOfOnePlaceCompareAlike) {
  const Form forms[] = {
      {L"\\docs\\a.txt", L"\\docs\\a.txt"},
      // Wine gives "memo.txt." and "dir " without their ends.
      {L"\\docs.\\memo.txt.", L"\\docs\\memo.txt"},
      {L"\\dir \\a. . ", L"\\dir\\a"},
      // A name of dots alone vanishes, and the separators beside it are one.
      {L"\\docs\\...\\a", L"\\docs\\a"},
      {L"\\docs\\\\a", L"\\docs\\a"},
      {L"\\docs\\", L"\\docs"},
      {L"\\", L""},
      // Dots and spaces inside a name stay, and letter case is left as it is.
      {L"\\My Docs\\a.b.TXT", L"\\My Docs\\a.b.TXT"},
  };
  for (const Form& c : forms) Check(ComparableForm, c);
}

TEST(WindowsPaths, FolderOfAFinalPath) {
  const Form forms[] = {
      {L"\\docs\\a.txt", L"\\docs"},
      {L"\\a.txt", L""},
      {L"a.txt", L""},
  };
  for (const Form& c : forms) Check(FolderOfFinalPath, c);
}

}  // namespace
