// Preloaded into nelvo by the end-to-end cases to play a writer that takes
// a file's lock and appends to it just before nelvo locks the file: what it
// appended must be in the file after nelvo's rewrite, not cut off by a
// length nelvo learned before it held the lock.
//
// NELVO_APPEND_BEFORE_LOCK=TEXT: the first exclusive flock of a file (not
// standard input, output or error) appends TEXT to that file first.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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

}  // namespace

extern "C" int flock(int fd, int operation) {
  static auto real =
      reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "flock"));
  static const char* text = std::getenv("NELVO_APPEND_BEFORE_LOCK");
  if (text && !Appended && fd > 2 && (operation & LOCK_EX)) {
    Appended = true;
    AppendTo(fd, text);
  }
  return real(fd, operation);
}
