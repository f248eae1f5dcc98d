// The run's undo journal: before the first byte of a file changes, what
// puts it back (its identity, path, length, times and original bytes from
// the first changed one on) is in a journal on the disk, so that a run
// stopped where it cannot catch it (a kill, a power cut) costs no file: the
// next run puts back what it finds part-written (repair/restore_stopped.h).
//
// A run's journal is a few files in the journal folder (platform/journal.h),
// each taking entries until it holds 64 MiB or 4,096 of them. A journal
// goes once every file it covers is written (or put back whole) and those
// writes are on the disk: the written files' file systems are synced then,
// a journal's worth at a time, and at the run's end. Entries are never
// dropped one by one: what a stopped run leaves is judged file by file.
// A file whose entry cannot be made is not written.
#ifndef NELVO_REPAIR_UNDO_JOURNAL_H_
#define NELVO_REPAIR_UNDO_JOURNAL_H_

#include <cstddef>
#include <memory>
#include <string>

#include "platform/win32_types.h"
#include "support/journal_record.h"

struct JournalPart;

// A file's place in the journal, from its entry to its leave.
struct JournalTicket {
  std::shared_ptr<JournalPart> Part;
  FileKey Key;  // the file's, from its entry
};

// What Enter is told of the file.
struct FileBeforeRepair {
  const std::string* Path;
  // The whole file as read, and its length.
  const unsigned char* Data;
  size_t Length;
  // The first byte the repair changes, and the repaired length.
  size_t From;
  size_t RepairedLength;
  // The file's times, as GetFileTime gave them before anything read it;
  // unknown where it could not.
  bool TimesKnown;
  FILETIME Creation, LastAccess, LastWrite;
};

// The file open in `file` gets its entry, on the disk before this returns.
// False, with the system's code, where it cannot (the journal's folder not
// to be had, its disk full, a sync refused): the file is then not written.
// Safe from any thread.
bool EnterInJournal(HANDLE file, const FileBeforeRepair& before,
                    JournalTicket& ticket, DWORD& code);

// The file, still open, is as it stays: written, or put back whole. With
// `whole` false (left damaged) its entry stays for the next run to put it
// back.
void LeaveJournal(JournalTicket& ticket, HANDLE file, const std::string& path,
                  bool whole);

// At the run's end: the written files to the disk, and every journal whose
// files all left whole removed. What is left stays for the next run.
void FinishJournal();

// The journal as at the process's start, every part of it let go. For
// tests, between cases; a run never calls it.
void ForgetJournal();

#endif  // NELVO_REPAIR_UNDO_JOURNAL_H_
