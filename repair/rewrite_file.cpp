#include "repair/rewrite_file.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/file_io.h"
#include "platform/file_open.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "repair/aligned_block.h"
#include "repair/byte_buffer.h"
#include "repair/file_contents.h"
#include "repair/file_workers.h"
#include "repair/file_writes.h"
#include "repair/line_ends.h"
#include "repair/scoped_handle.h"
#include "repair/undo_journal.h"
#include "support/failure_report.h"
#include "support/output.h"
#include "support/run_state.h"

namespace {

bool CutAt(HANDLE file, uint64_t length) {
  return MoveTo(file, length) && SetEndOfFile(file);
}

// Undoes what a failed lengthening added; false when the file may be left
// longer than it was. A file that kept its length is left alone: cutting it
// to the length it has still moves its last-write time, and nothing of it
// was changed.
bool RestoreLength(HANDLE file, size_t length) {
  LARGE_INTEGER size;
  if (GetFileSizeEx(file, &size) && uint64_t(size.QuadPart) == length)
    return true;
  return CutAt(file, length);
}

// Whether the file's first length bytes read as original: after a put-back
// that failed, which may have had nothing to undo if the failed write
// stored nothing; and before the write, once the file is held. False with
// ErrorChangedWhileRead when they differ or end early, else with the
// read's error. `room`, unless null, is a block to read into, a call of its
// whole size at a time (else 16 KiB at a time, on the stack): calls of 16
// KiB made the whole repair of a 1 GiB file a fifth slower.
bool ReadsAs(HANDLE file, const unsigned char* original, size_t length,
             ByteBuffer* room) {
  if (!MoveTo(file, 0)) return false;
  alignas(BlockAlignment) unsigned char small[16384];
  unsigned char* const chunk = room ? room->Start : small;
  const size_t size = room ? room->Capacity : sizeof small;
  while (length > 0) {
    const size_t want = length < size ? length : size;
    if (!ReadAll(file, chunk, want)) {
      if (GetLastError() == ERROR_HANDLE_EOF)
        SetLastError(ErrorChangedWhileRead);
      return false;
    }
    if (std::memcmp(chunk, original, want) != 0) {
      SetLastError(ErrorChangedWhileRead);
      return false;
    }
    original += want;
    length -= want;
  }
  return true;
}

enum class WriteOutcome { Written, Failed, Damaged };

// Past this size a file's copy is made and written a piece at a time, into
// one block of PieceBlock bytes, small enough to stay in the processor's
// caches between the copy and the write: the system's copy into the file
// from a block of 32 MiB took three times as long as from one of 1 MiB, and
// files of 12 MiB copied whole took a tenth longer than in pieces. The
// file and its whole copy side by side would also take three times the size
// of a file of nothing but CRs.
const size_t WholeCopyUpTo = 1 << 20;
const size_t PieceBlock = 1 << 20;

// The repaired bytes, as the write takes them: the whole copy in one block,
// or a piece at a time.
class RepairedBytes {
 public:
  RepairedBytes(const unsigned char* data, size_t length)
      : Data(data), Length(length) {}

  RepairResult Repair() {
    if (Length <= WholeCopyUpTo) return RepairLineEnds(Data, Copy, Length);
    const RepairResult planned = PlanRepair(Data, Length, Pieces);
    if (planned != RepairResult::Repaired) return planned;
    InPieces = true;
    return Copy.Reset(PieceBlockSize(Pieces, PieceBlock))
               ? planned
               : RepairResult::NoMemory;
  }

  size_t RepairedLength() const {
    return InPieces ? Pieces.RepairedLength : Copy.Length();
  }

  // The pieces' block, which holds nothing needed before the write begins
  // nor after it fails; null when the copy is whole.
  ByteBuffer* Spare() { return InPieces ? &Copy : nullptr; }

  // Writes the copy from the file's position on.
  bool WriteTo(HANDLE file) {
    if (!InPieces) return WriteAll(file, Copy.Start, Copy.Length());
    Pieces.Done = 0;
    while (RepairNextPiece(Data, Length, Pieces, Copy))
      if (!WriteAll(file, Copy.Start, Copy.Length())) return false;
    return true;
  }

 private:
  const unsigned char* Data;
  size_t Length;
  ByteBuffer Copy;
  RepairPieces Pieces;
  bool InPieces = false;
};

// The new length, with the room on disk it takes taken in the walk's
// order where room is short: a file lengthened beside others takes its
// room once every file before it has taken its own, and where the writes
// take the room as they go, the files after it wait until it is done. So
// on a disk nearly full the files repaired and refused are the ones a run
// of one thread gives, and no two files' writes count on the same free
// space. With room to spare for all of them, none waits.
bool Lengthen(HANDLE file, size_t length, FileTurn& turn) {
  // Alone, a file has no turn to take, and its room costs no question.
  if (!turn.BesideOthers()) return CutAt(file, length);
  const RoomAsked asked = RoomForLengthening(file, length);
  const LengtheningRoom room = asked.Room;
  if (room == LengtheningRoom::None || !turn.RoomIsShort(asked.Free, length))
    return CutAt(file, length);
  turn.AfterEarlierRoom();
  bool lengthened = CutAt(file, length);
  // Files before this one may have held room that they gave back as their
  // writes failed: once they are done, the room is the one a single thread
  // finds. A refused lengthening leaves the file as it was.
  if (!lengthened && GetLastError() == ERROR_DISK_FULL) {
    turn.AfterEarlierFiles();
    lengthened = CutAt(file, length);
  }
  if (!lengthened || room == LengtheningRoom::Reserved) turn.RoomTaken();
  return lengthened;
}

// The file takes its new length before any of its bytes change, so that a
// full disk or a size limit is met while the file is still as it was. A
// write that fails all the same is undone: the original bytes go back, and
// the file is cut to its original length whether or not they went back, so
// that a repaired or reserved tail never stays. A file system that takes
// writes later than they are made is made to take them before either way
// counts as done: one that refused them would else say so only at the
// close, with the file neither as it was nor repaired. Damaged when the file
// is not what it was; the error kept is the first one, the write's.
WriteOutcome WriteRepaired(HANDLE file, const unsigned char* original,
                           size_t originalLength, RepairedBytes& repaired,
                           FileTurn& turn) {
  if (!Lengthen(file, repaired.RepairedLength(), turn)) {
    const DWORD code = GetLastError();
    const bool restored = RestoreLength(file, originalLength);
    SetLastError(code);
    return restored ? WriteOutcome::Failed : WriteOutcome::Damaged;
  }
  if (MoveTo(file, 0) && repaired.WriteTo(file) && SetEndOfFile(file) &&
      ConfirmWrites(file))
    return WriteOutcome::Written;
  const DWORD code = GetLastError();
  const bool putBack =
      MoveTo(file, 0) && WriteAll(file, original, originalLength);
  const bool whole =
      CutAt(file, originalLength) &&
      (putBack || ReadsAs(file, original, originalLength, repaired.Spare())) &&
      ConfirmWrites(file);
  SetLastError(code);
  return whole ? WriteOutcome::Failed : WriteOutcome::Damaged;
}

// The first byte the repair changes: the one after the first lone CR.
size_t FirstChanged(const unsigned char* data, size_t length) {
  const unsigned char* after =
      AfterFirstLoneCr(data, length, DetectTextUnits(data, length));
  return after ? size_t(after - data) : length;
}

struct FileTimes {
  FILETIME Creation;
  FILETIME LastAccess;
  FILETIME LastWrite;
};

HANDLE OpenToRepair(const std::string& path) {
  return CreateFileA(
      path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

}  // namespace

void RewriteFile(const std::string& path, ReportSink& report, FileTurn& turn) {
  ScopedFile file(OpenToRepair(path));
  if (!file.Valid()) return ReportFailure(report, GetLastError(), path);
  // A file that may have other names is met under them in the walk's order:
  // held under this one, it would refuse an earlier name's open, and be
  // repaired before it. It is let go and opened again once every file
  // before it is done, which may have changed it.
  if (turn.BesideOthers() && MayHaveOtherNames(file)) {
    file.Close();
    turn.AfterEarlierFiles();
    file.Reset(OpenToRepair(path));
    if (!file.Valid()) return ReportFailure(report, GetLastError(), path);
  }

  // Saved before anything reads the file, which may itself move the
  // last-access time: the read, and under Wine even GetFileType, which
  // looks at the file's first bytes.
  FileTimes times = {};
  DWORD timesError = NO_ERROR;
  if (KeepTimes &&
      !GetFileTime(file, &times.Creation, &times.LastAccess, &times.LastWrite))
    timesError = GetLastError();
  KeepAccessTime(file);

  FileContents contents;
  if (!ReadContents(file, path, contents, report)) return;
  const unsigned char* data = contents.Data.get();
  const size_t length = contents.Length;

  RepairedBytes repaired(data, length);
  switch (repaired.Repair()) {
    case RepairResult::Unchanged:
      return;
    case RepairResult::NoMemory:
      return ReportFailure(report, ERROR_NOT_ENOUGH_MEMORY, path);
    case RepairResult::Repaired:
      break;
  }
  if (timesError != NO_ERROR) return ReportFailure(report, timesError, path);
  if (!turn.RoomForLines(path.size())) return;
  // Every other opener is kept off only for the write, and one that does
  // not lock may have written to the file since the read: once held, the
  // file must still be what was read, its length asked of the system again.
  LARGE_INTEGER now;
  if (!HoldForRewrite(file) || !GetFileSizeNow(file, &now))
    return ReportFailure(report, GetLastError(), path);
  if (uint64_t(now.QuadPart) != length)
    return ReportFailure(report, ErrorChangedWhileRead, path);
  if (!ReadsAs(file, data, length, repaired.Spare()))
    return ReportFailure(report, GetLastError(), path);
  // Past this point the file is finished whatever comes; before it, an
  // interrupt leaves the file as it was, unless a worker took it up.
  if (!turn.BesideOthers() && InterruptRequested()) return;

  // What puts the file back, on the disk before its first byte changes. The
  // times without -t are taken now: the read moved none of them where it
  // could be kept from it (KeepAccessTime). Where they cannot be had, the
  // file is put back with the times it then has.
  const bool timesKnown =
      KeepTimes ||
      GetFileTime(file, &times.Creation, &times.LastAccess, &times.LastWrite);
  const FileBeforeRepair before = {&path,
                                   data,
                                   length,
                                   FirstChanged(data, length),
                                   repaired.RepairedLength(),
                                   timesKnown,
                                   times.Creation,
                                   times.LastAccess,
                                   times.LastWrite};
  JournalTicket ticket;
  DWORD entryError = NO_ERROR;
  if (!EnterInJournal(file, before, ticket, entryError))
    return ReportFailure(report, entryError, path);

  const WriteOutcome outcome =
      WriteRepaired(file, data, length, repaired, turn);
  if (outcome != WriteOutcome::Written) {
    const DWORD code = GetLastError();
    // The file holds its old bytes again, or as many as would go back, and
    // the failure marked it modified: with -t its times go back too.
    if (KeepTimes)
      SetFileTime(file, &times.Creation, &times.LastAccess, &times.LastWrite);
    LeaveJournal(ticket, file, path, outcome != WriteOutcome::Damaged);
    if (outcome == WriteOutcome::Damaged)
      return ReportDamage(report, code, path);
    return ReportFailure(report, code, path);
  }
  const bool timesSet =
      !KeepTimes ||
      SetFileTime(file, &times.Creation, &times.LastAccess, &times.LastWrite);
  const DWORD timesCode = timesSet ? DWORD(NO_ERROR) : GetLastError();
  LeaveJournal(ticket, file, path, true);
  if (!timesSet) return ReportFailure(report, timesCode, path);
  if (!file.Close()) return ReportFailure(report, GetLastError(), path);

  PrintPathLine(report, "replaced: ", path.c_str());
  ++RewrittenCount;
}

// A file listed twice is rewritten twice, as handed over: the second finds
// nothing left to repair.
const FileAction RepairAction = {
    // Given no handle: it opens the file to repair it.
    [](const std::string& path, bool, FileTurn& turn, ReportSink& report,
       HANDLE) { RewriteFile(path, report, turn); }};
