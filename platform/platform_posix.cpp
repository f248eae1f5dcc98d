// nelvo's own Win32 file services for POSIX systems (Linux first): the only
// file that includes POSIX headers or knows what errno, flock and lstat are.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

static_assert(ERROR_NOT_ENOUGH_MEMORY == ENOMEM,
              "error codes are errno values");
static_assert(ERROR_FILE_TOO_LARGE == EFBIG, "error codes are errno values");
static_assert(ERROR_HANDLE_EOF == ENODATA, "error codes are errno values");
static_assert(ERROR_NOT_SUPPORTED == EOPNOTSUPP,
              "error codes are errno values");

const char PathSeparator = '/';

namespace {

DWORD LastError = NO_ERROR;

volatile sig_atomic_t PendingSignal = 0;

extern "C" void NoteSignal(int signal) { PendingSignal = signal; }

BOOL Fail(int code) {
  LastError = static_cast<DWORD>(code);
  return FALSE;
}

struct OpenFile {
  int fd;
};

struct Listing {
  DIR* dir;
  std::string mask;
};

OpenFile* AsFile(HANDLE h) {
  return static_cast<OpenFile*>(h);
}
Listing* AsListing(HANDLE h) {
  return static_cast<Listing*>(h);
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// "*" takes any run, "?" one character, letters match either case. The
// backtracking keeps to the last "*", which is enough for these patterns.
bool MatchesMask(const char* mask, const char* name) {
  if (std::strcmp(mask, "*.*") == 0) return true;  // every name, dotless too
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*mask == '*') {
      star = ++mask;
      resume = name;
    } else if (*mask == '?' || (*mask && Lower(*mask) == Lower(*name))) {
      ++mask;
      ++name;
    } else if (star) {
      mask = star;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*mask == '*') ++mask;
  return *mask == '\0';
}

DWORD AttributesOf(const struct stat& st, const char* name) {
  if (S_ISLNK(st.st_mode)) return FILE_ATTRIBUTE_REPARSE_POINT;
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  if (!S_ISREG(st.st_mode)) return FILE_ATTRIBUTE_DEVICE;
  DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
  if ((st.st_mode & 0222) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  if (name[0] == '.') attributes |= FILE_ATTRIBUTE_HIDDEN;
  return attributes;
}

// Gives the listing's next entry that matches its mask; an entry that
// vanishes between readdir and lstat is passed over.
bool NextMatch(Listing* listing, WIN32_FIND_DATA* record) {
  while (dirent* entry = readdir(listing->dir)) {
    if (!MatchesMask(listing->mask.c_str(), entry->d_name)) continue;
    struct stat st;
    if (fstatat(dirfd(listing->dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) !=
        0)
      continue;
    const size_t length = std::strlen(entry->d_name);
    if (length >= sizeof record->cFileName) continue;
    std::memcpy(record->cFileName, entry->d_name, length + 1);
    record->dwFileAttributes = AttributesOf(st, entry->d_name);
    const uint64_t size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
    record->nFileSizeHigh = DWORD(size >> 32);
    record->nFileSizeLow = DWORD(size & 0xFFFFFFFFu);
    return true;
  }
  return false;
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

void PreparePlatform() {
  // Past the file-size limit a write should fail and be reported, not kill
  // the run between two writes of one file.
  signal(SIGXFSZ, SIG_IGN);

  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int interrupt : {SIGINT, SIGTERM, SIGHUP})
    sigaction(interrupt, &action, nullptr);
}

bool InterruptRequested() { return PendingSignal != 0; }

void EndAsInterrupted() {
  const int interrupt = PendingSignal;
  std::fflush(stdout);
  signal(interrupt, SIG_DFL);
  raise(interrupt);
  _exit(128 + interrupt);
}

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  std::string cwd(256, '\0');
  while (getcwd(&cwd[0], cwd.size()) == nullptr) {
    if (errno != ERANGE) return Fail(errno);
    cwd.resize(cwd.size() * 2);
  }
  const size_t length = std::strlen(cwd.c_str());
  if (length + 1 > nBufferLength) return DWORD(length + 1);
  std::memcpy(lpBuffer, cwd.c_str(), length + 1);
  return DWORD(length);
}

HANDLE FindFirstFileA(LPCSTR lpFileName, WIN32_FIND_DATA* lpFindFileData) {
  const char* slash = std::strrchr(lpFileName, '/');
  std::string folder = ".";
  const char* mask = lpFileName;
  if (slash) {
    folder.assign(lpFileName, slash);
    if (folder.empty()) folder = "/";
    mask = slash + 1;
  }
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    Fail(errno);
    return INVALID_HANDLE_VALUE;
  }
  Listing* listing = new Listing{dir, mask};
  if (!NextMatch(listing, lpFindFileData)) {
    FindClose(listing);
    Fail(ENOENT);
    return INVALID_HANDLE_VALUE;
  }
  return listing;
}

BOOL FindNextFileA(HANDLE hFindFile, WIN32_FIND_DATA* lpFindFileData) {
  if (!NextMatch(AsListing(hFindFile), lpFindFileData)) return Fail(ENOENT);
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  Listing* listing = AsListing(hFindFile);
  closedir(listing->dir);
  delete listing;
  return TRUE;
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES*, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE) {
  if (dwCreationDisposition != OPEN_EXISTING) {
    Fail(EINVAL);
    return INVALID_HANDLE_VALUE;
  }
  // Opening a device can have effects of its own, so anything that is not a
  // regular file is refused before it is opened, and once more after the
  // open in case it was swapped in between.
  struct stat st;
  if (lstat(lpFileName, &st) != 0) {
    Fail(errno);
    return INVALID_HANDLE_VALUE;
  }
  if (!S_ISREG(st.st_mode)) {
    Fail(S_ISLNK(st.st_mode)   ? ELOOP
         : S_ISDIR(st.st_mode) ? EISDIR
                               : EOPNOTSUPP);
    return INVALID_HANDLE_VALUE;
  }
  int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  const bool reads = (dwDesiredAccess & GENERIC_READ) != 0;
  const bool writes = (dwDesiredAccess & GENERIC_WRITE) != 0;
  flags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  const int fd = open(lpFileName, flags);
  if (fd < 0) {
    Fail(errno);
    return INVALID_HANDLE_VALUE;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int code = errno;
    close(fd);
    Fail(S_ISREG(st.st_mode) ? code : EOPNOTSUPP);
    return INVALID_HANDLE_VALUE;
  }
  // No sharing: hold the file alone against every other opener that locks.
  if (dwShareMode == 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    close(fd);
    Fail(code);
    return INVALID_HANDLE_VALUE;
  }
  if (dwFlagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN)
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return new OpenFile{fd};
}

DWORD GetFileType(HANDLE hFile) {
  struct stat st;
  if (fstat(AsFile(hFile)->fd, &st) != 0) {
    Fail(errno);
    return FILE_TYPE_UNKNOWN;
  }
  return S_ISREG(st.st_mode) ? FILE_TYPE_DISK : FILE_TYPE_UNKNOWN;
}

BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize) {
  struct stat st;
  if (fstat(AsFile(hFile)->fd, &st) != 0) return Fail(errno);
  lpFileSize->QuadPart = st.st_size;
  return TRUE;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              DWORD* lpNumberOfBytesRead, OVERLAPPED*) {
  char* to = static_cast<char*>(lpBuffer);
  DWORD done = 0;
  while (done < nNumberOfBytesToRead) {
    const ssize_t n =
        read(AsFile(hFile)->fd, to + done, size_t(nNumberOfBytesToRead - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *lpNumberOfBytesRead = done;
      return Fail(errno);
    }
    if (n == 0) break;
    done += DWORD(n);
  }
  *lpNumberOfBytesRead = done;
  return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               DWORD* lpNumberOfBytesWritten, OVERLAPPED*) {
  const char* from = static_cast<const char*>(lpBuffer);
  DWORD done = 0;
  while (done < nNumberOfBytesToWrite) {
    const ssize_t n = write(AsFile(hFile)->fd, from + done,
                            size_t(nNumberOfBytesToWrite - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *lpNumberOfBytesWritten = done;
      return Fail(n < 0 ? errno : ENOSPC);
    }
    done += DWORD(n);
  }
  *lpNumberOfBytesWritten = done;
  return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove,
                     LONG* lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  if (dwMoveMethod != FILE_BEGIN) {
    Fail(EINVAL);
    return INVALID_SET_FILE_POINTER;
  }
  uint64_t offset = uint64_t(DWORD(lDistanceToMove));
  if (lpDistanceToMoveHigh)
    offset |= uint64_t(DWORD(*lpDistanceToMoveHigh)) << 32;
  const off_t at = lseek(AsFile(hFile)->fd, off_t(offset), SEEK_SET);
  if (at < 0) {
    Fail(errno);
    return INVALID_SET_FILE_POINTER;
  }
  LastError = NO_ERROR;
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = LONG(uint64_t(at) >> 32);
  return DWORD(uint64_t(at) & 0xFFFFFFFFu);
}

BOOL SetEndOfFile(HANDLE hFile) {
  const int fd = AsFile(hFile)->fd;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  struct stat st;
  if (at < 0 || fstat(fd, &st) != 0) return Fail(errno);
  // Lengthening takes the blocks at once, so that a full disk shows here
  // rather than in the middle of the writes that follow.
  if (at > st.st_size) {
    const int code = posix_fallocate(fd, st.st_size, at - st.st_size);
    if (code != 0) return Fail(code);
  }
  if (ftruncate(fd, at) != 0) return Fail(errno);
  return TRUE;
}

BOOL GetFileTime(HANDLE hFile, FILETIME* lpCreationTime,
                 FILETIME* lpLastAccessTime, FILETIME* lpLastWriteTime) {
  if (!ReadTimes(AsFile(hFile)->fd, lpCreationTime, lpLastAccessTime,
                 lpLastWriteTime))
    return Fail(errno);
  return TRUE;
}

BOOL SetFileTime(HANDLE hFile, const FILETIME*,
                 const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime) {
  // A birth time cannot be set here; it is left as the file system keeps it.
  const timespec times[2] = {TimeToSet(lpLastAccessTime),
                             TimeToSet(lpLastWriteTime)};
  if (futimens(AsFile(hFile)->fd, times) != 0) return Fail(errno);
  return TRUE;
}

BOOL CloseHandle(HANDLE hObject) {
  OpenFile* file = AsFile(hObject);
  const int result = close(file->fd);
  const int code = errno;
  delete file;
  if (result != 0 && code != EINTR) return Fail(code);
  return TRUE;
}

DWORD GetLastError() {
  return LastError;
}

void SetLastError(DWORD dwErrCode) {
  LastError = dwErrCode;
}

DWORD FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD,
                     LPSTR lpBuffer, DWORD nSize, void*) {
  if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || nSize == 0) return 0;
  char scratch[256];
  const char* text = strerror_r(int(dwMessageId), scratch, sizeof scratch);
  size_t length = std::strlen(text);
  if (length >= nSize) length = nSize - 1;
  std::memcpy(lpBuffer, text, length);
  lpBuffer[length] = '\0';
  return DWORD(length);
}
