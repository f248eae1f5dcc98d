// Preloaded into nelvo by the end-to-end cases to see everything it opens,
// on its own thread and on any other.
//
// NELVO_WATCH_OPENS=LOG: every open that succeeds appends a line to LOG:
//     THREAD KIND ACCESS PATH
// THREAD is "main" for the process's first thread and "other" for the rest,
// KIND what the descriptor is ("file", "folder", "fifo", "socket",
// "device"), or "link" when the name was a symbolic link just before the
// open, ACCESS "r", "w" or "rw", and PATH the whole path of what was
// opened.
//
// NELVO_SLOW_WALK=1: every open on the process's first thread waits a
// millisecond first, so that whatever other threads do comes well ahead of
// the walk.
#include "watch_opens.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "count_in_hand.h"
#include "kernel_calls.h"

namespace {

const char* Log() {
  static const char* log = std::getenv("NELVO_WATCH_OPENS");
  return log;
}

enum Before { Unknown, WasLink };

const char* KindOf(int fd) {
  struct statx st;
  if (!KernelLook(fd, STATX_TYPE, st)) return "unknown";
  if (S_ISREG(st.stx_mode)) return "file";
  if (S_ISDIR(st.stx_mode)) return "folder";
  if (S_ISFIFO(st.stx_mode)) return "fifo";
  if (S_ISSOCK(st.stx_mode)) return "socket";
  return "device";
}

void Append(const std::string& line) {
  // Opened for each line: a table of open files of another thread may lack
  // any kept descriptor.
  const int fd = KernelOpen(AT_FDCWD, Log(),
                            O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  if (!KernelWrite(fd, line.data(), line.size())) std::abort();
  KernelClose(fd);
}

mode_t ModeArgument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(args, int)) : 0;
}

}  // namespace

bool FromSanitizer(const void* caller) {
  Dl_info module;
  if (!dladdr(caller, &module) || !module.dli_fname) return false;
  const char* name = std::strrchr(module.dli_fname, '/');
  name = name ? name + 1 : module.dli_fname;
  for (const char* runtime : {"libasan.", "liblsan.", "libtsan.", "libubsan."})
    if (std::strncmp(name, runtime, std::strlen(runtime)) == 0) return true;
  return false;
}

int LookBeforeOpen(int at, const char* path) {
  static const bool slow = std::getenv("NELVO_SLOW_WALK") != nullptr;
  if (slow && syscall(SYS_gettid) == getpid()) usleep(1000);
  if (!Log()) return Unknown;
  struct stat st;
  return fstatat(at, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)
             ? WasLink
             : Unknown;
}

void NoteOpen(int before, int flags, int fd, const char* path) {
  CountOpen(flags, fd);
  if (!Log() || fd < 0) return;
  const bool main = syscall(SYS_gettid) == getpid();
  const int access = flags & O_ACCMODE;
  std::string line = main ? "main " : "other ";
  line += before == WasLink ? "link" : KindOf(fd);
  line += access == O_RDONLY ? " r " : access == O_WRONLY ? " w " : " rw ";
  // The whole path of what was opened: nelvo opens most files by their bare
  // name, relative to their folder. A thread with a table of its own (the
  // list-ahead's) has descriptors that /proc/self does not show.
  char link[64];
  char opened[8192];
  std::snprintf(link, sizeof link, "/proc/thread-self/fd/%d", fd);
  const ssize_t length = readlink(link, opened, sizeof opened - 1);
  line += length > 0 ? std::string(opened, size_t(length)) : std::string(path);
  line += '\n';
  Append(line);
}

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  if (FromSanitizer(__builtin_return_address(0)))
    return KernelOpen(AT_FDCWD, path, flags, mode);
  const int before = LookBeforeOpen(AT_FDCWD, path);
  const int fd = KernelOpen(AT_FDCWD, path, flags, mode);
  NoteOpen(before, flags, fd, path);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...)
    __attribute__((alias("open")));
