// The folder walk over the in-memory platform: the order it visits folders
// and files in, what it chooses and skips, how it goes on past a failure and
// where an interrupt stops it. The report is compared whole, and every file
// is left repaired exactly when the report says it was replaced.
#include "repair/walk_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/run.h"
#include "repair/rewrite_file.h"
#include "tests/unit/virtual_tree_test.h"

namespace {

const std::string Lone = "a\rb";
const std::string Fine = "a\r\nb";
const uint64_t FourGiB = uint64_t(1) << 32;

struct Entry {
  std::string Path;
  bool IsFolder;
  std::string Bytes;
  DWORD Attributes;
  uint64_t ListedSize;  // 0: the length of Bytes
  DWORD Tag = 0;        // 0: a reparse point is a symbolic link
  DWORD NameError = 0;  // the listing's, for the entry's name
};

Entry File(const std::string& path, const std::string& bytes = Lone,
           DWORD attributes = FILE_ATTRIBUTE_ARCHIVE) {
  return Entry{path, false, bytes, attributes, 0};
}

Entry Folder(const std::string& path,
             DWORD attributes = FILE_ATTRIBUTE_DIRECTORY) {
  return Entry{path, true, "", attributes, 0};
}

// OneDrive's own tag for its folders and files (Files On-Demand).
const DWORD OneDriveTag = 0x9000701A;
const DWORD OnlineOnly = 0x00400000;  // FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS

Entry Tagged(Entry entry, DWORD tag) {
  entry.Attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  entry.Tag = tag;
  return entry;
}

// A name that the listing could not give as it stands.
const DWORD NameLost = 84;  // EILSEQ

Entry Lost(Entry entry) {
  entry.NameError = NameLost;
  return entry;
}

// A folder on a failing disk: its listing fails with an I/O error.
const DWORD DeviceFailed = 5;  // EIO

Entry LargeFile(const std::string& path, uint64_t listedSize) {
  Entry entry = File(path);
  entry.ListedSize = listedSize;
  return entry;
}

struct WalkCase {
  const char* Name;
  const char* Masks;
  std::vector<Entry> Tree;  // in the order the listings give them
  std::vector<Fault> Faults;
  std::vector<std::pair<Call, std::string>> Interrupts;
  std::string Report;  // of a walk from /top
};

void PrintTo(const WalkCase& c, std::ostream* os) {
  *os << c.Name;
}

class WalkFolderTest : public VirtualTreeTest,
                       public testing::WithParamInterface<WalkCase> {};

TEST_P(WalkFolderTest, ReportsAndRepairsInTheWalksOrder) {
  const WalkCase& c = GetParam();
  Platform.AddFolder("/top");
  for (const Entry& entry : c.Tree) {
    if (entry.IsFolder)
      Platform.AddFolder(entry.Path, entry.Attributes);
    else
      Platform.AddFile(entry.Path, entry.Bytes, entry.Attributes);
    if (entry.ListedSize) Platform.SetListedSize(entry.Path, entry.ListedSize);
    if (entry.Tag) Platform.SetReparseTag(entry.Path, entry.Tag);
    if (entry.NameError) Platform.SetNameError(entry.Path, entry.NameError);
  }
  for (const Fault& fault : c.Faults) Platform.Add(fault);
  for (const auto& interrupt : c.Interrupts)
    Platform.InterruptOn(interrupt.first, interrupt.second);
  ASSERT_TRUE(SplitMasks(c.Masks));

  const std::string report = Report([] { WalkFolder("/top", RepairAction); });

  EXPECT_EQ(report, c.Report);
  int replaced = 0;
  for (const Entry& entry : c.Tree) {
    if (entry.IsFolder) continue;
    const bool named = report.find(Replaced(entry.Path)) != std::string::npos;
    replaced += named;
    EXPECT_EQ(Platform.Bytes(entry.Path), named ? Fine : entry.Bytes)
        << entry.Path;
  }
  EXPECT_EQ(RewrittenCount.load(), replaced);
}

std::string CaseName(const testing::TestParamInfo<WalkCase>& info) {
  return info.param.Name;
}

const char* const DefaultMasks = "*.txt;*.htm;*.html";

INSTANTIATE_TEST_SUITE_P(
    Order, WalkFolderTest,
    testing::Values(
        WalkCase{
            "AnEmptyFolderIsItsLineAlone", DefaultMasks, {}, {}, {}, "/top\n"},
        WalkCase{"FilesFirstThenEachSubfolderDepthFirstInListingOrder",
                 "*.txt",
                 {File("/top/b.txt"), File("/top/a.txt"), Folder("/top/z"),
                  Folder("/top/z/q"), File("/top/z/q/f.txt"),
                  File("/top/z/c.txt"), Folder("/top/y"), File("/top/y/d.txt")},
                 {},
                 {},
                 "/top\n"
                 "replaced: /top/b.txt\n"
                 "replaced: /top/a.txt\n"
                 "/top/z\n"
                 "replaced: /top/z/c.txt\n"
                 "/top/z/q\n"
                 "replaced: /top/z/q/f.txt\n"
                 "/top/y\n"
                 "replaced: /top/y/d.txt\n"},
        WalkCase{"EachMaskIsListedInTurn",
                 "*.htm;*.txt",
                 {File("/top/a.txt"), File("/top/b.htm"), File("/top/c.txt")},
                 {},
                 {},
                 "/top\n"
                 "replaced: /top/b.htm\n"
                 "replaced: /top/a.txt\n"
                 "replaced: /top/c.txt\n"},
        // Handed over twice, the file is found fine the second time.
        WalkCase{"AFileUnderTwoMasksIsRepairedOnce",
                 "*.txt;A*",
                 {File("/top/a.txt")},
                 {},
                 {},
                 "/top\nreplaced: /top/a.txt\n"},
        WalkCase{
            "NoMaskListsFoldersOnly",
            "",
            {File("/top/a.txt"), Folder("/top/sub"), File("/top/sub/b.txt")},
            {},
            {},
            "/top\n/top/sub\n"}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Choice, WalkFolderTest,
    testing::Values(
        WalkCase{
            "SkippedFilesAreNamedAsTheListingMeetsThem",
            "*.txt",
            {File("/top/h.txt", Lone, FILE_ATTRIBUTE_HIDDEN),
             File("/top/n.txt", Lone, FILE_ATTRIBUTE_NORMAL),
             LargeFile("/top/big.txt", FourGiB), File("/top/fine.txt", Fine),
             LargeFile("/top/almost.txt", FourGiB - 1)},
            {},
            {},
            "/top\n"
            "skip file by attribute : h.txt\n"
            "skip too large file : big.txt\n"
            "replaced: /top/n.txt\n"
            "replaced: /top/almost.txt\n"},
        // A folder with the archive bit is handed to the rewrite,
        // whose open fails, and walked all the same.
        WalkCase{"AFolderNamedLikeAFile",
                 DefaultMasks,
                 {Folder("/top/x.txt",
                         FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE),
                  File("/top/x.txt/in.txt"), Folder("/top/y.txt")},
                 {},
                 {},
                 "/top\n" + Failed(IsAFolder, "/top/x.txt") +
                     "/top/x.txt\n"
                     "replaced: /top/x.txt/in.txt\n"
                     "/top/y.txt\n"},
        WalkCase{"AFolderThatIsALinkIsNotWalked",
                 "*.txt",
                 {Folder("/top/link", FILE_ATTRIBUTE_DIRECTORY |
                                          FILE_ATTRIBUTE_REPARSE_POINT),
                  File("/top/link/in.txt"), Folder("/top/real"),
                  File("/top/real/in.txt")},
                 {},
                 {},
                 "/top\n/top/real\nreplaced: /top/real/in.txt\n"},
        // Files On-Demand: every folder and file is a reparse
        // point with a cloud tag, which leads nowhere else. A file
        // kept online only would be downloaded by the read.
        WalkCase{"OneDriveFoldersAreWalkedAndOnlineFilesSkipped",
                 "*.txt",
                 {Tagged(Folder("/top/Documents"), OneDriveTag),
                  Tagged(File("/top/Documents/here.txt"), OneDriveTag),
                  Tagged(File("/top/Documents/online.txt", Lone,
                              FILE_ATTRIBUTE_ARCHIVE | OnlineOnly),
                         OneDriveTag),
                  Tagged(Folder("/top/Documents/deeper"), OneDriveTag),
                  Tagged(File("/top/Documents/deeper/in.txt"), OneDriveTag)},
                 {},
                 {},
                 "/top\n/top/Documents\n"
                 "skip file by attribute : online.txt\n"
                 "replaced: /top/Documents/here.txt\n"
                 "/top/Documents/deeper\n"
                 "replaced: /top/Documents/deeper/in.txt\n"},
        // Each is reported once, by the name the listing gave, and neither
        // opened nor walked into by it.
        WalkCase{"NamesTheListingCouldNotGiveAreReported",
                 "*.txt",
                 {Lost(File("/top/n?te.txt")), File("/top/a.txt"),
                  Lost(File("/top/h?dden.txt", Lone, FILE_ATTRIBUTE_HIDDEN)),
                  Lost(Folder("/top/?ld")), File("/top/?ld/inner.txt"),
                  Folder("/top/sub"), File("/top/sub/b.txt")},
                 {},
                 {},
                 "/top\n" + Failed(NameLost, "/top/n?te.txt") +
                     Failed(NameLost, "/top/h?dden.txt") +
                     "replaced: /top/a.txt\n" + Failed(NameLost, "/top/?ld") +
                     "/top/sub\n"
                     "replaced: /top/sub/b.txt\n"},
        // A junction is a name surrogate whatever its name says.
        WalkCase{"AJunctionIsNotWalked",
                 "*.txt",
                 {Tagged(Folder("/top/junction"), IO_REPARSE_TAG_MOUNT_POINT),
                  File("/top/junction/in.txt")},
                 {},
                 {},
                 "/top\n"}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Failures, WalkFolderTest,
    testing::Values(
        WalkCase{"AFailedFileDoesNotStopTheOthers",
                 "*.txt",
                 {File("/top/a.txt"), File("/top/b.txt"),
                  File("/top/ro.txt", Lone,
                       FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY)},
                 {Fault{Call::Open, "/top/a.txt", HeldByAnother}},
                 {},
                 "/top\n" + Failed(HeldByAnother, "/top/a.txt") +
                     "replaced: /top/b.txt\n" +
                     Failed(AccessDenied, "/top/ro.txt")},
        WalkCase{"AFolderThatCannotBeListedIsItsLineAlone",
                 "*.txt",
                 {Folder("/top/sub"), File("/top/sub/a.txt"),
                  Folder("/top/sub/deeper"), Folder("/top/next"),
                  File("/top/next/b.txt")},
                 {Fault{Call::List, "/top/sub", NoSuchPath}},
                 {},
                 "/top\n/top/sub\n/top/next\nreplaced: /top/next/b.txt\n"},
        // The second listing of the folder is the one for its subfolders.
        WalkCase{
            "SubfoldersThatCannotBeListedAreNotWalked",
            "*.txt",
            {File("/top/a.txt"), Folder("/top/sub"), File("/top/sub/b.txt")},
            {Fault{Call::List, "/top", NoSuchPath, 0, 2}},
            {},
            "/top\nreplaced: /top/a.txt\n"},
        // A folder that fails for any cause but being gone or closed is
        // reported, never passed for an empty one, and the walk goes on.
        WalkCase{"AFolderOnAFailingDeviceIsReported",
                 "*.txt",
                 {Folder("/top/sub"), File("/top/sub/a.txt"),
                  Folder("/top/next"), File("/top/next/b.txt")},
                 {Fault{Call::List, "/top/sub", DeviceFailed}},
                 {},
                 "/top\n/top/sub\n" + Failed(DeviceFailed, "/top/sub") +
                     "/top/next\nreplaced: /top/next/b.txt\n"},
        WalkCase{
            "SubfoldersOnAFailingDeviceAreReported",
            "*.txt",
            {File("/top/a.txt"), Folder("/top/sub"), File("/top/sub/b.txt")},
            {Fault{Call::List, "/top", DeviceFailed, 0, 2}},
            {},
            "/top\nreplaced: /top/a.txt\n" + Failed(DeviceFailed, "/top")},
        WalkCase{
            "AFolderThatFailsPartWayThroughIsReported",
            "*.txt",
            {Folder("/top/sub"), File("/top/sub/a.txt"), File("/top/sub/b.txt"),
             Folder("/top/next"), File("/top/next/c.txt")},
            {Fault{Call::ListNext, "/top/sub", DeviceFailed}},
            {},
            "/top\n/top/sub\n" + Failed(DeviceFailed, "/top/sub") +
                "/top/next\nreplaced: /top/next/c.txt\n"}),
    CaseName);

// An interrupt stops the walk between two files: a file whose write has
// begun is finished, one that has not is left as it was, and nothing after
// it is visited.
INSTANTIATE_TEST_SUITE_P(
    Interrupts, WalkFolderTest,
    testing::Values(WalkCase{"AtTheFirstOpen",
                             "*.txt",
                             {File("/top/a.txt"), File("/top/b.txt"),
                              Folder("/top/sub"), File("/top/sub/c.txt")},
                             {},
                             {{Call::Open, "/top/a.txt"}},
                             "/top\n"},
                    WalkCase{"DuringAWrite",
                             "*.txt",
                             {File("/top/a.txt"), File("/top/b.txt"),
                              Folder("/top/sub"), File("/top/sub/c.txt")},
                             {},
                             {{Call::Write, "/top/a.txt"}},
                             "/top\nreplaced: /top/a.txt\n"},
                    WalkCase{"WhileASubfolderIsListed",
                             "*.txt",
                             {File("/top/a.txt"), Folder("/top/sub"),
                              File("/top/sub/c.txt"), Folder("/top/sub/deeper"),
                              Folder("/top/next")},
                             {},
                             {{Call::List, "/top/sub"}},
                             "/top\nreplaced: /top/a.txt\n/top/sub\n"}),
    CaseName);

}  // namespace

namespace {

// A name holding a control character is quoted on every line that shows it,
// so that none can forge a line of the report (here folders x, a line feed
// and "replaced: ", then etc, then passwd); a name without one is shown as
// it stands, quotes and backslashes included.
TEST_F(VirtualTreeTest, NamesHoldingControlsAreQuotedOnEveryLine) {
  const std::string damagedBytes = "ab\rcd\ref";
  Platform.AddFolder("/top");
  Platform.AddFile("/top/h\t.txt", Lone, FILE_ATTRIBUTE_HIDDEN);
  Platform.AddFile("/top/big\x1b[2K.txt", Lone);
  Platform.SetListedSize("/top/big\x1b[2K.txt", FourGiB);
  Platform.AddFile("/top/held\r.txt", Lone);
  Platform.AddFile("/top/d\x7f.txt", damagedBytes);
  Platform.AddFile("/top/q\"\\.txt", Lone);
  Platform.AddFolder("/top/x\nreplaced: /etc/passwd");
  Platform.AddFile("/top/x\nreplaced: /etc/passwd/in.txt", Lone);
  Platform.Add(Fault{Call::Open, "/top/held\r.txt", HeldByAnother});
  Platform.Add(Fault{Call::Write, "/top/d\x7f.txt", ERROR_DISK_FULL, 4});
  Platform.Add(Fault{Call::PutBack, "/top/d\x7f.txt", 5, 2});
  ASSERT_TRUE(SplitMasks("*.txt"));

  const std::string report = Report([] { WalkFolder("/top", RepairAction); });

  EXPECT_EQ(report,
            "/top\n"
            "skip file by attribute : \"h\\t.txt\"\n"
            "skip too large file : \"big\\033[2K.txt\"\n" +
                Failed(HeldByAnother, "\"/top/held\\r.txt\"") +
                Damaged(ERROR_DISK_FULL, "\"/top/d\\177.txt\"") +
                "replaced: /top/q\"\\.txt\n"
                "\"/top/x\\nreplaced: \"\n"
                "\"/top/x\\nreplaced: /etc\"\n"
                "\"/top/x\\nreplaced: /etc/passwd\"\n"
                "replaced: \"/top/x\\nreplaced: /etc/passwd/in.txt\"\n");
  EXPECT_EQ(Platform.Bytes("/top/held\r.txt"), Lone);
  EXPECT_EQ(Platform.Bytes("/top/q\"\\.txt"), Fine);
  EXPECT_EQ(Platform.Bytes("/top/x\nreplaced: /etc/passwd/in.txt"), Fine);
  EXPECT_EQ(RewrittenCount.load(), 2);
}

}  // namespace
