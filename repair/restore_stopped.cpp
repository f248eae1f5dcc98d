/*
 * Puts back files that an interrupted run left partly rewritten, using the journals found in the
 * journal folder. For each journal, RestoreJournal reads the open entries and passes each to
 * Restore, which compares the file as it now stands with the original and restores it, leaves it
 * alone, or has LeaveChanged keep the original bytes in a separate file. A journal is removed only
 * when each of its open entries came back Done and the restored files are synced; otherwise it
 * stays for another run. StoppedRunWaits only asks whether a journal with something in it is
 * there, and changes no file.
 */
#include "repair/restore_stopped.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/file_open.h"
#include "platform/journal.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "repair/after_stop.h"
#include "repair/file_writes.h"
#include "repair/scoped_handle.h"
#include "support/failure_report.h"
#include "support/journal_record.h"

namespace {

const char JournalEnding[] = ".journal";

// Lets ReadJournal read through an open journal it does not own: the JournalFile must outlive this
// reader. The error code is reduced to a bool here.
class ReaderOf : public JournalReader {
 public:
  explicit ReaderOf(JournalFile& journal) : Journal(journal) {}
  bool ReadAt(uint64_t offset, unsigned char* into, size_t length) override {
    return ReadJournalAt(Journal, offset, into, length) == NO_ERROR;
  }

 private:
  JournalFile& Journal;
};

// Done means the journal is no longer needed for this entry, even where the file was left as it
// is; Failed keeps the whole journal.
enum class Dealt { Done, Failed };

bool WriteAllAt(HANDLE file, uint64_t at, const unsigned char* from,
                size_t length) {
  return MoveTo(file, at) && WriteAll(file, from, length);
}

// Times the journal never knew count as the same, so nothing is set for them. Times that cannot be
// read count as different, which sends the caller on to SetTimes.
bool SameTimes(HANDLE file, const JournalEntry& entry) {
  if (!entry.TimesKnown) return true;
  FILETIME now[3];
  if (!GetFileTime(file, &now[0], &now[1], &now[2])) return false;
  for (int i = 0; i < 3; ++i) {
    uint64_t bits[2];
    TimeToBits(now[i], bits);
    if (bits[0] != entry.Times[i][0] || bits[1] != entry.Times[i][1])
      return false;
  }
  return true;
}

bool SetTimes(HANDLE file, const JournalEntry& entry) {
  if (!entry.TimesKnown) return true;
  const FILETIME creation = TimeFromBits(entry.Times[0]);
  const FILETIME access = TimeFromBits(entry.Times[1]);
  const FILETIME write = TimeFromBits(entry.Times[2]);
  return SetFileTime(file, &creation, &access, &write);
}

// Keeps the entry's original bytes as a file of their own beside the
// journal, for a file nelvo will not touch; its path, or empty where they
// could not be kept (the report then says so by its code).
DWORD KeepOriginal(JournalFile& journal, const JournalEntry& entry,
                   const std::string& journalPath, std::string& kept) {
  // The last 8 characters, ".journal", are cut without a look at them, so journalPath must end
  // that way. With Id 3 and From 40, "a.journal" gives "a-3-from-40.kept".
  kept =
      journalPath.substr(0, journalPath.size() - (sizeof JournalEnding - 1)) +
      "-" + std::to_string(entry.Id) + "-from-" + std::to_string(entry.From) +
      ".kept";
  JournalHandle file;
  DWORD code = CreateHeldFile(kept, file);
  if (code == ERROR_FILE_EXISTS) return NO_ERROR;
  if (code != NO_ERROR) return code;
  const size_t blockSize = 1 << 16;
  std::unique_ptr<unsigned char[]> block(
      new (std::nothrow) unsigned char[blockSize]);
  if (!block) return ERROR_NOT_ENOUGH_MEMORY;
  // Only the bytes from From on are in the journal, starting at TailAt. From must not exceed
  // OriginalLength, or this unsigned difference wraps. With 150,000 bytes left, the loop copies
  // pieces of 65,536, 65,536 and 18,928.
  uint64_t left = entry.OriginalLength - entry.From;
  for (uint64_t done = 0; left > 0 && code == NO_ERROR;) {
    const size_t piece = size_t(left < blockSize ? left : blockSize);
    code = ReadJournalAt(journal, entry.TailAt + done, block.get(), piece);
    if (code == NO_ERROR)
      code = WriteJournalAt(*file, done, block.get(), piece);
    done += piece;
    left -= piece;
  }
  // Synced before success is told: the caller then answers Done, and the journal holding the other
  // copy may be removed.
  if (code == NO_ERROR) code = SyncJournal(*file);
  return code;
}

Dealt LeaveChanged(JournalFile& journal, const JournalEntry& entry,
                   const std::string& journalPath, const char* what,
                   ReportSink& report) {
  std::string kept;
  const DWORD code = KeepOriginal(journal, entry, journalPath, kept);
  if (code != NO_ERROR) {
    ReportFailure(report, code, kept);
    return Dealt::Failed;
  }
  const std::string lead = std::string(what) +
                           " since an interrupted run, left as it is; its "
                           "bytes from byte " +
                           std::to_string(entry.From) + " kept in " + kept +
                           " : ";
  PrintPathLine(report, lead.c_str(), entry.Path.c_str());
  return Dealt::Done;
}

// Share mode 0 asks that nobody else have the file open while it is compared and rewritten.
// OPEN_EXISTING never creates a file that is gone.
HANDLE OpenToRestore(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Works out which state the stop left the file in before writing anything to it. Each failure is
// reported here, so the caller needs only the Dealt value.
Dealt Restore(JournalFile& journal, const JournalEntry& entry,
              const std::string& journalPath, WrittenFiles& written,
              ReportSink& report) {
  ScopedFile file(OpenToRestore(entry.Path));
  if (!file.Valid()) {
    const DWORD code = GetLastError();
    // Only a missing file counts as gone. Another error, such as a file in use, may pass, so it
    // answers Failed and the journal stays.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
      return LeaveChanged(journal, entry, journalPath, "gone", report);
    ReportFailure(report, code, entry.Path);
    return Dealt::Failed;
  }
  FileKey key;
  LARGE_INTEGER size;
  if (!FileKeyOf(file, &key) || !GetFileSizeNow(file, &size)) {
    ReportFailure(report, GetLastError(), entry.Path);
    return Dealt::Failed;
  }
  // A different key means another file now has this path. A stopped rewrite leaves a length
  // between the original and the repaired one: with 100 and 103, a file of 99 or 104 bytes was
  // changed by something else.
  if (!(key == entry.Key) || uint64_t(size.QuadPart) < entry.OriginalLength ||
      uint64_t(size.QuadPart) > entry.RepairedLength)
    return LeaveChanged(journal, entry, journalPath, "changed", report);
  const size_t found = size_t(size.QuadPart);
  const size_t length = size_t(entry.OriginalLength);
  const size_t from = size_t(entry.From);
  std::unique_ptr<unsigned char[]> now(
      new (std::nothrow) unsigned char[found + 1]);
  std::unique_ptr<unsigned char[]> original(
      new (std::nothrow) unsigned char[length + 1]);
  if (!now || !original) {
    ReportFailure(report, ERROR_NOT_ENOUGH_MEMORY, entry.Path);
    return Dealt::Failed;
  }
  if (!ReadAll(file, now.get(), found)) {
    ReportFailure(report, GetLastError(), entry.Path);
    return Dealt::Failed;
  }
  // The journal has no copy of the first From bytes, only their hash. They must match it before
  // the file's own bytes can stand in for the original's head below.
  if (BytesHash(now.get(), from) != entry.HeadHash)
    return LeaveChanged(journal, entry, journalPath, "changed", report);
  std::copy(now.get(), now.get() + from, original.get());
  if (const DWORD code = ReadJournalAt(journal, entry.TailAt,
                                       original.get() + from, length - from)) {
    ReportFailure(report, code, entry.Path);
    return Dealt::Failed;
  }
  switch (JudgeAfterStop(original.get(), length, from, now.get(), found)) {
    case FoundAfterStop::NoMemory:
      ReportFailure(report, ERROR_NOT_ENOUGH_MEMORY, entry.Path);
      return Dealt::Failed;
    case FoundAfterStop::ChangedSince:
      return LeaveChanged(journal, entry, journalPath, "changed", report);
    case FoundAfterStop::AsItWas:
      // Its bytes untouched; a write put back may still have moved its
      // times.
      if (!SameTimes(file, entry) && !SetTimes(file, entry)) {
        ReportFailure(report, GetLastError(), entry.Path);
        return Dealt::Failed;
      }
      return Dealt::Done;
    case FoundAfterStop::Repaired:
      // Written whole: with -t only its times were still to come.
      if (entry.KeepTimes && !SameTimes(file, entry) &&
          !SetTimes(file, entry)) {
        ReportFailure(report, GetLastError(), entry.Path);
        return Dealt::Failed;
      }
      return Dealt::Done;
    case FoundAfterStop::PartWritten:
      break;
  }
  // The order matters: the tail is written, the file cut back to its original length, the writes
  // confirmed, and only then the times set, since writing would move them again. The first step to
  // fail skips the rest.
  const bool putBack =
      WriteAllAt(file, from, original.get() + from, length - from) &&
      MoveTo(file, length) && SetEndOfFile(file) && ConfirmWrites(file) &&
      SetTimes(file, entry) &&
      NoteWrittenFile(written, file, key, entry.Path) == NO_ERROR;
  if (!putBack) {
    ReportFailure(report, GetLastError(), entry.Path);
    return Dealt::Failed;
  }
  PrintPathLine(report,
                "restored after an interrupted run: ", entry.Path.c_str());
  return Dealt::Done;
}

// Every entry of the journal at path dealt with: true where it may go.
bool RestoreJournal(const std::string& path, ReportSink& report) {
  JournalHandle journal;
  if (OpenStoppedJournal(path, journal) != NO_ERROR) return false;
  uint64_t length = 0;
  if (JournalLength(*journal, length) != NO_ERROR || length == 0) return false;
  ReaderOf reader(*journal);
  JournalContents contents;
  if (!ReadJournal(reader, length, contents)) {
    ReportFailure(report, ERROR_NOT_ENOUGH_MEMORY, path);
    return false;
  }
  // A later nelvo's journal is that nelvo's to put back.
  if (contents.Later) return false;
  // Collects the files put back, so that they can be synced together before the journal goes.
  WrittenFilesHandle written = NewWrittenFiles();
  if (!written) {
    ReportFailure(report, ERROR_NOT_ENOUGH_MEMORY, path);
    return false;
  }
  bool all = true;
  // A failed entry does not stop the others, but it does keep the journal.
  for (const JournalEntry& entry : contents.Open)
    if (Restore(*journal, entry, path, *written, report) != Dealt::Done)
      all = false;
  return all && SyncWrittenFiles(*written) == NO_ERROR;
}

bool StoppedJournals(bool make, std::string& folder,
                     std::vector<std::string>& names) {
  if (JournalFolder(folder, make) != NO_ERROR) return false;
  return ListFolder(folder, JournalEnding, names) == NO_ERROR;
}

}  // namespace

void RestoreStoppedRuns(ReportSink& report) try {
  std::string folder;
  std::vector<std::string> names;
  // Made now, where it is to be made, so that a folder the walk may meet
  // (a /var/tmp inside the tree) is there from its start whatever the run
  // writes.
  if (!StoppedJournals(true, folder, names)) return;
  for (const std::string& name : names) {
    const std::string path = folder + PathSeparator + name;
    // The journal's handle was local to RestoreJournal, so it is out of scope before the file is
    // removed.
    if (RestoreJournal(path, report)) RemoveFile(path);
  }
} catch (const std::bad_alloc&) {
  // What is left stays in the journal for the next run.
  ReportFailure(report, ERROR_NOT_ENOUGH_MEMORY, "");
}

bool StoppedRunWaits() try {
  std::string folder;
  std::vector<std::string> names;
  // Passing false asks for the folder without making it: this look is not to leave anything
  // behind.
  if (!StoppedJournals(false, folder, names)) return false;
  for (const std::string& name : names) {
    JournalHandle journal;
    uint64_t length = 0;
    if (OpenStoppedJournal(folder + PathSeparator + name, journal) ==
            NO_ERROR &&
        JournalLength(*journal, length) == NO_ERROR && length > 0)
      return true;
  }
  return false;
} catch (const std::bad_alloc&) {
  // Taken as waiting: the check cannot say that none does.
  return true;
}
