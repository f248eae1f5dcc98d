// Open files on POSIX systems: CreateFileA and the calls on its handle, whose
// position and length are kept in it. Listings, folder reads, paths,
// errors and the lease that holds a file alone have files of their own.
#include "platform/file_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <new>
#include <string>

#include "platform/file_hold_posix.h"
#include "platform/file_io.h"
#include "platform/file_open.h"
#include "platform/file_space_posix.h"
#include "platform/file_threads_posix.h"
#include "platform/folder_read_posix.h"
#include "platform/last_error.h"
#include "platform/last_error_posix.h"
#include "platform/path_posix.h"
#include "platform/state_posix.h"

namespace {

// The file's position and length are kept here rather than asked of the
// system: once nelvo holds the file for its writes, and has found it as it
// was at the open, they change only through this handle, and the calls that
// would ask cost more than the small files they are made for. Until then
// only a check that must know the file as it now stands asks again
// (GetFileSizeNow).
struct OpenFile {
  int Fd;
  off_t Position;
  off_t Size;         // the length the handle gives the file
  off_t Stored;       // the length the file has on disk: less while lengthening
                      // is left to the writes that follow
  off_t HeldTo;       // the end of the blocks reserved for the file, which may
                      // lie past its stored length
  FileBlocks Blocks;  // as the open found them, with the stored length
  ino_t Inode;
  nlink_t Links;
  bool InHand;  // noted as held by one of the run's threads
};

// Gives the file on disk the length the handle gives it.
bool StoreLength(OpenFile* file) {
  if (file->Stored >= file->Size) return true;
  if (ftruncate(file->Fd, file->Size) != 0) return Fail(errno);
  file->Stored = file->Size;
  file->Blocks.Untouched = false;
  return true;
}

// The largest file this process may write (RLIMIT_FSIZE), as at its start.
off_t FileSizeLimit() {
  static const off_t limit = [] {
    struct rlimit rl;
    if (getrlimit(RLIMIT_FSIZE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY ||
        rl.rlim_cur > rlim_t(INT64_MAX))
      return off_t(INT64_MAX);
    return off_t(rl.rlim_cur);
  }();
  return limit;
}

OpenFile* AsFile(HANDLE h) {
  return static_cast<OpenFile*>(h);
}

bool ReadTimes(int fd, FILETIME* creation, FILETIME* access, FILETIME* write) {
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_ATIME | STATX_MTIME | STATX_BTIME,
            &sx) != 0)
    return false;
  auto put = [](FILETIME* to, const statx_timestamp& from, bool known) {
    if (!to) return;
    to->Seconds = from.tv_sec;
    to->Nanoseconds = from.tv_nsec;
    to->Known = known;
  };
  put(creation, sx.stx_btime, (sx.stx_mask & STATX_BTIME) != 0);
  put(access, sx.stx_atime, true);
  put(write, sx.stx_mtime, true);
  return true;
}

timespec TimeToSet(const FILETIME* time) {
  timespec ts;
  ts.tv_sec = 0;
  ts.tv_nsec = UTIME_OMIT;
  if (time && time->Known) {
    ts.tv_sec = time_t(time->Seconds);
    ts.tv_nsec = long(time->Nanoseconds);
  }
  return ts;
}

}  // namespace

// The open already asked for it with O_NOATIME, where it could.
void KeepAccessTime(HANDLE) {}

namespace {

// What an open asks beside its access: to hold the file against the
// programs that lock (share mode 0), and to read it from start to end.
enum OpenAsks : unsigned {
  Nothing = 0,
  HoldsAgainstLockers = 1u << 0,
  ReadsInOrder = 1u << 1,
};

// An entry of folder opened with access. The listing has already passed
// over links, folders and special files; one swapped in since is refused
// here. O_NOFOLLOW refuses a link, O_NONBLOCK keeps a FIFO from holding the
// run, O_NOCTTY keeps a terminal from becoming nelvo's, and the fstat that
// follows refuses the rest. O_NOATIME keeps reads from moving the
// last-access time; the system allows it to the file's owner and to root
// only. Anyone else reads the file as any reader does: a check that refused
// every file not its own could not run where a checkout belongs to another
// user.
int OpenEntry(int folder, const char* name, int access) {
  const int flags = access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  const int fd = openat(folder, name, flags | O_NOATIME);
  return fd < 0 && errno == EPERM ? openat(folder, name, flags) : fd;
}

OpenedForTheLook& Opened() {
  return CallState.Looked;
}

// The one open of a file, for the repair (read and write, locked) and for a
// look (read only, unlocked).
HANDLE OpenRegularFile(LPCSTR path, int access, unsigned asks) {
  // A file of the folder just listed is opened relative to that folder:
  // its path is not walked again, and the file opened is one of the folder
  // that was listed even if a folder on the way has since been renamed or
  // replaced by a link.
  int fd = -1;
  struct stat st;
  bool inHand = false;
  int code = 0;
  // Opened already, for this look, by the look-up just before it.
  const bool looked = Opened().Fd >= 0 && access == O_RDONLY &&
                      !(asks & HoldsAgainstLockers) && Opened().Path == path;
  if (looked) {
    fd = Opened().Fd;
    st = Opened().Seen;
    Opened().Fd = -1;
  }
  Opened().Drop();
  PathAt at;
  int folderFd = AT_FDCWD;
  const char* name = nullptr;
  if (!looked && !EntryAt(path, at, folderFd, name)) {
    Fail(errno);
    return INVALID_HANDLE_VALUE;
  }
  for (int tries = 0; !looked; ++tries) {
    fd = OpenEntry(folderFd, name, access);
    if (fd < 0) {
      const int code = errno;
      if (code == EWOULDBLOCK && WaitedForAThread(folderFd, name, tries))
        continue;
      Fail(code);
      return INVALID_HANDLE_VALUE;
    }
    // No sharing, among the programs that lock: of them (other runs of
    // nelvo among them), one alone goes on and the others let the file go
    // at once. The file is held before the look at it, so that its length
    // is the one it has while held: a writer that locks and came between
    // the two would else have what it added cut off by the rewrite. Every
    // other opener is kept off only once the file is to be written
    // (HoldForRewrite).
    code = (asks & HoldsAgainstLockers) ? LockAndLook(fd, st, &inHand)
           : fstat(fd, &st) != 0        ? errno
                                        : 0;
    if (code != HeldByAThread) break;
    close(fd);
    WaitWhileHeldByAThread();
  }
  if (code == 0)
    code = S_ISREG(st.st_mode) ? 0 : S_ISDIR(st.st_mode) ? EISDIR : EOPNOTSUPP;
  if (code != 0) {
    close(fd);
    if (inHand) LetGo(st.st_dev, st.st_ino);
    Fail(code);
    return INVALID_HANDLE_VALUE;
  }
  // The advice costs a call per file and only pays on large ones.
  if ((asks & ReadsInOrder) && st.st_size >= (1 << 20))
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  OpenFile* file = new (std::nothrow)
      OpenFile{fd,
               0,
               st.st_size,
               st.st_size,
               0,
               {st.st_dev, st.st_size, off_t(st.st_blocks) * 512, st.st_blksize,
                st.st_mtim, true},
               st.st_ino,
               st.st_nlink,
               inHand};
  if (!file) {
    close(fd);
    if (inHand) LetGo(st.st_dev, st.st_ino);
    Fail(ENOMEM);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

}  // namespace

void OpenedForTheLook::Drop() {
  if (Fd >= 0) close(Fd);
  Fd = -1;
}

OpenedForTheLook& OpenedForTheLook::operator=(OpenedForTheLook&& other) {
  if (this == &other) return *this;
  Drop();
  Path.swap(other.Path);
  Fd = other.Fd;
  Seen = other.Seen;
  other.Fd = -1;
  return *this;
}

bool OpenForTheLook(int folder, const char* name, const char* path,
                    struct stat& st) {
  Opened().Drop();
  const int fd = OpenEntry(folder, name, O_RDONLY);
  if (fd < 0) return false;
  if (fstat(fd, &st) != 0) {
    const int code = errno;
    close(fd);
    errno = code;
    return false;
  }
  // Not a file to read: the look stands, and the open to come refuses it.
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return true;
  }
  try {
    Opened().Path.assign(path);
  } catch (const std::bad_alloc&) {
    // The look stands; the open to come is made afresh.
    close(fd);
    return true;
  }
  Opened().Fd = fd;
  Opened().Seen = st;
  return true;
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES*, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE) {
  if (dwCreationDisposition != OPEN_EXISTING) {
    Fail(EINVAL);
    return INVALID_HANDLE_VALUE;
  }
  const bool reads = (dwDesiredAccess & GENERIC_READ) != 0;
  const bool writes = (dwDesiredAccess & GENERIC_WRITE) != 0;
  return OpenRegularFile(
      lpFileName,
      reads && writes ? O_RDWR
      : writes        ? O_WRONLY
                      : O_RDONLY,
      (dwShareMode == 0 ? HoldsAgainstLockers : Nothing) |
          ((dwFlagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) ? ReadsInOrder
                                                              : Nothing));
}

HANDLE OpenToInspect(LPCSTR path) {
  return OpenRegularFile(path, O_RDONLY, ReadsInOrder);
}

// CreateFileA hands out handles to regular files only.
DWORD GetFileType(HANDLE) {
  return FILE_TYPE_DISK;
}

BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize) {
  lpFileSize->QuadPart = AsFile(hFile)->Size;
  return TRUE;
}

// A call of its own: the length kept in the handle costs nothing, and only
// the check after a read needs the system's.
BOOL GetFileSizeNow(HANDLE file, LARGE_INTEGER* size) {
  struct stat st;
  if (fstat(AsFile(file)->Fd, &st) != 0) return Fail(errno);
  size->QuadPart = st.st_size;
  return TRUE;
}

// A local file system gives a read its end where the file ends; a FUSE or
// network client may stop a read at a length it kept from before.
BOOL ReadEndIsCurrent(HANDLE file) {
  return LengthIsItsOwn(AsFile(file)->Fd, AsFile(file)->Blocks.Device);
}

BOOL ConfirmWrites(HANDLE hFile) {
  OpenFile* file = AsFile(hFile);
  if (!StoreLength(file)) return FALSE;
  if (!WritesTakenLater(file->Fd, file->Blocks.Device)) return TRUE;
  if (fsync(file->Fd) != 0) return Fail(errno);
  return TRUE;
}

BOOL MayHaveOtherNames(HANDLE hFile) {
  const OpenFile* file = AsFile(hFile);
  return file->Links > 1 || !OtherNamesShown(file->Fd, file->Blocks.Device);
}

// What the handle keeps of the file is left as the open found it: a caller
// that goes on to write has made sure the file is still what was read.
BOOL HoldForRewrite(HANDLE hFile) {
  const int code = HoldAgainstOpeners(AsFile(hFile)->Fd);
  return code == 0 ? TRUE : Fail(code);
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              DWORD* lpNumberOfBytesRead, OVERLAPPED*) {
  OpenFile* file = AsFile(hFile);
  if (file->Position + off_t(nNumberOfBytesToRead) > file->Stored &&
      !StoreLength(file))
    return FALSE;
  char* to = static_cast<char*>(lpBuffer);
  DWORD done = 0;
  while (done < nNumberOfBytesToRead) {
    const ssize_t n =
        pread(file->Fd, to + done, size_t(nNumberOfBytesToRead - done),
              file->Position);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *lpNumberOfBytesRead = done;
      return Fail(errno);
    }
    if (n == 0) break;
    done += DWORD(n);
    file->Position += n;
    // A read short of what was asked that has reached the length the
    // handle gives has found the end: asking again would cost a call to
    // hear the same.
    if (done < nNumberOfBytesToRead && file->Position >= file->Size) break;
  }
  *lpNumberOfBytesRead = done;
  return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               DWORD* lpNumberOfBytesWritten, OVERLAPPED*) {
  OpenFile* file = AsFile(hFile);
  const char* from = static_cast<const char*>(lpBuffer);
  DWORD done = 0;
  BOOL written = TRUE;
  while (done < nNumberOfBytesToWrite) {
    const ssize_t n =
        pwrite(file->Fd, from + done, size_t(nNumberOfBytesToWrite - done),
               file->Position);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = Fail(n < 0 ? errno : ENOSPC);
      break;
    }
    done += DWORD(n);
    file->Position += n;
  }
  if (done > 0) file->Blocks.Untouched = false;
  if (file->Position > file->Stored) file->Stored = file->Position;
  if (file->Position > file->Size) file->Size = file->Position;
  *lpNumberOfBytesWritten = done;
  return written;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove,
                     LONG* lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  uint64_t offset = uint64_t(DWORD(lDistanceToMove));
  if (lpDistanceToMoveHigh)
    offset |= uint64_t(DWORD(*lpDistanceToMoveHigh)) << 32;
  if (dwMoveMethod != FILE_BEGIN || offset > uint64_t(INT64_MAX)) {
    Fail(EINVAL);
    return INVALID_SET_FILE_POINTER;
  }
  AsFile(hFile)->Position = off_t(offset);
  SetLastError(NO_ERROR);
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = LONG(offset >> 32);
  return DWORD(offset & 0xFFFFFFFFu);
}

BOOL SetEndOfFile(HANDLE hFile) {
  OpenFile* file = AsFile(hFile);
  const off_t at = file->Position;
  if (at > file->Stored) {
    // A length past the limit would fail the writes that follow part-way.
    if (at > FileSizeLimit()) return Fail(EFBIG);
    // Every block the writes that follow will need is made sure of now, so
    // that a full disk shows while the file is still as it was. The file
    // takes its length from those writes, or from StoreLength should none
    // reach it: one call fewer for most repairs.
    bool reservedPast = false;
    file->Blocks.Length = file->Stored;
    const int code = ReserveRewrite(file->Fd, file->Blocks, at, &reservedPast);
    if (code != 0) return Fail(code);
    if (reservedPast && at > file->HeldTo) file->HeldTo = at;
    file->Size = at;
    return TRUE;
  }
  // Cutting a file to the length it has would still mark it modified: that
  // is done only to give back blocks reserved past that length.
  if (at < file->Stored || file->HeldTo > at) {
    if (ftruncate(file->Fd, at) != 0) return Fail(errno);
    file->HeldTo = 0;
    file->Blocks.Untouched = false;
  }
  file->Size = file->Stored = at;
  return TRUE;
}

RoomAsked RoomForLengthening(HANDLE hFile, uint64_t length) {
  OpenFile* file = AsFile(hFile);
  if (length <= uint64_t(file->Stored)) return {LengtheningRoom::None, 0};
  file->Blocks.Length = file->Stored;
  return RoomTakenBy(file->Fd, file->Blocks, off_t(length));
}

BOOL GetFileTime(HANDLE hFile, FILETIME* lpCreationTime,
                 FILETIME* lpLastAccessTime, FILETIME* lpLastWriteTime) {
  if (!ReadTimes(AsFile(hFile)->Fd, lpCreationTime, lpLastAccessTime,
                 lpLastWriteTime))
    return Fail(errno);
  return TRUE;
}

BOOL SetFileTime(HANDLE hFile, const FILETIME*,
                 const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime) {
  // The length is stored first: storing it later would move the times.
  if (!StoreLength(AsFile(hFile))) return FALSE;
  // A birth time cannot be set here; it is left as the file system keeps it.
  const timespec times[2] = {TimeToSet(lpLastAccessTime),
                             TimeToSet(lpLastWriteTime)};
  if (futimens(AsFile(hFile)->Fd, times) != 0) return Fail(errno);
  return TRUE;
}

BOOL CloseHandle(HANDLE hObject) {
  OpenFile* file = AsFile(hObject);
  const bool stored = StoreLength(file);
  const DWORD storeError = GetLastError();
  const int result = close(file->Fd);
  const int code = errno;
  if (file->InHand) LetGo(file->Blocks.Device, file->Inode);
  delete file;
  if (!stored) return Fail(int(storeError));
  if (result != 0 && code != EINTR) return Fail(code);
  return TRUE;
}
