// The rewrite of one file over the in-memory platform, with each call it
// makes failing in turn: what is reported, whether the file is counted, the
// bytes it is left with and its times.
#include "repair/rewrite_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/output.h"
#include "tests/unit/virtual_tree_test.h"

namespace {

const char* const Path = "/top/a.txt";
const std::string Original = "ab\rcd\ref";
const std::string Repaired = "ab\r\ncd\r\nef";
const DWORD IoError = 5;  // EIO

Fault On(Call call, DWORD code, uint64_t at = 0, int occurrence = 0) {
  return Fault{call, Path, code, at, occurrence};
}

enum class TimesLeft {
  AsBefore,    // all three as they were before the rewrite
  WriteMoved,  // a new last-write time, the other two as they were
};

struct RewriteCase {
  const char* Name;
  std::vector<Fault> Faults;
  bool KeepTimes;
  DWORD Reported;  // the failure reported; NO_ERROR: the file is replaced
  std::string Left;
  TimesLeft Times;
  bool Damaged = false;  // reported as left neither as it was nor repaired
};

void PrintTo(const RewriteCase& c, std::ostream* os) {
  *os << c.Name;
}

class RewriteFileTest : public VirtualTreeTest,
                        public testing::WithParamInterface<RewriteCase> {};

TEST_P(RewriteFileTest, ReportsOnceAndLeavesTheFileAsTheCaseSays) {
  const RewriteCase& c = GetParam();
  Platform.AddFile(Path, Original);
  for (const Fault& fault : c.Faults) Platform.Add(fault);
  KeepTimes = c.KeepTimes;
  const FileTimes before = Platform.Times(Path);

  const std::string report =
      Report([] { RewriteFile(Path, StandardOutput()); });

  if (c.Reported == NO_ERROR) {
    EXPECT_EQ(report, Replaced(Path));
    EXPECT_EQ(RewrittenCount.load(), 1);
  } else if (c.Damaged) {
    EXPECT_EQ(report, Damaged(c.Reported, Path));
    EXPECT_EQ(RewrittenCount.load(), 0);
  } else {
    EXPECT_EQ(report, Failed(c.Reported, Path));
    EXPECT_EQ(RewrittenCount.load(), 0);
  }
  EXPECT_EQ(Platform.Bytes(Path), c.Left);
  const FileTimes after = Platform.Times(Path);
  EXPECT_EQ(after.Creation, before.Creation);
  EXPECT_EQ(after.LastAccess, before.LastAccess);
  if (c.Times == TimesLeft::AsBefore)
    EXPECT_EQ(after.LastWrite, before.LastWrite);
  else
    EXPECT_NE(after.LastWrite, before.LastWrite);
}

std::string CaseName(const testing::TestParamInfo<RewriteCase>& info) {
  return info.param.Name;
}

std::string Bytes(const char* bytes, size_t n) {
  return std::string(bytes, n);
}

// Each failure before the first byte changes leaves the file as it was.
INSTANTIATE_TEST_SUITE_P(
    BeforeAnyChange, RewriteFileTest,
    testing::Values(RewriteCase{"NothingFails",
                                {},
                                false,
                                NO_ERROR,
                                Repaired,
                                TimesLeft::WriteMoved},
                    RewriteCase{"NothingFailsTimesKept",
                                {},
                                true,
                                NO_ERROR,
                                Repaired,
                                TimesLeft::AsBefore},
                    RewriteCase{"OpenFails",
                                {On(Call::Open, HeldByAnother)},
                                false,
                                HeldByAnother,
                                Original,
                                TimesLeft::AsBefore},
                    RewriteCase{"TimesCannotBeRead",
                                {On(Call::GetTimes, IoError)},
                                true,
                                IoError,
                                Original,
                                TimesLeft::AsBefore},
                    // Without -t the times are never asked for.
                    RewriteCase{"TimesCannotBeReadNorAreNeeded",
                                {On(Call::GetTimes, IoError)},
                                false,
                                NO_ERROR,
                                Repaired,
                                TimesLeft::WriteMoved},
                    RewriteCase{"NotADiskFile",
                                {On(Call::FileType, NO_ERROR)},
                                false,
                                ERROR_NOT_SUPPORTED,
                                Original,
                                TimesLeft::AsBefore},
                    RewriteCase{"SizeCannotBeHad",
                                {On(Call::GetSize, IoError)},
                                false,
                                IoError,
                                Original,
                                TimesLeft::AsBefore},
                    RewriteCase{"ReadFails",
                                {On(Call::Read, IoError)},
                                false,
                                IoError,
                                Original,
                                TimesLeft::AsBefore},
                    RewriteCase{"ReadFailsPartWay",
                                {On(Call::Read, IoError, 3)},
                                false,
                                IoError,
                                Original,
                                TimesLeft::AsBefore},
                    // A read that ends before the length the handle gave
                    // has met a file that got shorter since.
                    RewriteCase{"ReadEndsShort",
                                {On(Call::Read, NO_ERROR, 3)},
                                false,
                                ErrorChangedWhileRead,
                                Original,
                                TimesLeft::AsBefore},
                    RewriteCase{"SizeCannotBeHadAfterTheRead",
                                {On(Call::SizeNow, IoError)},
                                false,
                                IoError,
                                Original,
                                TimesLeft::AsBefore},
                    // Another program has the file open once it is to be
                    // written.
                    RewriteCase{"HoldRefused",
                                {On(Call::Hold, HeldByAnother)},
                                false,
                                HeldByAnother,
                                Original,
                                TimesLeft::AsBefore},
                    RewriteCase{"HoldRefusedTimesKept",
                                {On(Call::Hold, HeldByAnother)},
                                true,
                                HeldByAnother,
                                Original,
                                TimesLeft::AsBefore},
                    // The look again once held fails in its own words, not
                    // as a file that changed.
                    RewriteCase{"SizeCannotBeHadOnceHeld",
                                {On(Call::SizeNow, IoError, 0, 2)},
                                false,
                                IoError,
                                Original,
                                TimesLeft::AsBefore},
                    RewriteCase{"ReadOnceHeldFails",
                                {On(Call::Read, IoError, 0, 2)},
                                false,
                                IoError,
                                Original,
                                TimesLeft::AsBefore},
                    // A file that kept its length is not cut, which would mark
                    // it modified.
                    RewriteCase{"LengtheningFails",
                                {On(Call::Lengthen, ERROR_DISK_FULL)},
                                false,
                                ERROR_DISK_FULL,
                                Original,
                                TimesLeft::AsBefore}),
    CaseName);

// Failures once the file has begun to change: it is put back and cut to its
// old length, with its times put back too under -t.
INSTANTIATE_TEST_SUITE_P(
    PutBack, RewriteFileTest,
    testing::Values(
        RewriteCase{"LengtheningFailsPartWay",
                    {On(Call::Lengthen, ERROR_DISK_FULL, 9)},
                    false,
                    ERROR_DISK_FULL,
                    Original,
                    TimesLeft::WriteMoved},
        RewriteCase{"LengtheningFailsPartWayTimesKept",
                    {On(Call::Lengthen, ERROR_DISK_FULL, 9)},
                    true,
                    ERROR_DISK_FULL,
                    Original,
                    TimesLeft::AsBefore},
        RewriteCase{"WriteFailsAtOnce",
                    {On(Call::Write, ERROR_DISK_FULL)},
                    false,
                    ERROR_DISK_FULL,
                    Original,
                    TimesLeft::WriteMoved},
        RewriteCase{"WriteFailsAtByte4",
                    {On(Call::Write, ERROR_FILE_TOO_LARGE, 4)},
                    false,
                    ERROR_FILE_TOO_LARGE,
                    Original,
                    TimesLeft::WriteMoved},
        RewriteCase{"WriteFailsAtByte4TimesKept",
                    {On(Call::Write, ERROR_FILE_TOO_LARGE, 4)},
                    true,
                    ERROR_FILE_TOO_LARGE,
                    Original,
                    TimesLeft::AsBefore},
        // A file system that takes the writes later refuses them when made
        // to take them, while the file is still open.
        RewriteCase{"WritesRefusedWhenConfirmed",
                    {On(Call::Confirm, IoError, 0, 1)},
                    false,
                    IoError,
                    Original,
                    TimesLeft::WriteMoved},
        RewriteCase{"WritesRefusedWhenConfirmedTimesKept",
                    {On(Call::Confirm, IoError, 0, 1)},
                    true,
                    IoError,
                    Original,
                    TimesLeft::AsBefore},
        RewriteCase{"EndAfterTheWriteCannotBeSet",
                    {On(Call::Cut, IoError, 0, 1)},
                    false,
                    IoError,
                    Original,
                    TimesLeft::WriteMoved},
        RewriteCase{"TimesCannotBeRestored",
                    {On(Call::SetTimes, IoError)},
                    true,
                    IoError,
                    Repaired,
                    TimesLeft::WriteMoved},
        // The close is the last word on whether the writes reached the disk.
        RewriteCase{"CloseFails",
                    {On(Call::Close, IoError)},
                    false,
                    IoError,
                    Repaired,
                    TimesLeft::WriteMoved}),
    CaseName);

// Where the putting back fails in its turn. The file is cut back to its
// own length all the same, and a file that is not then as it was is
// reported as damaged.
INSTANTIATE_TEST_SUITE_P(
    FailedPutBack, RewriteFileTest,
    testing::Values(RewriteCase{"PutBackFailsAtOnce",
                                {On(Call::Write, ERROR_DISK_FULL, 4),
                                 On(Call::PutBack, IoError)},
                                false,
                                ERROR_DISK_FULL,
                                "ab\r\nd\ref",
                                TimesLeft::WriteMoved,
                                true},
                    RewriteCase{"PutBackFailsAtByte2",
                                {On(Call::Write, ERROR_DISK_FULL, 4),
                                 On(Call::PutBack, IoError, 2)},
                                false,
                                ERROR_DISK_FULL,
                                "ab\r\nd\ref",
                                TimesLeft::WriteMoved,
                                true},
                    // The disk takes nothing from byte 4 on and says nothing,
                    // the put back included: nothing was changed, so the
                    // file is as it was once cut back.
                    RewriteCase{"WriteStoresNothingFromByte4",
                                {On(Call::Write, NO_ERROR, 4)},
                                false,
                                ERROR_DISK_FULL,
                                Original,
                                TimesLeft::WriteMoved},
                    RewriteCase{"PutBackCannotCut",
                                {On(Call::Write, ERROR_DISK_FULL, 4),
                                 On(Call::Cut, IoError)},
                                false,
                                ERROR_DISK_FULL,
                                Original + Bytes("\0\0", 2),
                                TimesLeft::WriteMoved,
                                true},
                    // Nothing tells that the bytes put back were taken.
                    RewriteCase{"PutBackRefusedWhenConfirmed",
                                {On(Call::Confirm, IoError)},
                                false,
                                IoError,
                                Original,
                                TimesLeft::WriteMoved,
                                true},
                    RewriteCase{"NoEndCanBeSetAfterTheWrite",
                                {On(Call::Cut, IoError)},
                                false,
                                IoError,
                                "ab\rcd\refef",
                                TimesLeft::WriteMoved,
                                true},
                    RewriteCase{"LengtheningFailsPartWayAndCannotBeUndone",
                                {On(Call::Lengthen, ERROR_DISK_FULL, 9),
                                 On(Call::Cut, IoError)},
                                false,
                                ERROR_DISK_FULL,
                                Original + Bytes("\0", 1),
                                TimesLeft::WriteMoved,
                                true}),
    CaseName);

// A file whose length, as the open was given it, is no longer its own: a
// network client kept an old one, or another program wrote to the file
// after the open. Only bytes that are the whole file are ever written back.
struct StaleCase {
  const char* Name;
  uint64_t Length;  // the length the handle gives
  bool ReadsStop;   // reads end at that length
  bool AskedAgainStale;
  bool Refused;  // else repaired whole
};

void PrintTo(const StaleCase& c, std::ostream* os) {
  *os << c.Name;
}

class StaleLengthTest : public VirtualTreeTest,
                        public testing::WithParamInterface<StaleCase> {};

TEST_P(StaleLengthTest, OnlyTheWholeFileIsRepaired) {
  const StaleCase& c = GetParam();
  Platform.AddFile(Path, Original);
  Platform.ShowStaleLength(Path, c.Length, c.ReadsStop, c.AskedAgainStale);
  const FileTimes before = Platform.Times(Path);

  const std::string report =
      Report([] { RewriteFile(Path, StandardOutput()); });

  if (!c.Refused) {
    EXPECT_EQ(report, Replaced(Path));
    EXPECT_EQ(Platform.Bytes(Path), Repaired);
    EXPECT_EQ(RewrittenCount.load(), 1);
    return;
  }
  EXPECT_EQ(report,
            "File changed while being read : " + std::string(Path) + "\n");
  EXPECT_EQ(RewrittenCount.load(), 0);
  EXPECT_EQ(Platform.Bytes(Path), Original);
  EXPECT_EQ(Platform.Times(Path).LastWrite, before.LastWrite);
}

std::string StaleCaseName(const testing::TestParamInfo<StaleCase>& info) {
  return info.param.Name;
}

// Original is 8 bytes long; its first lone CR is its third byte.
INSTANTIATE_TEST_SUITE_P(
    AfterTheOpen, StaleLengthTest,
    testing::Values(
        // sshfs: its reads stop at the length it kept, and only the system
        // asked again after the read knows the file's length.
        StaleCase{"ClientKeptAShorterLength", 3, true, false, true},
        // A client whose every length is out of date: only the read at the
        // end finds the bytes beyond the one read.
        StaleCase{"BytesBeyondTheLengthRead", 3, false, true, true},
        // Another program wrote to the file after the open.
        StaleCase{"LengthenedSinceTheOpen", 3, false, false, true},
        StaleCase{"ShortenedSinceTheOpen", 12, true, false, true},
        StaleCase{"ShortenedAndAskedAgainStale", 12, true, true, true},
        StaleCase{"LengthStillRight", 8, true, true, false}),
    StaleCaseName);

// A program that does not lock writes to the file between the read and the
// hold for the write: only a file that is still what was read is written.
struct WriteBehindCase {
  const char* Name;
  std::string Left;  // what the other program left in the file
  bool Refused;      // else repaired as read
};

void PrintTo(const WriteBehindCase& c, std::ostream* os) {
  *os << c.Name;
}

class WriteBeforeHoldTest
    : public VirtualTreeTest,
      public testing::WithParamInterface<WriteBehindCase> {};

TEST_P(WriteBeforeHoldTest, OnlyTheFileAsReadIsWritten) {
  const WriteBehindCase& c = GetParam();
  Platform.AddFile(Path, Original);
  Platform.WriteBehindOn(Call::Hold, Path, c.Left);
  KeepTimes = true;

  const std::string report =
      Report([] { RewriteFile(Path, StandardOutput()); });
  const FileTimes behind = Platform.Times(Path);

  if (!c.Refused) {
    EXPECT_EQ(report, Replaced(Path));
    EXPECT_EQ(Platform.Bytes(Path), Repaired);
    EXPECT_EQ(RewrittenCount.load(), 1);
    return;
  }
  EXPECT_EQ(report, Failed(ErrorChangedWhileRead, Path));
  EXPECT_EQ(RewrittenCount.load(), 0);
  EXPECT_EQ(Platform.Bytes(Path), c.Left);
  // Not even its times were set back: nothing of nelvo's touched it.
  EXPECT_EQ(Platform.Times(Path).LastWrite, behind.LastWrite);
}

std::string WriteBehindCaseName(
    const testing::TestParamInfo<WriteBehindCase>& info) {
  return info.param.Name;
}

INSTANTIATE_TEST_SUITE_P(
    BetweenReadAndHold, WriteBeforeHoldTest,
    testing::Values(
        WriteBehindCase{"Appended", Original + "gh\r", true},
        WriteBehindCase{"Shortened", "ab\r", true},
        WriteBehindCase{"SameLengthOtherBytes", "ab\rcd\rEF", true},
        WriteBehindCase{"LastByteOnly", "ab\rcd\reF", true},
        WriteBehindCase{"EmptiedOut", "", true},
        // Written over with the very bytes it had: nothing was lost.
        WriteBehindCase{"SameBytesAgain", Original, false}),
    WriteBehindCaseName);

// Another program holding the file open matters only to a file that is to
// be written: one with nothing to repair is read as ever.
TEST_F(VirtualTreeTest, AnotherOpenerKeepsOnlyAFileToRepairFromTheWrite) {
  const std::string fine = "ab\r\ncd\nef";
  Platform.AddFile("/top/fine.txt", fine);
  Platform.AddFile(Path, Original);
  Platform.OpenElsewhere("/top/fine.txt");
  Platform.OpenElsewhere(Path);

  EXPECT_EQ(Report([] {
              RewriteFile("/top/fine.txt", StandardOutput());
              RewriteFile(Path, StandardOutput());
            }),
            Failed(HeldByAnother, Path));

  EXPECT_EQ(Platform.Bytes("/top/fine.txt"), fine);
  EXPECT_EQ(Platform.Bytes(Path), Original);
  EXPECT_EQ(RewrittenCount.load(), 0);
}

TEST_F(VirtualTreeTest, AFileWithNothingToRepairIsReadNeverWritten) {
  const std::string fine = "ab\r\ncd\nef";
  Platform.AddFile(Path, fine);
  // Any write or new end would fail and be reported.
  for (Call call : {Call::Lengthen, Call::Write, Call::Cut, Call::SetTimes})
    Platform.Add(On(call, IoError));
  const FileTimes before = Platform.Times(Path);

  EXPECT_EQ(Report([] { RewriteFile(Path, StandardOutput()); }), "");

  EXPECT_EQ(Platform.Bytes(Path), fine);
  EXPECT_EQ(RewrittenCount.load(), 0);
  const FileTimes after = Platform.Times(Path);
  EXPECT_EQ(after.Creation, before.Creation);
  EXPECT_EQ(after.LastAccess, before.LastAccess);
  EXPECT_EQ(after.LastWrite, before.LastWrite);
}

// A file past 1 MiB has its copy made and written a piece at a time, into
// a block of 1 MiB: a file of nothing but CRs doubles, so its copy takes
// many pieces.
std::string LargeFileOfCrs() {
  std::string large(5 << 20, '\r');
  large[1000] = '\n';  // a CR LF, left as it is
  // The first piece takes as many bytes as the block holds doubled (bar
  // three): it ends with the CR of this CR LF, which the next one begins.
  large[((1 << 20) - 3) / 2] = '\n';
  large[3 << 20] = 'x';
  return large;
}

std::string RepairedPlainly(const std::string& in) {
  std::string out;
  out.reserve(2 * in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    out += in[i];
    if (in[i] == '\r' && (i + 1 == in.size() || in[i + 1] != '\n')) out += '\n';
  }
  return out;
}

TEST_F(VirtualTreeTest, ALargeFileIsWrittenPieceByPieceAsTheWholeCopy) {
  const std::string large = LargeFileOfCrs();
  Platform.AddFile(Path, large);
  EXPECT_EQ(Report([] { RewriteFile(Path, StandardOutput()); }),
            Replaced(Path));
  EXPECT_EQ(RewrittenCount.load(), 1);
  EXPECT_TRUE(Platform.Bytes(Path) == RepairedPlainly(large));
}

TEST_F(VirtualTreeTest, ALargeFileWhoseWriteFailsInALaterPieceIsPutBack) {
  const std::string large = LargeFileOfCrs();
  Platform.AddFile(Path, large);
  Platform.Add(On(Call::Write, ERROR_DISK_FULL, 7 << 20));
  EXPECT_EQ(Report([] { RewriteFile(Path, StandardOutput()); }),
            Failed(ERROR_DISK_FULL, Path));
  EXPECT_EQ(RewrittenCount.load(), 0);
  EXPECT_TRUE(Platform.Bytes(Path) == large);
}

// Once held, a large file is read again in several calls: a change far past
// the first is still seen.
TEST_F(VirtualTreeTest, ALargeFileChangedFarInBeforeTheHoldIsLeftAsWritten) {
  const std::string large = LargeFileOfCrs();
  std::string changed = large;
  changed[(4 << 20) + 5] = 'y';
  Platform.AddFile(Path, large);
  Platform.WriteBehindOn(Call::Hold, Path, changed);
  EXPECT_EQ(Report([] { RewriteFile(Path, StandardOutput()); }),
            Failed(ErrorChangedWhileRead, Path));
  EXPECT_EQ(RewrittenCount.load(), 0);
  EXPECT_TRUE(Platform.Bytes(Path) == changed);
}

TEST_F(VirtualTreeTest, AnEmptyFileIsLeftAloneSilently) {
  Platform.AddFile(Path, "");
  EXPECT_EQ(Report([] { RewriteFile(Path, StandardOutput()); }), "");
  EXPECT_EQ(Platform.Bytes(Path), "");
}

}  // namespace
