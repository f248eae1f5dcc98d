// A rewrite done beside other files: when it waits for the files before it,
// and when it lets the files after it take their room on disk, by what its
// lengthening takes of the space free.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repair/file_turn.h"
#include "repair/rewrite_file.h"
#include "support/output.h"
#include "tests/unit/virtual_tree_test.h"

namespace {

const char* const Path = "/top/a.txt";
const std::string Original = "ab\rcd\ref";
const std::string Repaired = "ab\r\ncd\r\nef";

// Notes each wait and each word to the files after it, with whether the
// file was already written when its room was said to be taken.
class NotedTurn final : public FileTurn {
 public:
  explicit NotedTurn(const VirtualPlatform& platform) : Platform(platform) {}
  void AfterEarlierFiles() override { Noted.push_back("after earlier files"); }
  void AfterEarlierRoom() override { Noted.push_back("after earlier room"); }
  void RoomTaken() override {
    Noted.push_back(Platform.Bytes(Path) == Repaired ? "room taken, written"
                                                     : "room taken");
  }
  bool RoomIsShort(uint64_t, uint64_t) override { return true; }
  bool BesideOthers() override { return true; }
  bool RoomForLines(size_t) override { return true; }
  std::vector<std::string> Noted;

 private:
  const VirtualPlatform& Platform;
};

struct TurnCase {
  const char* Name;
  std::string Bytes;
  LengtheningRoom Room;
  std::vector<Fault> Faults;
  std::vector<std::string> Noted;
  DWORD Reported;   // NO_ERROR: replaced, or silent when nothing to repair
  bool OtherNames;  // MayHaveOtherNames says so
};

void PrintTo(const TurnCase& c, std::ostream* os) {
  *os << c.Name;
}

class RewriteTurnTest : public VirtualTreeTest,
                        public testing::WithParamInterface<TurnCase> {};

TEST_P(RewriteTurnTest, WaitsAndLetsGoInTheWalksOrder) {
  const TurnCase& c = GetParam();
  Platform.AddFile(Path, c.Bytes);
  Platform.SetLengtheningRoom(Path, c.Room);
  if (c.OtherNames) Platform.SetOtherNames(Path);
  for (const Fault& fault : c.Faults) Platform.Add(fault);
  NotedTurn turn(Platform);

  const std::string report =
      Report([&] { RewriteFile(Path, StandardOutput(), turn); });

  EXPECT_EQ(turn.Noted, c.Noted);
  const bool changed = c.Bytes == Original && c.Reported == NO_ERROR;
  EXPECT_EQ(report, c.Reported != NO_ERROR ? Failed(c.Reported, Path)
                    : changed              ? Replaced(Path)
                                           : "");
  EXPECT_EQ(Platform.Bytes(Path), changed ? Repaired : c.Bytes);
}

const Fault DiskFullOnce{Call::Lengthen, Path, ERROR_DISK_FULL, 0, 1};
const Fault DiskFull{Call::Lengthen, Path, ERROR_DISK_FULL};

INSTANTIATE_TEST_SUITE_P(
    Room, RewriteTurnTest,
    testing::Values(
        // Reserved: the files after it may take theirs before its writes.
        TurnCase{"Reserved",
                 Original,
                 LengtheningRoom::Reserved,
                 {},
                 {"after earlier room", "room taken"},
                 NO_ERROR,
                 false},
        // Taken as the writes go: held until the file is done.
        TurnCase{"TakenByTheWrites",
                 Original,
                 LengtheningRoom::TakenByWrites,
                 {},
                 {"after earlier room"},
                 NO_ERROR,
                 false},
        TurnCase{"HeldInItsOwnBlocks",
                 Original,
                 LengtheningRoom::None,
                 {},
                 {},
                 NO_ERROR,
                 false},
        // Refused, then found once the files before it gave theirs back.
        TurnCase{"RefusedThenFoundOnceEarlierFilesAreDone",
                 Original,
                 LengtheningRoom::Reserved,
                 {DiskFullOnce},
                 {"after earlier room", "after earlier files", "room taken"},
                 NO_ERROR,
                 false},
        // Refused for good: it takes nothing, and says so.
        TurnCase{"RefusedForGood",
                 Original,
                 LengtheningRoom::TakenByWrites,
                 {DiskFull},
                 {"after earlier room", "after earlier files", "room taken"},
                 ERROR_DISK_FULL,
                 false},
        // Opened again once the files before it are done, then in turn
        // for its room like any other.
        TurnCase{"AFileWithOtherNamesIsOpenedAgainInItsTurn",
                 Original,
                 LengtheningRoom::Reserved,
                 {},
                 {"after earlier files", "after earlier room", "room taken"},
                 NO_ERROR,
                 true},
        TurnCase{"NothingToRepair",
                 "ab\r\ncd",
                 LengtheningRoom::TakenByWrites,
                 {},
                 {},
                 NO_ERROR,
                 false}),
    [](const testing::TestParamInfo<TurnCase>& info) {
      return std::string(info.param.Name);
    });

}  // namespace
