// nelvo's own Win32 file services for POSIX systems (Linux first): the only
// file that includes POSIX headers or knows what errno, flock and lstat are.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/mask_match.h"
#include "platform/platform.h"

static_assert(ERROR_NOT_ENOUGH_MEMORY == ENOMEM,
              "error codes are errno values");
static_assert(ERROR_FILE_TOO_LARGE == EFBIG, "error codes are errno values");
static_assert(ERROR_HANDLE_EOF == ENODATA, "error codes are errno values");
static_assert(ERROR_DISK_FULL == ENOSPC, "error codes are errno values");
static_assert(ERROR_NOT_SUPPORTED == EOPNOTSUPP,
              "error codes are errno values");

const char PathSeparator = '/';

namespace {

DWORD LastError = NO_ERROR;

volatile sig_atomic_t PendingSignal = 0;

extern "C" void NoteSignal(int signal) {
  PendingSignal = signal;
}

BOOL Fail(int code) {
  LastError = static_cast<DWORD>(code);
  return FALSE;
}

// The file's position and length are kept here rather than asked of the
// system: nelvo holds the file locked, so they change only through this
// handle, and the calls that would ask cost more than the small files they
// are made for.
struct OpenFile {
  int fd;
  off_t position;
  off_t size;       // the length the handle gives the file
  off_t stored;     // the length the file has on disk: less while lengthening
                    // is left to the writes that follow
  off_t allocated;  // the bytes of the blocks the file holds
};

// Gives the file on disk the length the handle gives it.
bool StoreLength(OpenFile* file) {
  if (file->stored >= file->size) return true;
  if (ftruncate(file->fd, file->size) != 0) return Fail(errno);
  file->stored = file->size;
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

// A path of any length as a folder and a name in it. A path shorter than
// PATH_MAX is used as it stands; the system refuses a longer one whole, so
// its folders are opened a stretch shorter than PATH_MAX at a time and its
// last name is taken relative to the last of them.
class PathAt {
 public:
  PathAt() = default;
  ~PathAt() {
    if (Fd >= 0) close(Fd);
  }
  PathAt(const PathAt&) = delete;
  PathAt& operator=(const PathAt&) = delete;

  // False, with errno set, when a folder on the way cannot be opened.
  bool Resolve(const char* path) {
    NamePart = path;
    if (std::strlen(path) < PATH_MAX) return true;
    const char* last = std::strrchr(path, '/');
    if (!last) {
      errno = ENAMETOOLONG;
      return false;
    }
    if (last == path) return Enter("/") && Done(last);
    const char* p = path;
    while (p < last) {
      const char* end = last;
      if (size_t(last - p) >= PATH_MAX) {
        end = p + PATH_MAX - 1;
        while (end > p && *end != '/') --end;
        if (end == p) {
          errno = ENAMETOOLONG;
          return false;
        }
      }
      if (!Enter(std::string(p, end))) return false;
      p = end + 1;
    }
    return Done(last);
  }

  int Folder() const { return Fd >= 0 ? Fd : AT_FDCWD; }
  const char* Name() const { return NamePart; }

 private:
  bool Enter(const std::string& stretch) {
    if (stretch.empty()) return true;  // the gap between two separators
    const int next =
        openat(Folder(), stretch.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) return false;
    if (Fd >= 0) close(Fd);
    Fd = next;
    return true;
  }

  bool Done(const char* last) {
    NamePart = last + 1;
    return true;
  }

  int Fd = -1;
  const char* NamePart = nullptr;
};

// One read of a folder's entries, names and types as readdir gave them, in
// its order. The directory stays open so that entries can be looked up
// relative to it, without walking the folder's path again for each one.
class FolderRead {
 public:
  // `seen` is the folder as it was when opened, before any entry was read.
  FolderRead(std::string folder, DIR* dir, const struct stat& seen)
      : Folder(std::move(folder)), Dir(dir), Seen(seen) {}
  ~FolderRead() { closedir(Dir); }
  FolderRead(const FolderRead&) = delete;
  FolderRead& operator=(const FolderRead&) = delete;

  // False when readdir failed part-way: the entries are then not all there.
  bool ReadAll() {
    errno = 0;
    while (dirent* entry = readdir(Dir)) {
      const size_t length = std::strlen(entry->d_name);
      Entries.push_back({Names.size(), length, entry->d_type});
      Names.append(entry->d_name, length + 1);
      errno = 0;
    }
    return errno == 0;
  }

  // Whether the folder is still as it was read. Adding, removing or
  // renaming an entry moves the folder's modification and change times.
  bool Unchanged() const {
    struct stat now;
    return fstat(dirfd(Dir), &now) == 0 &&
           SameTime(now.st_mtim, Seen.st_mtim) &&
           SameTime(now.st_ctim, Seen.st_ctim) && now.st_size == Seen.st_size &&
           now.st_nlink == Seen.st_nlink;
  }

  // Whether the folder was changed so shortly before the read that a
  // further change could still carry the same time: a file system whose
  // clock ticks coarsely stamps every change within one tick alike. Such a
  // read is not kept, the way git re-reads a file as new as its index.
  bool RecentlyChanged() const {
    return Seen.st_mtim.tv_sec + 2 >= time(nullptr);
  }

  struct Entry {
    size_t NameAt;  // in Names
    size_t Length;
    unsigned char Type;  // d_type
  };

  const std::string Folder;
  DIR* const Dir;
  std::vector<Entry> Entries;
  std::string Names;  // every entry's name and its terminating zero

 private:
  static bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }

  const struct stat Seen;
};

// The walk lists a folder once per mask and once more for its subfolders, one
// listing after another: the folder is read by the first of them and the
// others are served from that read while the folder stays unchanged. Each
// still yields the entries a read of its own would give, in the same order,
// each looked up when it is listed. Only absolute paths are kept: a relative
// one names another folder once the current folder changes. The files the
// listings name are opened through the same read's directory.
std::shared_ptr<const FolderRead> LastFolderRead;
bool LastReadServes = false;  // whether its entries may serve listings

// How a listing's mask is matched. Every listing of a folder matches each of
// its names, so the common masks get a shorter road than MatchesMask's: "*.*"
// takes every name, and "*" followed by plain characters (the "*.txt" kind)
// is a comparison of the name's tail.
enum class MaskKind { EveryName, Tail, Pattern };

struct Listing {
  std::shared_ptr<const FolderRead> read;
  size_t next;
  std::string mask;
  MaskKind kind;
  bool foldersOnly;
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

}  // namespace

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

namespace {

MaskKind KindOf(const std::string& mask) {
  if (mask == "*.*") return MaskKind::EveryName;
  if (!mask.empty() && mask[0] == '*' &&
      mask.find_first_of("*?", 1) == std::string::npos)
    return MaskKind::Tail;
  return MaskKind::Pattern;
}

// The same answer as MatchesMask gives, by the shorter road where there is
// one.
bool ListingMatches(const Listing& listing, const char* name, size_t length) {
  switch (listing.kind) {
    case MaskKind::EveryName:
      return true;
    case MaskKind::Tail: {
      const size_t tail = listing.mask.size() - 1;
      if (length < tail) return false;
      const char* from = name + length - tail;
      const char* mask = listing.mask.c_str() + 1;
      for (size_t i = 0; i < tail; ++i)
        if (Lower(from[i]) != Lower(mask[i])) return false;
      return true;
    }
    case MaskKind::Pattern:
      break;
  }
  return MatchesMask(listing.mask.c_str(), name);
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

// What an entry's type alone tells: everything but a regular file's size and
// its write permission, the same as AttributesOf would find.
bool AttributesOfType(unsigned char type, DWORD* attributes) {
  switch (type) {
    case DT_REG:
    case DT_UNKNOWN:
      return false;
    case DT_LNK:
      *attributes = FILE_ATTRIBUTE_REPARSE_POINT;
      return true;
    case DT_DIR:
      *attributes = FILE_ATTRIBUTE_DIRECTORY;
      return true;
    default:
      *attributes = FILE_ATTRIBUTE_DEVICE;
      return true;
  }
}

// Gives the listing's next entry that matches its mask; an entry that
// vanishes between the read and its lookup is passed over.
bool NextMatch(Listing* listing, WIN32_FIND_DATA* record) {
  const FolderRead& read = *listing->read;
  while (listing->next < read.Entries.size()) {
    const FolderRead::Entry& entry = read.Entries[listing->next++];
    const char* name = read.Names.c_str() + entry.NameAt;
    const size_t length = entry.Length;
    if (!ListingMatches(*listing, name, length)) continue;
    if (length >= sizeof record->cFileName) continue;
    // A listing of folders alone passes over whatever readdir already says
    // is something else, without a look-up.
    if (listing->foldersOnly && entry.Type != DT_DIR &&
        entry.Type != DT_UNKNOWN)
      continue;
    DWORD attributes = 0;
    uint64_t size = 0;
    if (!AttributesOfType(entry.Type, &attributes)) {
      struct stat st;
      if (fstatat(dirfd(read.Dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        continue;
      attributes = AttributesOf(st, name);
      if (S_ISREG(st.st_mode)) size = uint64_t(st.st_size);
    }
    std::memcpy(record->cFileName, name, length + 1);
    record->dwFileAttributes = attributes;
    record->nFileSizeHigh = DWORD(size >> 32);
    record->nFileSizeLow = DWORD(size & 0xFFFFFFFFu);
    return true;
  }
  return false;
}

// How much of `folder` a path in it starts with before its next "/": all
// of it, but none of "/", whose entries are "/name".
size_t StemLength(const std::string& folder) {
  return folder == "/" ? 0 : folder.size();
}

// Whether `path` is `folder` + "/" + one name, and that name if so.
const char* NameIn(const std::string& folder, const char* path) {
  const size_t stem = StemLength(folder);
  if (std::strncmp(path, folder.c_str(), stem) != 0 || path[stem] != '/')
    return nullptr;
  const char* name = path + stem + 1;
  return *name == '\0' || std::strchr(name, '/') ? nullptr : name;
}

bool IsWithin(const std::string& path, const std::string& folder) {
  const size_t stem = StemLength(folder);
  return path == folder || (path.size() > stem + 1 && path[stem] == '/' &&
                            path.compare(0, stem, folder, 0, stem) == 0);
}

// The folders the walk is in, from the first it read down to the last, each
// as it was when read. The walk reads a folder before any folder in it, so
// when a folder comes to be read, the one it was listed in is here. A folder
// on the way there may have been renamed or replaced by a link since it was
// listed; a folder whose parent is not the one that listed it is then not
// read, so that the walk never leaves the tree it was started in.
struct FolderIdentity {
  std::string Path;
  dev_t Device;
  ino_t Inode;
};
std::vector<FolderIdentity> FoldersIn;

// The folder the walk is in that `folder` is, or is in; null for the first
// folder read, or one outside those the walk is in.
const FolderIdentity* KnownAbove(const std::string& folder) {
  if (folder[0] != '/') return nullptr;
  while (!FoldersIn.empty() && !IsWithin(folder, FoldersIn.back().Path))
    FoldersIn.pop_back();
  return FoldersIn.empty() ? nullptr : &FoldersIn.back();
}

// Whether `fd`, just opened as `folder`, is the folder that was listed under
// that name; ENOENT when it is not. The folder is then one the walk is in.
int CheckIdentity(const FolderIdentity* known, const std::string& folder,
                  int fd, const struct stat& st) {
  if (known && known->Path == folder)
    return st.st_dev == known->Device && st.st_ino == known->Inode ? 0 : ENOENT;
  if (known) {
    struct stat parent;
    if (fstatat(fd, "..", &parent, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!NameIn(known->Path, folder.c_str()) ||
        parent.st_dev != known->Device || parent.st_ino != known->Inode)
      return ENOENT;
  }
  if (folder[0] == '/') FoldersIn.push_back({folder, st.st_dev, st.st_ino});
  return 0;
}

// The folder's entries: those of the last read when it was of this folder
// and the folder has not changed since, else a new read.
std::shared_ptr<const FolderRead> ReadFolder(const std::string& folder) {
  if (LastFolderRead && LastReadServes && LastFolderRead->Folder == folder &&
      LastFolderRead->Unchanged())
    return LastFolderRead;
  // The last read stays until another takes its place: should this read
  // fail, files the earlier listings named are still opened through the
  // folder those listings read.
  LastReadServes = false;
  PathAt at;
  if (!at.Resolve(folder.c_str())) {
    Fail(errno);
    return nullptr;
  }
  // Below the first folder read, a folder that is a link is not followed.
  const FolderIdentity* known = KnownAbove(folder);
  const int fd =
      openat(at.Folder(), at.Name(),
             O_RDONLY | O_DIRECTORY | O_CLOEXEC | (known ? O_NOFOLLOW : 0));
  if (fd < 0) {
    Fail(errno);
    return nullptr;
  }
  struct stat seen;
  int code =
      fstat(fd, &seen) != 0 ? errno : CheckIdentity(known, folder, fd, seen);
  DIR* dir = code != 0 ? nullptr : fdopendir(fd);
  if (!dir) {
    if (code == 0) code = errno;
    close(fd);
    Fail(code);
    return nullptr;
  }
  auto read = std::make_shared<FolderRead>(folder, dir, seen);
  const bool whole = read->ReadAll();
  if (folder[0] == '/') {
    LastFolderRead = read;
    LastReadServes = whole && !read->RecentlyChanged();
  }
  return read;
}

// The name in the folder last read that `path` stands for, when it stands
// for an entry of that folder; null otherwise.
const char* EntryOfLastRead(const char* path) {
  return LastFolderRead ? NameIn(LastFolderRead->Folder, path) : nullptr;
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

bool InterruptRequested() {
  return PendingSignal != 0;
}

// The open already asked for it with O_NOATIME, where it could.
void KeepAccessTime(HANDLE) {}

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

namespace {

HANDLE StartListing(LPCSTR pattern, WIN32_FIND_DATA* record, bool foldersOnly) {
  const char* slash = std::strrchr(pattern, '/');
  std::string folder = ".";
  const char* mask = pattern;
  if (slash) {
    folder.assign(pattern, slash);
    if (folder.empty()) folder = "/";
    mask = slash + 1;
  }
  std::shared_ptr<const FolderRead> read = ReadFolder(folder);
  if (!read) return INVALID_HANDLE_VALUE;
  Listing* listing =
      new Listing{std::move(read), 0, mask, KindOf(mask), foldersOnly};
  if (!NextMatch(listing, record)) {
    FindClose(listing);
    Fail(ENOENT);
    return INVALID_HANDLE_VALUE;
  }
  return listing;
}

}  // namespace

HANDLE FindFirstFileA(LPCSTR lpFileName, WIN32_FIND_DATA* lpFindFileData) {
  return StartListing(lpFileName, lpFindFileData, false);
}

HANDLE FindFirstFileExA(LPCSTR lpFileName, FINDEX_INFO_LEVELS,
                        LPVOID lpFindFileData, FINDEX_SEARCH_OPS fSearchOp,
                        LPVOID, DWORD) {
  return StartListing(lpFileName, static_cast<WIN32_FIND_DATA*>(lpFindFileData),
                      fSearchOp == FindExSearchLimitToDirectories);
}

BOOL FindNextFileA(HANDLE hFindFile, WIN32_FIND_DATA* lpFindFileData) {
  if (!NextMatch(AsListing(hFindFile), lpFindFileData)) return Fail(ENOENT);
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  delete AsListing(hFindFile);
  return TRUE;
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES*, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE) {
  if (dwCreationDisposition != OPEN_EXISTING) {
    Fail(EINVAL);
    return INVALID_HANDLE_VALUE;
  }
  // A file of the folder just listed is opened relative to that folder:
  // its path is not walked again, and the file opened is one of the folder
  // that was listed even if a folder on the way has since been renamed or
  // replaced by a link.
  PathAt at;
  int folderFd = AT_FDCWD;
  const char* name = EntryOfLastRead(lpFileName);
  if (name) {
    folderFd = dirfd(LastFolderRead->Dir);
  } else if (at.Resolve(lpFileName)) {
    folderFd = at.Folder();
    name = at.Name();
  } else {
    Fail(errno);
    return INVALID_HANDLE_VALUE;
  }
  // The listing has already passed over links, folders and special files;
  // one swapped in since is refused here. O_NOFOLLOW refuses a link,
  // O_NONBLOCK keeps a FIFO from holding the run, O_NOCTTY keeps a terminal
  // from becoming nelvo's, and the fstat after the lock refuses the rest.
  int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  const bool reads = (dwDesiredAccess & GENERIC_READ) != 0;
  const bool writes = (dwDesiredAccess & GENERIC_WRITE) != 0;
  flags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  // O_NOATIME keeps reads from moving the last-access time; the system
  // allows it to the file's owner and to root only.
  int fd = openat(folderFd, name, flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = openat(folderFd, name, flags);
  if (fd < 0) {
    Fail(errno);
    return INVALID_HANDLE_VALUE;
  }
  // No sharing: hold the file alone against every other opener that locks.
  // The lock comes before the look at the file, so that its length is the
  // one it has while held: a writer that took the lock between the two
  // would else have what it added cut off by the rewrite.
  if (dwShareMode == 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int held = errno;
    close(fd);
    Fail(held);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  const int code = fstat(fd, &st) != 0   ? errno
                   : S_ISREG(st.st_mode) ? 0
                   : S_ISDIR(st.st_mode) ? EISDIR
                                         : EOPNOTSUPP;
  if (code != 0) {
    close(fd);
    Fail(code);
    return INVALID_HANDLE_VALUE;
  }
  // The advice costs a call per file and only pays on large ones.
  if ((dwFlagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) &&
      st.st_size >= (1 << 20))
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return new OpenFile{fd, 0, st.st_size, st.st_size, off_t(st.st_blocks) * 512};
}

// CreateFileA hands out handles to regular files only.
DWORD GetFileType(HANDLE) {
  return FILE_TYPE_DISK;
}

BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize) {
  lpFileSize->QuadPart = AsFile(hFile)->size;
  return TRUE;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              DWORD* lpNumberOfBytesRead, OVERLAPPED*) {
  OpenFile* file = AsFile(hFile);
  if (file->position + off_t(nNumberOfBytesToRead) > file->stored &&
      !StoreLength(file))
    return FALSE;
  char* to = static_cast<char*>(lpBuffer);
  DWORD done = 0;
  while (done < nNumberOfBytesToRead) {
    const ssize_t n =
        pread(file->fd, to + done, size_t(nNumberOfBytesToRead - done),
              file->position);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *lpNumberOfBytesRead = done;
      return Fail(errno);
    }
    if (n == 0) break;
    done += DWORD(n);
    file->position += n;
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
        pwrite(file->fd, from + done, size_t(nNumberOfBytesToWrite - done),
               file->position);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = Fail(n < 0 ? errno : ENOSPC);
      break;
    }
    done += DWORD(n);
    file->position += n;
  }
  if (file->position > file->stored) file->stored = file->position;
  if (file->position > file->size) file->size = file->position;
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
  AsFile(hFile)->position = off_t(offset);
  LastError = NO_ERROR;
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = LONG(offset >> 32);
  return DWORD(offset & 0xFFFFFFFFu);
}

BOOL SetEndOfFile(HANDLE hFile) {
  OpenFile* file = AsFile(hFile);
  const off_t at = file->position;
  if (at > file->stored) {
    // A length past the limit would fail the writes that follow part-way.
    if (at > FileSizeLimit()) return Fail(EFBIG);
    // Within the blocks the file already holds, the writes that follow
    // need no new space: the file takes its length from them, or from
    // StoreLength should none reach it, one call fewer for most repairs.
    if (at <= file->allocated) {
      file->size = at;
      return TRUE;
    }
    // Beyond them the blocks are taken at once, so that a full disk shows
    // here rather than in the middle of the writes.
    const int code = posix_fallocate(file->fd, file->stored, at - file->stored);
    if (code != 0) {
      // A failed allocation may have lengthened the file part of the way.
      struct stat st;
      if (fstat(file->fd, &st) == 0) file->size = file->stored = st.st_size;
      return Fail(code);
    }
  } else if (at < file->stored && ftruncate(file->fd, at) != 0) {
    // Cutting a file to the length it has would still mark it modified.
    return Fail(errno);
  }
  file->size = file->stored = at;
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
  // The length is stored first: storing it later would move the times.
  if (!StoreLength(AsFile(hFile))) return FALSE;
  // A birth time cannot be set here; it is left as the file system keeps it.
  const timespec times[2] = {TimeToSet(lpLastAccessTime),
                             TimeToSet(lpLastWriteTime)};
  if (futimens(AsFile(hFile)->fd, times) != 0) return Fail(errno);
  return TRUE;
}

BOOL CloseHandle(HANDLE hObject) {
  OpenFile* file = AsFile(hObject);
  const bool stored = StoreLength(file);
  const DWORD storeError = LastError;
  const int result = close(file->fd);
  const int code = errno;
  delete file;
  if (!stored) return Fail(int(storeError));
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
