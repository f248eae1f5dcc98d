// A file's work prints to the report target it is handed, and nowhere
// else: a worker's lines reach the file's own place in the report only so.
// Each print reaches the target whole, a line to a Take, a path longer than
// the block a line is made in too, whether standard output is a console or
// not.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "repair/file_turn.h"
#include "repair/rewrite_file.h"
#include "repair/walk_folder.h"
#include "support/output.h"
#include "support/run_state.h"
#include "tests/unit/kept_takes.h"
#include "tests/unit/virtual_tree_test.h"

namespace {

const std::string Path = "/top/a.txt";
// Past the block a print is made in on the stack.
const std::string LongPath = "/top/" + std::string(1500, 'n') + ".txt";
const std::string Lone = "ab\rcd";
const DWORD IoError = 5;  // EIO

enum class Work { Repair, LookUp };

struct SinkCase {
  const char* Name;
  Work Does;
  std::string FilePath;
  std::string Bytes;
  std::vector<Fault> Faults;
  std::vector<std::string> Lines;  // each Take the target gets
  int Failures;
  DWORD Attributes = FILE_ATTRIBUTE_ARCHIVE;
  uint64_t ListedSize = 0;  // 0: the file's length
};

void PrintTo(const SinkCase& c, std::ostream* os) {
  *os << c.Name;
}

void DoWork(const SinkCase& c, ReportSink& report) {
  switch (c.Does) {
    case Work::Repair:
      return RepairAction.Do(c.FilePath, false, NoTurn(), report,
                             INVALID_HANDLE_VALUE);
    case Work::LookUp: {
      uint64_t size = 0;
      LookUpChosenFile(c.FilePath, size, report);
      return;
    }
  }
}

class ReportSinkTest
    : public VirtualTreeTest,
      public testing::WithParamInterface<std::tuple<SinkCase, bool>> {};

TEST_P(ReportSinkTest, AFilesLinesGoWholeToTheTargetItIsHandedAlone) {
  const SinkCase& c = std::get<0>(GetParam());
  const bool console = std::get<1>(GetParam());
  Platform.AddFile(c.FilePath, c.Bytes, c.Attributes);
  if (c.ListedSize) Platform.SetListedSize(c.FilePath, c.ListedSize);
  for (Fault fault : c.Faults) {
    fault.Path = c.FilePath;
    Platform.Add(fault);
  }
  if (console) Platform.ShowReportOnConsole();
  ShowWalk = true;
  const int32_t failuresBefore = FailureCount.load();
  KeptTakes kept;

  const std::string out = Report([&] { DoWork(c, kept); });

  EXPECT_EQ(kept.Takes, c.Lines);
  EXPECT_EQ(out, "");
  EXPECT_EQ(Platform.ConsoleWrites(), std::vector<std::string>());
  EXPECT_EQ(FailureCount.load() - failuresBefore, c.Failures);
}

std::string CaseName(
    const testing::TestParamInfo<std::tuple<SinkCase, bool>>& info) {
  return std::string(std::get<0>(info.param).Name) +
         (std::get<1>(info.param) ? "ToAConsole" : "ToAFile");
}

Fault On(Call call, DWORD code, uint64_t at = 0) {
  return Fault{call, "", code, at, 0};
}

INSTANTIATE_TEST_SUITE_P(
    Works, ReportSinkTest,
    testing::Combine(
        testing::Values(
            SinkCase{
                "Replaced", Work::Repair, Path, Lone, {}, {Replaced(Path)}, 0},
            SinkCase{"ReplacedPastTheBlock",
                     Work::Repair,
                     LongPath,
                     Lone,
                     {},
                     {Replaced(LongPath)},
                     0},
            SinkCase{
                "NothingToRepair", Work::Repair, Path, "ab\r\n", {}, {}, 0},
            SinkCase{"OpenRefused",
                     Work::Repair,
                     Path,
                     Lone,
                     {On(Call::Open, AccessDenied)},
                     {Failed(AccessDenied, Path)},
                     1},
            SinkCase{"ReadFails",
                     Work::Repair,
                     Path,
                     Lone,
                     {On(Call::Read, IoError)},
                     {Failed(IoError, Path)},
                     1},
            SinkCase{"LeftDamaged",
                     Work::Repair,
                     Path,
                     Lone,
                     {On(Call::Write, ERROR_DISK_FULL, 4),
                      On(Call::PutBack, IoError)},
                     {Damaged(ERROR_DISK_FULL, Path)},
                     1},
            SinkCase{"LookUpSkipsByAttribute",
                     Work::LookUp,
                     Path,
                     Lone,
                     {},
                     {"skip file by attribute : a.txt\n"},
                     0,
                     FILE_ATTRIBUTE_HIDDEN},
            SinkCase{"LookUpSkipsTooLarge",
                     Work::LookUp,
                     Path,
                     Lone,
                     {},
                     {"skip too large file : a.txt\n"},
                     0,
                     FILE_ATTRIBUTE_ARCHIVE,
                     uint64_t(1) << 32}),
        testing::Bool()),
    CaseName);

}  // namespace
