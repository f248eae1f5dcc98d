// What is done through an open file's handle on POSIX systems: its length,
// reads and writes, a new end with the room it takes, its times and the
// confirmation of its writes, with the position and length kept in the
// handle. The opens and the close are in file_open_posix.cpp.
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>

#include "platform/file_io.h"
#include "platform/file_space_posix.h"
#include "platform/last_error.h"
#include "platform/last_error_posix.h"
#include "platform/open_file_posix.h"

namespace {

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

bool StoreLength(OpenFile* file) {
  if (file->Stored >= file->Size) return true;
  if (ftruncate(file->Fd, file->Size) != 0) return Fail(errno);
  file->Stored = file->Size;
  file->Blocks.Untouched = false;
  return true;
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
