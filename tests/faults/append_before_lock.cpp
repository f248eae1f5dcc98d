// Preloaded into nelvo by the end-to-end cases to play a writer that takes
// a file's lock and appends to it just before nelvo holds the file: what it
// appended must be in the file after nelvo's rewrite, not cut off by a
// length nelvo learned before it held the file.
//
// NELVO_APPEND_BEFORE_LOCK=TEXT: the first write lease or exclusive flock
// asked for on a file (not standard input, output or error), whichever
// comes first, appends TEXT to that file first.
//
// NELVO_APPEND_AT_LEASE=TEXT plays a writer that takes no lock at all,
// between nelvo's read of a file and its hold for the write: the first
// write lease asked for on a file opens it, appends TEXT and closes it
// first, so that the lease is granted all the same.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool Appended = false;

void AppendTo(int fd, const char* text) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const int writer = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (writer < 0) return;
  // The writer's lock is its own open's, so nelvo's flock that follows
  // waits for nothing: the writer is done by then.
  if (flock(writer, LOCK_EX) == 0) {
    const size_t length = std::strlen(text);
    if (write(writer, text, length) != ssize_t(length)) std::abort();
  }
  close(writer);
}

void AppendUnlockedIfDue(int fd) {
  static const char* text = std::getenv("NELVO_APPEND_AT_LEASE");
  static bool appended = false;
  if (!text || appended || fd <= 2) return;
  appended = true;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const int writer = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  const size_t length = std::strlen(text);
  if (writer < 0 || write(writer, text, length) != ssize_t(length))
    std::abort();
  close(writer);
}

void AppendIfDue(int fd) {
  static const char* text = std::getenv("NELVO_APPEND_BEFORE_LOCK");
  if (text && !Appended && fd > 2) {
    Appended = true;
    AppendTo(fd, text);
  }
}

}  // namespace

extern "C" int flock(int fd, int operation) {
  static auto real =
      reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "flock"));
  if (operation & LOCK_EX) AppendIfDue(fd);
  return real(fd, operation);
}

// The C library's fcntl takes its third argument as a pointer, whatever
// the command.
extern "C" int fcntl(int fd, int command, ...) {
  static auto real =
      reinterpret_cast<int (*)(int, int, ...)>(dlsym(RTLD_NEXT, "fcntl"));
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  const bool lease = command == F_SETLEASE &&
                     int(reinterpret_cast<intptr_t>(argument)) == F_WRLCK;
  if (lease) {
    AppendIfDue(fd);
    AppendUnlockedIfDue(fd);
  }
  const int result = real(fd, command, argument);
  return result;
}

extern "C" int fcntl64(int fd, int command, ...)
    __attribute__((alias("fcntl")));
