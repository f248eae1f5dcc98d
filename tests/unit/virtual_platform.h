// An in-memory implementation of platform/'s headers for unit tests: folders,
// files, their attributes and times, with a fault put on any call the walk or
// the rewrite makes, for one path. A test binary links it in place of a
// backend, so that every failure path of the walk and the rewrite is reached
// without root, mounts or preloaded libraries.
//
// Its calls may come from several threads at once, each taking the tree
// alone, with a last error of its own, as the workers' threads do.
//
// A file opened with share mode 0 is held as on Linux: against the other
// opens with share mode 0 (the programs that flock) from the open, against
// every other opener from HoldForRewrite, which fails while one has it open.
//
// The tree uses '/' and absolute paths; "/" always exists. A listing gives its
// folder's entries in the order they were added, "." and ".." first (the root
// has neither), and matches masks as nelvo's platforms do: "*" any run, "?"
// one character, ASCII letters in either case, "*.*" every name.
#ifndef NELVO_TESTS_UNIT_VIRTUAL_PLATFORM_H_
#define NELVO_TESTS_UNIT_VIRTUAL_PLATFORM_H_

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/win32_types.h"

// The calls a fault can be put on, told apart as the rewrite uses them.
// Inside a call of the platform's, on this thread, while one lives: what
// the platform itself allocates is not the system's caller's to meet
// (memory_refused_test.cpp refuses only the caller's).
struct PlatformCall {
  PlatformCall() { ++Depth(); }
  ~PlatformCall() { --Depth(); }
  PlatformCall(const PlatformCall&) = delete;
  PlatformCall& operator=(const PlatformCall&) = delete;
  static int& Depth() {
    thread_local int depth = 0;
    return depth;
  }
};

enum class Call {
  Open,      // CreateFileA
  Hold,      // HoldForRewrite
  GetTimes,  // GetFileTime
  FileType,  // GetFileType: the handle is then not a disk file
  GetSize,   // GetFileSizeEx
  SizeNow,   // GetFileSizeNow
  Read,      // ReadFile
  Lengthen,  // SetEndOfFile past the file's length
  Write,     // WriteFile, until a WriteFile on the handle has failed
  PutBack,   // WriteFile after a WriteFile on the handle has failed
  Cut,       // SetEndOfFile at or below the file's length
  Confirm,   // ConfirmWrites: the writes are kept all the same
  SetTimes,  // SetFileTime
  Close,     // CloseHandle
  List,      // FindFirstFileA or FindFirstFileExA in the folder Path
  ListNext,  // FindNextFileA in the folder Path, once an entry has been given
};

struct Fault {
  Call On;
  std::string Path;
  // What the call fails with. NO_ERROR makes Read, Write and PutBack
  // succeed short at At instead: a read that ends early, a write that
  // stores nothing from At on and says nothing.
  DWORD Code;
  // Read, Write, PutBack: the file position before which bytes are still
  // read or stored. Lengthen: the length the file is left with (a partial
  // lengthening when past the file's end; zeros fill the gap).
  uint64_t At = 0;
  int Occurrence = 0;  // 0: every such call; n: only the n-th, from 1
};

// The codes the virtual file system fails with by itself (errno values, as
// the POSIX side of platform/win32_types.h has them).
const DWORD NoSuchPath = 2;      // ENOENT
const DWORD HeldByAnother = 11;  // EAGAIN
const DWORD AccessDenied = 13;   // EACCES
const DWORD IsAFolder = 21;      // EISDIR
const DWORD BadHandleUse = 9;    // EBADF

struct FileTimes {
  FILETIME Creation;
  FILETIME LastAccess;
  FILETIME LastWrite;
};

bool operator==(const FILETIME& a, const FILETIME& b);
bool operator!=(const FILETIME& a, const FILETIME& b);
void PrintTo(const FILETIME& time, std::ostream* os);

// The one tree the platform's calls act on while it exists; make one per
// test. Each change a call makes to a file (a write, a new end) moves its
// last-write time to a new tick of the tree's own clock; a read moves the
// last-access time unless KeepAccessTime was asked for on the handle.
class VirtualPlatform {
 public:
  VirtualPlatform();
  ~VirtualPlatform();
  VirtualPlatform(const VirtualPlatform&) = delete;
  VirtualPlatform& operator=(const VirtualPlatform&) = delete;

  // Folders missing on the way are added too.
  void AddFolder(const std::string& path,
                 DWORD attributes = FILE_ATTRIBUTE_DIRECTORY);
  void AddFile(const std::string& path, const std::string& bytes,
               DWORD attributes = FILE_ATTRIBUTE_ARCHIVE);
  // The size listings give for path, instead of its length: a file too large
  // to be made in memory.
  void SetListedSize(const std::string& path, uint64_t size);
  // The tag listings give for path, which has FILE_ATTRIBUTE_REPARSE_POINT;
  // without one it is IO_REPARSE_TAG_SYMLINK.
  void SetReparseTag(const std::string& path, DWORD tag);
  // The code listings give for path's name, as a Windows listing does for a
  // name its code page cannot hold; the name they give is still path's.
  void SetNameError(const std::string& path, DWORD code);
  // Shows path as a network client shows a file whose length it kept from
  // before the file last changed: each handle gives it `length` bytes
  // (GetFileSizeEx), its reads stop there too with readsStop, and
  // GetFileSizeNow gives `length` as well with asksAgainStale, else the
  // file's own length. The bytes read are the file's own.
  void ShowStaleLength(const std::string& path, uint64_t length, bool readsStop,
                       bool asksAgainStale);
  // What lengthening path takes of the space free (RoomForLengthening);
  // without this, it is reserved.
  void SetLengtheningRoom(const std::string& path, LengtheningRoom room);
  // Has MayHaveOtherNames say that path may have other names.
  void SetOtherNames(const std::string& path);
  // The threads FileThreadsWanted gives; 1 unless set.
  // Every fault added so far taken away.
  void ClearFaults();
  // The undo journal's folder refused with `code` (JournalFolder).
  void RefuseJournalFolder(DWORD code);
  // The journals written so far and not removed: their names and bytes.
  std::map<std::string, std::string> Journals() const;
  void SetThreads(int threads);
  // The threads FileThreadsForWaits gives; FileThreadsWanted's unless set.
  void SetThreadsForWaits(int threads);
  // From here on every ReadFile waits, as a read from a cold disk: it counts
  // as one of the thread's waits (WaitsOfThisThread). Unless set none does.
  void SetReadsWait();
  // From here on a file of `order` opened for writing is lengthened only
  // once the files after it in that order that other threads hold open have
  // been lengthened or closed (after a moment for them to be taken up), or
  // waitMs have gone by: files done side by side take their room against
  // the order wherever that can be. SideBySide counts the lengthenings and
  // closes made while a file after it in the order was open to write.
  void LetLaterFilesFirst(const std::vector<std::string>& order, int waitMs);
  // From here on a file opened for writing with `from` bytes or more is
  // closed waitMs late: held in hand while others are let in beside it.
  void HoldLargeFiles(uint64_t from, int waitMs);
  // The paths opened for writing, in the order of their opens.
  const std::vector<std::string>& OpenedToWrite() const;
  int SideBySide() const;
  // From here on the tree's volume has this many bytes free, taken as each
  // file's LengtheningRoom says: a reserved lengthening takes them at once
  // (and is refused beyond them), a cut gives them back; where the writes
  // take them, the lengthening is refused unless the whole new length is
  // free, each byte written takes one, and the file's old bytes come back
  // at its close.
  void SetFreeSpace(uint64_t bytes);
  // The most bytes the files open for writing held at once, by their
  // lengths at their opens.
  uint64_t MostBytesOpenToWrite() const;
  // An empty folder makes GetCurrentDirectoryA fail, as for a deleted one.
  void SetCurrentFolder(const std::string& path);

  void Add(const Fault& fault);
  // Notes an interrupt when the call is made on path; the call itself goes
  // ahead.
  void InterruptOn(Call call, const std::string& path);
  // Plays a program that does not lock: when the call is first made on
  // path, it has just opened the file, left it holding bytes and closed it.
  void WriteBehindOn(Call call, const std::string& path,
                     const std::string& bytes);
  // Plays a program that does not lock and holds path open from now on.
  void OpenElsewhere(const std::string& path);

  // From here on standard output is a console window, as on Windows where
  // it is one: the report goes to WriteConsoleText, each write kept here.
  void ShowReportOnConsole();
  const std::vector<std::string>& ConsoleWrites() const;

  std::string Bytes(const std::string& path) const;
  FileTimes Times(const std::string& path) const;
  // Handles and listings handed out and not yet closed.
  int OpenHandles() const;
  // Each wrong use of a handle, in words: closing one twice or with the
  // other kind's call, using one after its close. A test expects none.
  const std::vector<std::string>& Misuses() const;

  // What the platform's calls act on; the header keeps it out of sight.
  struct State;

 private:
  std::unique_ptr<State> Tree;
};

#endif  // NELVO_TESTS_UNIT_VIRTUAL_PLATFORM_H_
