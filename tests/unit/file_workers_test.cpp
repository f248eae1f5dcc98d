// The walk with its files done on several threads, over the in-memory
// platform, against the same walk on one: the report, the count and every
// byte left are the one-thread run's, whatever order the files finish in.
// On many threads the platform has each file wait, at its lengthening, for
// the files after it in the one-thread run's order, wherever they can go
// first, and holds large files a while: the files take their room and
// finish against the walk's order, and a case fails if no file was ever
// lengthened or closed with a later one in hand.
#include "repair/file_workers.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli/run.h"
#include "repair/rewrite_file.h"
#include "repair/walk_folder.h"
#include "support/run_state.h"
#include "tests/unit/virtual_platform.h"

namespace {

const std::string Lone = "a\rb\r";
const std::string Fine = "a\r\nb\r\n";
const std::string Mixed = "a\rb\r\n";
const uint64_t MiB = uint64_t(1) << 20;

std::string Repeated(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A file's bytes are Piece, Times over: made when the tree is, so that a
// large file costs no memory in the cases that do not run it.
struct TreeFile {
  std::string Path;
  std::string Piece;
  DWORD Attributes = FILE_ATTRIBUTE_ARCHIVE;
  LengtheningRoom Room = LengtheningRoom::Reserved;
  size_t Times = 1;
};

struct WorkersCase {
  const char* Name;
  const char* Masks;
  std::vector<TreeFile> Files;
  std::vector<std::string> Folders;  // besides those the files are in
  std::vector<Fault> Faults;
  uint64_t Free = 0;  // the volume's space free; 0: no limit
  // The most bytes the threads may hold open to write at once; 0: no check.
  uint64_t MostInHand = 0;
};

void PrintTo(const WorkersCase& c, std::ostream* os) {
  *os << c.Name;
}

struct Outcome {
  std::string Report;
  int32_t Count;
  std::map<std::string, std::string> Bytes;
  int SideBySide;
  uint64_t MostInHand;
  int OpenHandles;
  std::vector<std::string> Misuses;
  std::vector<std::string> Order;  // of the opens to write
};

// `forWaits`: the threads once the files are found waiting, which every read
// does with readsWait.
Outcome Walk(const WorkersCase& c, int threads,
             const std::vector<std::string>& order = {}, int forWaits = 0,
             bool readsWait = false) {
  VirtualPlatform platform;
  if (readsWait) platform.SetReadsWait();
  platform.AddFolder("/top");
  for (const std::string& folder : c.Folders) platform.AddFolder(folder);
  for (const TreeFile& file : c.Files) {
    platform.AddFile(file.Path, Repeated(file.Piece, file.Times),
                     file.Attributes);
    platform.SetLengtheningRoom(file.Path, file.Room);
  }
  for (const Fault& fault : c.Faults) platform.Add(fault);
  if (c.Free) platform.SetFreeSpace(c.Free);
  platform.LetLaterFilesFirst(order, 10);
  platform.HoldLargeFiles(MiB, threads > 1 || forWaits > 1 ? 200 : 0);
  MaskSet.Clear();
  RewrittenCount = 0;
  KeepTimes = false;
  EXPECT_TRUE(SplitMasks(c.Masks));

  testing::internal::CaptureStdout();
  WalkFolder("/top", RepairAction, threads, forWaits);
  Outcome outcome;
  outcome.Report = testing::internal::GetCapturedStdout();
  outcome.Count = RewrittenCount.load();
  for (const TreeFile& file : c.Files)
    outcome.Bytes[file.Path] = platform.Bytes(file.Path);
  outcome.SideBySide = platform.SideBySide();
  outcome.Order = platform.OpenedToWrite();
  outcome.MostInHand = platform.MostBytesOpenToWrite();
  outcome.OpenHandles = platform.OpenHandles();
  outcome.Misuses = platform.Misuses();
  MaskSet.Clear();
  return outcome;
}

class FileWorkersTest : public testing::TestWithParam<WorkersCase> {};

TEST_P(FileWorkersTest, ManyThreadsGiveTheOneThreadRun) {
  const WorkersCase& c = GetParam();
  const Outcome one = Walk(c, 1);
  const Outcome many = Walk(c, 4, one.Order);

  EXPECT_EQ(many.Report, one.Report);
  EXPECT_EQ(many.Count, one.Count);
  for (const auto& file : one.Bytes)
    EXPECT_TRUE(many.Bytes.at(file.first) == file.second) << file.first;
  EXPECT_GT(many.SideBySide, 0) << "no file was ever done beside a later one";
  if (c.MostInHand) {
    EXPECT_LE(many.MostInHand, c.MostInHand);
  }
  for (const Outcome* outcome : {&one, &many}) {
    EXPECT_EQ(outcome->OpenHandles, 0);
    EXPECT_EQ(outcome->Misuses, std::vector<std::string>());
    EXPECT_EQ(outcome->Report.find("damaged"), std::string::npos)
        << outcome->Report;
  }
}

// Ctrl-C with files in the threads' hands: every file taken up is finished
// and reported, none after it starts, and the report is the whole
// one-thread report cut after a line.
TEST(FileWorkersInterruptTest, TheReportIsTheWalksUpToTheInterrupt) {
  WorkersCase c{"", "*.txt", {}, {}, {}, 0, 0};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 40; ++j)
      c.Files.push_back(
          {"/top/d" + std::to_string(i) + "/f" + std::to_string(j) + ".txt",
           Lone});
  const Outcome whole = Walk(c, 1);

  VirtualPlatform platform;
  for (const TreeFile& file : c.Files) platform.AddFile(file.Path, file.Piece);
  platform.InterruptOn(Call::Read, "/top/d1/f5.txt");
  platform.LetLaterFilesFirst(whole.Order, 10);
  MaskSet.Clear();
  RewrittenCount = 0;
  ASSERT_TRUE(SplitMasks(c.Masks));
  testing::internal::CaptureStdout();
  WalkFolder("/top", RepairAction, 4);
  const std::string report = testing::internal::GetCapturedStdout();
  MaskSet.Clear();

  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report.back(), '\n');
  EXPECT_LT(report.size(), whole.Report.size());
  EXPECT_EQ(whole.Report.compare(0, report.size(), report), 0) << report;
  int named = 0;
  for (const TreeFile& file : c.Files) {
    const bool replaced =
        report.find("replaced: " + file.Path + "\n") != std::string::npos;
    named += replaced;
    EXPECT_EQ(platform.Bytes(file.Path), replaced ? Fine : Lone) << file.Path;
  }
  EXPECT_EQ(RewrittenCount.load(), named);
  EXPECT_EQ(platform.OpenHandles(), 0);
}

// Folders of small files, dirty and clean, with the walk's skips and
// failures among them. The threads wake for more files than a few, and
// forty a folder keep them all at work.
std::vector<TreeFile> SmallFiles(int folders, int files) {
  std::vector<TreeFile> tree;
  for (int i = 0; i < folders; ++i) {
    for (int j = 0; j < files; ++j) {
      const std::string folder = "/top/d" + std::to_string(i);
      const std::string& bytes = j % 3 == 0 ? Lone : j % 3 == 1 ? Fine : Mixed;
      tree.push_back({folder + "/f" + std::to_string(j) + ".txt", bytes});
    }
  }
  return tree;
}

std::vector<TreeFile> With(std::vector<TreeFile> tree,
                           const std::vector<TreeFile>& more) {
  tree.insert(tree.end(), more.begin(), more.end());
  return tree;
}

// Three files of 20 MiB in one folder of small ones, far enough apart that
// no one thread takes two of them up at once.
std::vector<TreeFile> LargeAmongSmall() {
  std::vector<TreeFile> tree;
  for (int j = 0; j < 48; ++j) {
    if (j % 16 == 0)
      tree.push_back({"/top/l" + std::to_string(j) + ".txt", Lone,
                      FILE_ATTRIBUTE_ARCHIVE, LengtheningRoom::Reserved,
                      5 * MiB});
    tree.push_back({"/top/f" + std::to_string(j) + ".txt", Lone});
  }
  return tree;
}

// One file growing by 2000 bytes, then sixty growing by 400, with room for
// the first and few others: the first takes it, as a single thread gives
// it. The threads wake for more files than a few, and many files keep them
// all at work.
std::vector<TreeFile> FirstLargeThenSmall(LengtheningRoom room) {
  std::vector<TreeFile> tree = {
      {"/top/a.txt", Repeated("ab\r", 2000), FILE_ATTRIBUTE_ARCHIVE, room}};
  for (int i = 0; i < 60; ++i)
    tree.push_back({"/top/f" + std::to_string(i) + ".htm",
                    std::string(400, '\r'), FILE_ATTRIBUTE_ARCHIVE, room});
  return tree;
}

// Files of 3000 bytes growing to 4000 where each byte written takes a fresh
// one: side by side, their writes would share the same free space.
std::vector<TreeFile> CopiedOnWrite(int files) {
  std::vector<TreeFile> tree;
  for (int i = 0; i < files; ++i)
    tree.push_back({"/top/f" + std::to_string(i) + ".txt",
                    Repeated("ab\r", 1000), FILE_ATTRIBUTE_ARCHIVE,
                    LengtheningRoom::TakenByWrites});
  return tree;
}

const Fault WriteFails{Call::Write, "/top/d1/f3.txt", 5, 2};

INSTANTIATE_TEST_SUITE_P(
    Threads, FileWorkersTest,
    testing::Values(
        WorkersCase{"SmallFilesAcrossFolders",
                    "*.txt;*.htm",
                    With(SmallFiles(4, 40),
                         {{"/top/d2/hidden.txt", Lone, FILE_ATTRIBUTE_HIDDEN},
                          {"/top/d2/locked.txt", Lone,
                           FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
                          {"/top/d3/deeper/g.htm", Lone}}),
                    {"/top/d1/x.txt"},
                    {},
                    0,
                    0},
        WorkersCase{"NamesUnderTwoMasks",
                    "*.txt;*.TXT",
                    SmallFiles(3, 40),
                    {},
                    {},
                    0,
                    0},
        WorkersCase{"AWriteThatFailsIsPutBack",
                    "*.txt",
                    SmallFiles(3, 40),
                    {},
                    {WriteFails},
                    0,
                    0},
        // Three files of 20 MiB among small ones: never more than the
        // budget (32 MiB) and one file in hand at once.
        WorkersCase{"LargeFilesWithinTheBudget",
                    "*.txt",
                    LargeAmongSmall(),
                    {},
                    {},
                    0,
                    52 * MiB + 4096},
        WorkersCase{"AFileLargerThanTheBudget",
                    "*.txt",
                    With(SmallFiles(2, 40),
                         {{"/top/d1/huge.txt", Lone, FILE_ATTRIBUTE_ARCHIVE,
                           LengtheningRoom::Reserved, 10 * MiB}}),
                    {},
                    {},
                    0,
                    0},
        WorkersCase{"RoomReservedInTheWalksOrder",
                    "*.txt;*.htm",
                    FirstLargeThenSmall(LengtheningRoom::Reserved),
                    {},
                    {},
                    2200,
                    0},
        WorkersCase{"RoomTakenByTheWritesInTheWalksOrder",
                    "*.txt;*.htm",
                    FirstLargeThenSmall(LengtheningRoom::TakenByWrites),
                    {},
                    {},
                    8200,
                    0},
        WorkersCase{"WritesThatTakeFreshBlocksNeverRunOutPartWay",
                    "*.txt",
                    CopiedOnWrite(40),
                    {},
                    {},
                    12000,
                    0}),
    [](const testing::TestParamInfo<WorkersCase>& info) {
      return std::string(info.param.Name);
    });

// One processor: the walk does its files itself until it sees them wait,
// then hands the rest to threads, and the run is the one-thread run all the
// same; files that never wait stay on the walk.
TEST(FileWorkersGrowTest, WaitingFilesGoToThreadsWithTheOneThreadRun) {
  WorkersCase c{"", "*.txt;*.htm", {}, {}, {}, 0, 0};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 50; ++j) {
      const std::string folder = "/top/d" + std::to_string(i);
      c.Files.push_back(
          {folder + "/f" + std::to_string(j) + ".txt", j % 3 ? Lone : Fine});
      if (j % 10 == 0)
        c.Files.push_back({folder + "/g" + std::to_string(j) + ".htm", Mixed});
    }
  c.Files.push_back({"/top/d3/large.txt", Lone, FILE_ATTRIBUTE_ARCHIVE,
                     LengtheningRoom::Reserved, 2 * MiB / Lone.size()});
  const Outcome one = Walk(c, 1);
  const Outcome warm = Walk(c, 1, one.Order, 4, false);
  const Outcome cold = Walk(c, 1, one.Order, 4, true);

  EXPECT_EQ(warm.SideBySide, 0) << "files that never waited went to threads";
  EXPECT_GT(cold.SideBySide, 0) << "waiting files stayed on the walk";
  for (const Outcome* outcome : {&warm, &cold}) {
    EXPECT_EQ(outcome->Report, one.Report);
    EXPECT_EQ(outcome->Count, one.Count);
    for (const auto& file : one.Bytes)
      EXPECT_TRUE(outcome->Bytes.at(file.first) == file.second) << file.first;
    EXPECT_EQ(outcome->OpenHandles, 0);
    EXPECT_EQ(outcome->Misuses, std::vector<std::string>());
  }
}

}  // namespace
