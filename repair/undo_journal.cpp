#include "repair/undo_journal.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "platform/journal.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "support/journal_record.h"
#include "support/run_state.h"

// One journal file of the run's.
struct JournalPart {
  JournalHandle File;
  std::string Path;
  uint64_t End = 0;     // its bytes appended so far
  uint64_t Synced = 0;  // of which are on the disk
  bool Syncing = false;
  // Takes no more entries: full, or a write or sync of it failed.
  bool Closed = false;
  DWORD Broken = NO_ERROR;
  uint32_t Entries = 0;
  uint32_t Left = 0;     // entries whose files are as they stay
  uint32_t Damaged = 0;  // of which a file left neither as it was nor repaired
};

namespace {

// A journal past these takes no more entries, so that the journals a run
// keeps take a bounded share of the user's disk.
const uint64_t PartBytesMost = uint64_t(64) << 20;
const uint32_t PartEntriesMost = 4096;

struct Record;

class Journal {
 public:
  bool Enter(HANDLE file, const FileBeforeRepair& before, JournalTicket& ticket,
             DWORD& code);
  void Leave(JournalTicket& ticket, HANDLE file, const std::string& path,
             bool whole);
  void Finish();
  void Forget();

 private:
  DWORD Ready();
  DWORD NewPart();
  DWORD Append(JournalPart& part, const Record& record);
  DWORD WaitForSync(std::unique_lock<std::mutex>& hold, JournalPart& part,
                    uint64_t end);
  // Removes the journals whose files are all as they stay, once their
  // writes are on the disk; with `all`, every journal's hold let go too.
  void RemoveDone(bool all);

  std::mutex Lock;
  std::condition_variable SyncDone;
  bool FolderAsked = false;
  DWORD FolderError = NO_ERROR;
  std::string Folder;
  uint32_t NextName = 1;
  std::atomic<uint64_t> NextId{1};
  std::shared_ptr<JournalPart> Current;
  std::vector<std::shared_ptr<JournalPart>> Parts;
  WrittenFilesHandle Written;
};

Journal& TheJournal() {
  // Never destroyed: a worker may leave it as the process ends. Made in
  // place, as no memory may be left to make it in.
  alignas(Journal) static unsigned char place[sizeof(Journal)];
  static Journal* journal = new (place) Journal;
  return *journal;
}

DWORD Journal::Ready() {
  if (!FolderAsked) {
    FolderAsked = true;
    FolderError = JournalFolder(Folder, true);
    if (FolderError == NO_ERROR) {
      Written = NewWrittenFiles();
      if (!Written) FolderError = ERROR_NOT_ENOUGH_MEMORY;
    }
  }
  if (FolderError != NO_ERROR) return FolderError;
  if (!Current || Current->Closed) return NewPart();
  return NO_ERROR;
}

DWORD Journal::NewPart() {
  std::shared_ptr<JournalPart> part;
  try {
    part = std::make_shared<JournalPart>();
    Parts.reserve(Parts.size() + 1);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  // The names of stopped runs' journals are passed over.
  for (;;) {
    try {
      part->Path = Folder + PathSeparator + "run-" +
                   std::to_string(NextName++) + ".journal";
    } catch (const std::bad_alloc&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    const DWORD code = CreateHeldFile(part->Path, part->File);
    if (code == NO_ERROR) break;
    if (code != ERROR_FILE_EXISTS) return code;
  }
  // Found after a power cut, as the entries in it are.
  if (const DWORD code = SyncFolder(Folder)) {
    part->File.reset();
    RemoveFile(part->Path);
    return code;
  }
  Parts.push_back(part);
  Current = part;
  return NO_ERROR;
}

// An entry's record, made before the journal's lock is taken: its head
// and its end, and between them the file's bytes from the first change
// on, copied in where they are few, so that the record goes in one write.
struct Record {
  FileKey Key;
  std::vector<unsigned char> Bytes;  // the head, or the whole record
  const unsigned char* Tail = nullptr;
  size_t TailLength = 0;  // of the tail not in Bytes
  unsigned char End[EntryRecordEndSize];
  uint64_t Size() const {
    return Bytes.size() + TailLength + (TailLength > 0 ? sizeof End : 0);
  }
};

// Below this a tail is copied into its record's one write.
const size_t CopiedTailMost = 64 << 10;

DWORD MakeRecord(HANDLE file, const FileBeforeRepair& before, uint64_t id,
                 Record& record) {
  JournalEntry entry;
  if (!FileKeyOf(file, &entry.Key)) return GetLastError();
  record.Key = entry.Key;
  entry.Id = id;
  entry.OriginalLength = before.Length;
  entry.RepairedLength = before.RepairedLength;
  entry.From = before.From;
  entry.HeadHash = BytesHash(before.Data, before.From);
  entry.KeepTimes = KeepTimes;
  entry.TimesKnown = before.TimesKnown;
  TimeToBits(before.Creation, entry.Times[0]);
  TimeToBits(before.LastAccess, entry.Times[1]);
  TimeToBits(before.LastWrite, entry.Times[2]);
  const unsigned char* tail = before.Data + before.From;
  const size_t tailLength = before.Length - before.From;
  try {
    entry.Path = *before.Path;
    record.Bytes = EntryRecordHead(entry);
    EntryRecordEnd(
        BytesHash(tail, tailLength,
                  BytesHash(record.Bytes.data(), record.Bytes.size())),
        record.End);
    if (tailLength < CopiedTailMost) {
      record.Bytes.insert(record.Bytes.end(), tail, tail + tailLength);
      record.Bytes.insert(record.Bytes.end(), record.End,
                          record.End + sizeof record.End);
    } else {
      record.Tail = tail;
      record.TailLength = tailLength;
    }
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return NO_ERROR;
}

// The record at the journal's end, whole or not at all: one cut short by a
// full disk is cut off again, so that the entries after it are read.
DWORD Journal::Append(JournalPart& part, const Record& record) {
  const uint64_t at = part.End;
  DWORD code =
      WriteJournalAt(*part.File, at, record.Bytes.data(), record.Bytes.size());
  if (code == NO_ERROR && record.TailLength > 0) {
    code = WriteJournalAt(*part.File, at + record.Bytes.size(), record.Tail,
                          record.TailLength);
    if (code == NO_ERROR)
      code = WriteJournalAt(*part.File,
                            at + record.Bytes.size() + record.TailLength,
                            record.End, sizeof record.End);
  }
  if (code != NO_ERROR) {
    // A record cut short that cannot be cut off would hide every later
    // one: the journal takes no more.
    if (CutJournal(*part.File, at) != NO_ERROR) part.Closed = true;
    return code;
  }
  part.End = at + record.Size();
  ++part.Entries;
  if (part.End >= PartBytesMost || part.Entries >= PartEntriesMost)
    part.Closed = true;
  return NO_ERROR;
}

// One sync takes every entry appended before it: the threads whose entries
// are waiting for a sync while one is made are served by the next.
DWORD Journal::WaitForSync(std::unique_lock<std::mutex>& hold,
                           JournalPart& part, uint64_t end) {
  while (part.Synced < end && part.Broken == NO_ERROR) {
    if (part.Syncing) {
      SyncDone.wait(hold);
      continue;
    }
    part.Syncing = true;
    const uint64_t upTo = part.End;
    hold.unlock();
    const DWORD code = SyncJournal(*part.File);
    hold.lock();
    part.Syncing = false;
    if (code == NO_ERROR) {
      part.Synced = std::max(part.Synced, upTo);
    } else {
      // What the failed sync left unsaid is not known to be on the disk.
      part.Broken = code;
      part.Closed = true;
    }
    SyncDone.notify_all();
  }
  return part.Synced >= end ? DWORD(NO_ERROR) : part.Broken;
}

bool Journal::Enter(HANDLE file, const FileBeforeRepair& before,
                    JournalTicket& ticket, DWORD& code) {
  Record record;
  code = MakeRecord(file, before, NextId++, record);
  if (code != NO_ERROR) return false;
  std::unique_lock<std::mutex> hold(Lock);
  code = Ready();
  if (code != NO_ERROR) return false;
  const std::shared_ptr<JournalPart> part = Current;
  code = Append(*part, record);
  if (code != NO_ERROR) return false;
  code = WaitForSync(hold, *part, part->End);
  if (code != NO_ERROR) {
    // The file is not written: its entry has nothing to put back.
    ++part->Left;
    return false;
  }
  ticket.Part = part;
  ticket.Key = record.Key;
  return true;
}

void Journal::Leave(JournalTicket& ticket, HANDLE file, const std::string& path,
                    bool whole) {
  std::unique_lock<std::mutex> hold(Lock);
  const std::shared_ptr<JournalPart> part = std::move(ticket.Part);
  if (!part) return;
  ++part->Left;
  // A file whose writes cannot be sure to reach the disk keeps its entry,
  // as a damaged one does: the next run finds it repaired, or puts it back.
  if (!whole || NoteWrittenFile(*Written, file, ticket.Key, path) != NO_ERROR)
    ++part->Damaged;
  if (part->Closed && part->Left == part->Entries) RemoveDone(false);
}

void Journal::RemoveDone(bool all) {
  bool synced = false;
  bool syncFailed = false;
  for (auto at = Parts.begin(); at != Parts.end();) {
    JournalPart& part = **at;
    const bool done =
        (part.Closed || all) && part.Left == part.Entries && !part.Syncing;
    if (!done && !all) {
      ++at;
      continue;
    }
    if (done && part.Damaged == 0 && !synced && !syncFailed) {
      syncFailed = SyncWrittenFiles(*Written) != NO_ERROR;
      synced = !syncFailed;
    }
    const bool remove = done && part.Damaged == 0 && synced;
    part.File.reset();
    if (remove) RemoveFile(part.Path);
    if (Current.get() == &part) Current.reset();
    at = Parts.erase(at);
  }
}

void Journal::Finish() {
  std::unique_lock<std::mutex> hold(Lock);
  if (Parts.empty()) return;
  RemoveDone(true);
}

void Journal::Forget() {
  std::unique_lock<std::mutex> hold(Lock);
  FolderAsked = false;
  FolderError = NO_ERROR;
  Folder.clear();
  NextName = 1;
  NextId.store(1);
  Current.reset();
  Parts.clear();
  Written.reset();
}

}  // namespace

bool EnterInJournal(HANDLE file, const FileBeforeRepair& before,
                    JournalTicket& ticket, DWORD& code) {
  return TheJournal().Enter(file, before, ticket, code);
}

void LeaveJournal(JournalTicket& ticket, HANDLE file, const std::string& path,
                  bool whole) {
  TheJournal().Leave(ticket, file, path, whole);
}

void FinishJournal() {
  TheJournal().Finish();
}

void ForgetJournal() {
  TheJournal().Forget();
}
