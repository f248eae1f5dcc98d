// The undo journal's place on the platform: the folder of the user's own
// that journals live in, a journal file held by its run, its writes, reads
// and syncs, and the syncs that put a run's written files on the disk. What
// a journal holds, and when each is done, is the repair's
// (repair/undo_journal.h, support/journal_record.h).
#ifndef NELVO_PLATFORM_JOURNAL_H_
#define NELVO_PLATFORM_JOURNAL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32_types.h"
#include "support/journal_record.h"

// The folder undo journals live in, made where it is missing, and the
// user's own: outside any tree a run walks, so that no file appears among
// the user's. On POSIX `.local/state/nelvo` in the home folder the user
// database gives the user; where it gives none that is there and the
// user's, `/var/tmp/nelvo-UID`, made with no access for others, never
// reached through a link, and refused where another user owns it or may
// reach into it. On Windows `nelvo` in the user's local application data
// folder. NO_ERROR, or the system's code for why it cannot be had. Without
// `make`, nothing is made: a folder that is not there yet is not found.
DWORD JournalFolder(std::string& folder, bool make);

// A journal file, open and held: no other run opens it while this handle
// lives (a lock on POSIX, no sharing on Windows). Closed by its owner.
struct JournalFile;
void CloseJournal(JournalFile* journal);
struct JournalCloser {
  void operator()(JournalFile* journal) const { CloseJournal(journal); }
};
using JournalHandle = std::unique_ptr<JournalFile, JournalCloser>;

// Makes a new file at path, which must not be there yet (ERROR_FILE_EXISTS
// on POSIX as on Windows where it is), for the user alone, held.
DWORD CreateHeldFile(const std::string& path, JournalHandle& file);
// Opens the journal at path and holds it: ERROR_LOCK_VIOLATION where a run
// that lives holds it.
DWORD OpenStoppedJournal(const std::string& path, JournalHandle& journal);
// The names in folder that end in `ending`.
DWORD ListFolder(const std::string& folder, const char* ending,
                 std::vector<std::string>& names);
// Removes the file at path (a journal, once its files are safe).
DWORD RemoveFile(const std::string& path);

DWORD JournalLength(JournalFile& journal, uint64_t& length);
DWORD WriteJournalAt(JournalFile& journal, uint64_t offset,
                     const unsigned char* data, size_t length);
// ERROR_HANDLE_EOF where the journal ends before length bytes.
DWORD ReadJournalAt(JournalFile& journal, uint64_t offset, unsigned char* data,
                    size_t length);
DWORD CutJournal(JournalFile& journal, uint64_t length);
// The journal's bytes on the disk (fdatasync; FlushFileBuffers).
DWORD SyncJournal(JournalFile& journal);
// The names of folder on the disk: a journal just made there is found after
// a power cut (fsync of the folder; nothing on Windows, whose file systems
// keep their names in a log of their own).
DWORD SyncFolder(const std::string& folder);

// The identity of the file that file holds open (FileKey).
BOOL FileKeyOf(HANDLE file, FileKey* key);

// A file's time as the journal keeps it, and back.
void TimeToBits(const FILETIME& time, uint64_t bits[2]);
FILETIME TimeFromBits(const uint64_t bits[2]);

// The files a run has written, to be on the disk before their journal goes:
// on POSIX a folder held open on each file system written (syncfs takes a
// whole file system at once); on Windows nothing, each file being flushed
// as it is noted.
class WrittenFiles;
struct WrittenFilesDeleter {
  void operator()(WrittenFiles* files) const;
};
using WrittenFilesHandle = std::unique_ptr<WrittenFiles, WrittenFilesDeleter>;
WrittenFilesHandle NewWrittenFiles();
// Notes the file that file holds open, at path, as written: its writes are
// on the disk once SyncWrittenFiles has returned. `key` is the file's, as
// FileKeyOf gave it: its volume tells the file system without asking
// again. Not thread-safe: the caller keeps one thread at a time here.
DWORD NoteWrittenFile(WrittenFiles& files, HANDLE file, const FileKey& key,
                      const std::string& path);
DWORD SyncWrittenFiles(WrittenFiles& files);

#endif  // NELVO_PLATFORM_JOURNAL_H_
