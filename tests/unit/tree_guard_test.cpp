// The tree guard both backends share: which folders the walk is in after
// each read, what a folder about to be read must be, and what is refused.
// Each backend's own answer (what a folder is) is played by a table: every
// folder has a number, and the number of the folder it really lies in.
#include "support/tree_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the backend finds once a folder is open: which folder it is, and
// which it lies in (-1: the look at that fails).
struct Opened {
  int Id;
  int Parent;
};

class TableQuery final : public FolderQuery<int> {
 public:
  explicit TableQuery(Opened opened) : Folder(opened) {}
  Answer IsKept(const int& kept) override {
    return kept == Folder.Id ? Answer::Yes : Answer::No;
  }
  Answer IsEntryOf(const int& kept) override {
    if (Folder.Parent < 0) return Answer::Failed;
    return kept == Folder.Parent ? Answer::Yes : Answer::No;
  }
  Answer Identify(int& identity) override {
    identity = Folder.Id;
    return Answer::Yes;
  }

 private:
  Opened Folder;
};

struct Step {
  std::string Folder;
  Opened Found;
  Standing ExpectStanding;
  Verdict ExpectVerdict;
};

struct GuardCase {
  const char* Name;
  PathStyle Style;
  std::vector<Step> Steps;
};

const char* Text(Standing standing) {
  switch (standing) {
    case Standing::Unguarded:
      return "Unguarded";
    case Standing::Top:
      return "Top";
    case Standing::Same:
      return "Same";
    case Standing::Entry:
      return "Entry";
    case Standing::Beyond:
      return "Beyond";
  }
  return "?";
}

const char* Text(Verdict verdict) {
  switch (verdict) {
    case Verdict::Refused:
      return "Refused";
    case Verdict::Failed:
      return "Failed";
    case Verdict::NoMemory:
      return "NoMemory";
    case Verdict::Admitted:
      return "Admitted";
    case Verdict::Entered:
      return "Entered";
  }
  return "?";
}

void Walk(TreeGuard<int>& guard, const Step& step) {
  SCOPED_TRACE(step.Folder);
  const Standing standing = guard.Find(step.Folder);
  EXPECT_STREQ(Text(standing), Text(step.ExpectStanding));
  TableQuery query(step.Found);
  EXPECT_STREQ(Text(guard.Admit(step.Folder, standing, query)),
               Text(step.ExpectVerdict));
}

const Standing Unguarded = Standing::Unguarded;
const Standing Top = Standing::Top;
const Standing Same = Standing::Same;
const Standing Entry = Standing::Entry;
const Standing Beyond = Standing::Beyond;
const Verdict Refused = Verdict::Refused;
const Verdict Failed = Verdict::Failed;
const Verdict Admitted = Verdict::Admitted;
const Verdict Entered = Verdict::Entered;

const GuardCase Cases[] = {
    {"EachFolderIsCheckedAgainstTheOneItWasListedIn",
     PathStyle::Posix,
     {{"/t", {1, 0}, Top, Entered},
      {"/t/a", {2, 1}, Entry, Entered},
      {"/t/a", {2, 1}, Same, Admitted},
      // Swapped for another folder since it was listed.
      {"/t/a", {9, 1}, Same, Refused},
      {"/t/a/b", {3, 2}, Entry, Entered},
      // Back up two levels: the sibling is checked against /t.
      {"/t/c", {4, 1}, Entry, Entered},
      // A rename or a link on the way led the open into /t/a.
      {"/t/c/d", {5, 2}, Entry, Refused},
      // The refusal leaves /t/c the last of them.
      {"/t/c/e", {6, 4}, Entry, Entered}}},
    {"AFolderOutsideThemAllStartsANewTree",
     PathStyle::Posix,
     {{"/t", {1, 0}, Top, Entered},
      {"/t/a", {2, 1}, Entry, Entered},
      {"/u", {7, 0}, Top, Entered},
      // /t is no longer one of them, so nothing vouches for /t/a.
      {"/t/a", {2, 1}, Top, Entered}}},
    {"ANameThatOnlyBeginsAsTheFolderIsNotInIt",
     PathStyle::Posix,
     {{"/t", {1, 0}, Top, Entered},
      {"/tx", {2, 0}, Top, Entered},
      {"/t/a", {3, 1}, Top, Entered}}},
    {"AFolderTwoNamesDownIsRefusedAndTheLastStays",
     PathStyle::Posix,
     {{"/t", {1, 0}, Top, Entered},
      {"/t/a/b", {3, 2}, Beyond, Refused},
      {"/t", {1, 0}, Same, Admitted},
      {"/t/a", {2, 1}, Entry, Entered}}},
    {"ARelativePathIsReadUnguardedAndKeepsNothing",
     PathStyle::Posix,
     {{"/t", {1, 0}, Top, Entered},
      {"t/a", {2, 1}, Unguarded, Admitted},
      {".", {5, 0}, Unguarded, Admitted},
      {"", {5, 0}, Unguarded, Admitted},
      {"/t/a", {2, 1}, Entry, Entered}}},
    {"TheRootHoldsItsEntries",
     PathStyle::Posix,
     {{"/", {1, 0}, Top, Entered},
      {"/a", {2, 1}, Entry, Entered},
      {"/a/b", {3, 2}, Entry, Entered},
      {"/c", {4, 1}, Entry, Entered},
      {"/", {1, 0}, Same, Admitted}}},
    {"AFolderWhoseLookFailsIsNotKept",
     PathStyle::Posix,
     {{"/t", {1, 0}, Top, Entered},
      {"/t/a", {2, -1}, Entry, Failed},
      {"/t/a/b", {3, 2}, Beyond, Refused},
      {"/t/b", {4, 1}, Entry, Entered}}},
    {"WindowsDriveRootAsTheWalkNamesIt",
     PathStyle::Windows,
     {{"C:", {1, 0}, Top, Entered},
      {"C:\\a", {2, 1}, Entry, Entered},
      {"C:\\a\\b", {3, 2}, Entry, Entered},
      {"C:\\c", {4, 1}, Entry, Entered},
      {"C:\\c", {5, 1}, Same, Refused},
      {"C:\\c\\d\\e", {6, 5}, Beyond, Refused}}},
    {"WindowsDriveRootWithItsSeparator",
     PathStyle::Windows,
     {{"C:\\", {1, 0}, Top, Entered}, {"C:\\a", {2, 1}, Entry, Entered}}},
    {"WindowsSharesAndDevicePaths",
     PathStyle::Windows,
     {{"\\\\server\\share", {1, 0}, Top, Entered},
      {"\\\\server\\share\\a", {2, 1}, Entry, Entered},
      {"\\\\server\\share\\a", {2, 9}, Same, Admitted},
      {"\\\\?\\C:\\x", {3, 0}, Top, Entered},
      {"\\\\?\\C:\\x\\y", {4, 1}, Entry, Refused},
      {"d:", {5, 0}, Top, Entered}}},
    {"WindowsRelativePaths",
     PathStyle::Windows,
     {{"C:\\t", {1, 0}, Top, Entered},
      {"\\t\\a", {2, 1}, Unguarded, Admitted},
      {"C:t", {2, 1}, Unguarded, Admitted},
      {"t\\a", {2, 1}, Unguarded, Admitted},
      {"C:\\t\\a", {2, 1}, Entry, Entered}}},
    {"WindowsANameThatOnlyBeginsAsTheFolder",
     PathStyle::Windows,
     {{"C:\\t", {1, 0}, Top, Entered}, {"C:\\tx", {2, 0}, Top, Entered}}},
    // A path's separators are its style's alone.
    {"PosixBackslashIsPartOfAName",
     PathStyle::Posix,
     {{"/t", {1, 0}, Top, Entered},
      {"/t/a\\b", {2, 1}, Entry, Entered},
      {"C:", {3, 0}, Unguarded, Admitted}}},
};

TEST(TreeGuardTest, Table) {
  for (const GuardCase& guardCase : Cases) {
    SCOPED_TRACE(guardCase.Name);
    TreeGuard<int> guard(guardCase.Style);
    for (const Step& step : guardCase.Steps) Walk(guard, step);
  }
}

// Each folder the walk is in is known by its own identity however deep the
// tree, and however far back up the walk has come.
TEST(TreeGuardTest, EveryLevelOfADeepTreeKeepsItsOwnIdentity) {
  const int levels = 300;
  TreeGuard<int> guard(PathStyle::Posix);
  std::vector<std::string> paths;
  std::string path;
  for (int level = 0; level < levels; ++level) {
    path += "/" + std::to_string(level);
    paths.push_back(path);
    Walk(guard, {path,
                 {level + 1, level},
                 level == 0 ? Standing::Top : Standing::Entry,
                 Verdict::Entered});
  }
  EXPECT_EQ(guard.Depth(), size_t(levels));
  for (int level = levels - 1; level >= 0; level -= 37) {
    Walk(guard, {paths[level], {level + 2, 0}, Same, Refused});
    Walk(guard, {paths[level], {level + 1, 0}, Same, Admitted});
    EXPECT_EQ(guard.Depth(), size_t(level + 1));
    EXPECT_EQ(guard.Deepest(), level + 1);
  }
  Walk(guard, {paths[2] + "/x", {1000, 3}, Entry, Entered});
  EXPECT_EQ(guard.Depth(), 4u);
}

}  // namespace
