// The undo journal's folder and files on POSIX systems: plain descriptors,
// held with flock, made for the user alone.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

#include "platform/journal.h"
#include "platform/open_file_posix.h"

struct JournalFile {
  int Fd;
};

class WrittenFiles {
 public:
  ~WrittenFiles() {
    for (const Held& held : Folders) close(held.Fd);
  }
  struct Held {
    dev_t Device;
    int Fd;
  };
  std::vector<Held> Folders;
};

namespace {

DWORD Code(int code) {
  return code == 0 ? NO_ERROR : DWORD(code);
}

// The user's home, as the user database gives it, where it is a folder
// that is there and the user's own; empty otherwise (the user nobody,
// whose home is /nonexistent).
std::string HomeOf(uid_t user) {
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      !found || !found->pw_dir || found->pw_dir[0] != '/')
    return std::string();
  struct stat st;
  if (stat(found->pw_dir, &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != user)
    return std::string();
  return found->pw_dir;
}

// Opens the folder `name` in `at`, made for the user alone where it is
// missing (and `make`), through a link only where `follow`: the user's own
// .local may be one.
int OpenOwnFolder(int at, const char* name, bool make, bool follow, int& fd) {
  if (make && mkdirat(at, name, 0700) != 0 && errno != EEXIST) return errno;
  fd = openat(at, name,
              O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  return fd < 0 ? errno : 0;
}

// The folder is the user's and nobody else may reach into it.
int OwnedAlone(int fd, uid_t user, bool othersShutOut) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if (st.st_uid != user) return EACCES;
  if (othersShutOut && (st.st_mode & 077) != 0) return EACCES;
  return 0;
}

}  // namespace

DWORD JournalFolder(std::string& folder, bool make) {
  const uid_t user = geteuid();
  const std::string home = HomeOf(user);
  int at = -1;
  int code = 0;
  if (!home.empty()) {
    folder = home;
    at = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return Code(errno);
    const struct {
      const char* Name;
      bool Follow;
    } steps[] = {{".local", true}, {"state", true}, {"nelvo", false}};
    for (const auto& step : steps) {
      const char* name = step.Name;
      int next = -1;
      code = OpenOwnFolder(at, name, make, step.Follow, next);
      close(at);
      if (code != 0) return Code(code);
      at = next;
      folder += "/";
      folder += name;
    }
    code = OwnedAlone(at, user, false);
  } else {
    // /var/tmp outlives a reboot, where /tmp may be a tmpfs a boot clears.
    folder = "/var/tmp/nelvo-" + std::to_string(user);
    const int tmp = open("/var/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tmp < 0) return Code(errno);
    const std::string name = "nelvo-" + std::to_string(user);
    code = OpenOwnFolder(tmp, name.c_str(), make, false, at);
    close(tmp);
    if (code != 0) return Code(code);
    code = OwnedAlone(at, user, true);
  }
  close(at);
  return Code(code);
}

void CloseJournal(JournalFile* journal) {
  if (!journal) return;
  close(journal->Fd);
  delete journal;
}

namespace {

// A journal just made is waited for: another run looking for stopped
// journals may hold it for a moment between its making and its lock.
DWORD Held(int fd, bool wait, JournalHandle& journal) {
  if (flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    const int code = errno;
    close(fd);
    return Code(code == EWOULDBLOCK ? EWOULDBLOCK : code);
  }
  JournalFile* file = new (std::nothrow) JournalFile{fd};
  if (!file) {
    close(fd);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  journal.reset(file);
  return NO_ERROR;
}

}  // namespace

DWORD CreateHeldFile(const std::string& path, JournalHandle& file) {
  const int fd = open(path.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Code(errno);
  return Held(fd, true, file);
}

DWORD OpenStoppedJournal(const std::string& path, JournalHandle& journal) {
  const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Code(errno);
  return Held(fd, false, journal);
}

DWORD ListFolder(const std::string& folder, const char* ending,
                 std::vector<std::string>& names) {
  DIR* listing = opendir(folder.c_str());
  if (!listing) return Code(errno);
  const size_t endingLength = std::strlen(ending);
  errno = 0;
  while (const struct dirent* entry = readdir(listing)) {
    const size_t length = std::strlen(entry->d_name);
    if (length > endingLength &&
        std::strcmp(entry->d_name + length - endingLength, ending) == 0) {
      try {
        names.emplace_back(entry->d_name);
      } catch (const std::bad_alloc&) {
        closedir(listing);
        return ERROR_NOT_ENOUGH_MEMORY;
      }
    }
    errno = 0;
  }
  const int code = errno;
  closedir(listing);
  return Code(code);
}

DWORD RemoveFile(const std::string& path) {
  return unlink(path.c_str()) == 0 ? NO_ERROR : Code(errno);
}

DWORD JournalLength(JournalFile& journal, uint64_t& length) {
  struct stat st;
  if (fstat(journal.Fd, &st) != 0) return Code(errno);
  length = uint64_t(st.st_size);
  return NO_ERROR;
}

DWORD WriteJournalAt(JournalFile& journal, uint64_t offset,
                     const unsigned char* data, size_t length) {
  while (length > 0) {
    const ssize_t put = pwrite(journal.Fd, data, length, off_t(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return Code(errno);
    if (put == 0) return ERROR_DISK_FULL;
    data += put;
    length -= size_t(put);
    offset += uint64_t(put);
  }
  return NO_ERROR;
}

DWORD ReadJournalAt(JournalFile& journal, uint64_t offset, unsigned char* data,
                    size_t length) {
  while (length > 0) {
    const ssize_t got = pread(journal.Fd, data, length, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Code(errno);
    if (got == 0) return ERROR_HANDLE_EOF;
    data += got;
    length -= size_t(got);
    offset += uint64_t(got);
  }
  return NO_ERROR;
}

DWORD CutJournal(JournalFile& journal, uint64_t length) {
  return ftruncate(journal.Fd, off_t(length)) == 0 ? NO_ERROR : Code(errno);
}

DWORD SyncJournal(JournalFile& journal) {
  return fdatasync(journal.Fd) == 0 ? NO_ERROR : Code(errno);
}

DWORD SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Code(errno);
  const int code = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return Code(code);
}

BOOL FileKeyOf(HANDLE file, FileKey* key) {
  struct stat st;
  if (fstat(AsFile(file)->Fd, &st) != 0) return FALSE;
  key->Volume = uint64_t(st.st_dev);
  key->IdLow = uint64_t(st.st_ino);
  key->IdHigh = 0;
  return TRUE;
}

void WrittenFilesDeleter::operator()(WrittenFiles* files) const {
  delete files;
}

WrittenFilesHandle NewWrittenFiles() {
  return WrittenFilesHandle(new (std::nothrow) WrittenFiles);
}

DWORD NoteWrittenFile(WrittenFiles& files, HANDLE file, const FileKey& key,
                      const std::string& path) {
  const int fd = AsFile(file)->Fd;
  const dev_t device = dev_t(key.Volume);
  for (const WrittenFiles::Held& held : files.Folders)
    if (held.Device == device) return NO_ERROR;
  // A folder of the file's own file system, held for syncfs; where none
  // can be had (a path too long to open, a file mounted on its own), the
  // file's own writes go to the disk now.
  const size_t cut = path.rfind('/');
  const std::string folder = cut == std::string::npos ? "."
                             : cut == 0               ? "/"
                                                      : path.substr(0, cut);
  const int held = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat at;
  if (held >= 0 && fstat(held, &at) == 0 && at.st_dev == device) {
    try {
      files.Folders.push_back({device, held});
      return NO_ERROR;
    } catch (const std::bad_alloc&) {
    }
  }
  if (held >= 0) close(held);
  return fdatasync(fd) == 0 ? NO_ERROR : Code(errno);
}

DWORD SyncWrittenFiles(WrittenFiles& files) {
  DWORD first = NO_ERROR;
  for (const WrittenFiles::Held& held : files.Folders)
    if (syncfs(held.Fd) != 0 && first == NO_ERROR) first = Code(errno);
  return first;
}
