// Opening a file on POSIX systems: CreateFileA and OpenToInspect, the
// look-up that opens a file for its look, the hold for the writes, and the
// close. What is done through the open handle is in file_io_posix.cpp.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "platform/file_hold_posix.h"
#include "platform/file_open.h"
#include "platform/file_posix.h"
#include "platform/file_space_posix.h"
#include "platform/file_threads_posix.h"
#include "platform/last_error.h"
#include "platform/last_error_posix.h"
#include "platform/open_file_posix.h"
#include "platform/path_posix.h"
#include "platform/state_posix.h"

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

// The handle of a file opened and looked at (st); `inHand`: noted among the
// files the run's threads hold. Null, with everything let go, when memory
// for it could not be had.
HANDLE HandleOf(int fd, const struct stat& st, bool inHand, unsigned asks) {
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
  PathAt at;
  int folderFd = AT_FDCWD;
  const char* name = nullptr;
  if (!EntryAt(path, at, folderFd, name)) {
    Fail(errno);
    return INVALID_HANDLE_VALUE;
  }
  for (int tries = 0;; ++tries) {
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
  return HandleOf(fd, st, inHand, asks);
}

}  // namespace

bool OpenForTheLook(int folder, const char* name, struct stat& st,
                    HANDLE& opened) {
  opened = INVALID_HANDLE_VALUE;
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
  // Without memory for the handle the look still stands; the open to come
  // is made afresh.
  opened = HandleOf(fd, st, false, ReadsInOrder);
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
