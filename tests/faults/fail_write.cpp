// Preloaded into nelvo by the end-to-end cases to make a write fail half-way,
// once, the way a disk that fills up under a running write would; what the
// fault should then leave behind is the file as it was.
//
// NELVO_FAIL_WRITE_AFTER=N: writes to files (not standard output or error)
// go through until N bytes have been written, the write that crosses N
// stores only up to N, the next write fails with ENOSPC, and every later
// write goes through again, so that putting the file back can work.
// NELVO_FAIL_PUT_BACK=1 as well: every later write to a file fails too, as
// on a disk that stays full, so that the put-back fails. The undo journal's
// writes are not counted and never fail: they go to the user's own folder,
// elsewhere than the disk the case fills.
#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pause_in_write.h"

namespace {

enum class Stage { Counting, Failing, Done };

Stage CurrentStage = Stage::Counting;
size_t Written = 0;

bool PutBackFails() {
  static const char* text = std::getenv("NELVO_FAIL_PUT_BACK");
  return text && text[0] == '1';
}

size_t Limit() {
  static const char* text = std::getenv("NELVO_FAIL_WRITE_AFTER");
  return text ? size_t(std::strtoull(text, nullptr, 10)) : size_t(-1);
}

template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool InJournalFolder(int fd) {
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  return std::strstr(target, "/.local/state/nelvo/") ||
         std::strncmp(target, "/var/tmp/nelvo-", 15) == 0;
}

// How much of count may go through, or -1 (errno set) for the failing write.
ssize_t Allowed(int fd, size_t count) {
  if (fd <= 2 || Limit() == size_t(-1) || InJournalFolder(fd))
    return ssize_t(count);
  if (CurrentStage == Stage::Done) {
    if (!PutBackFails()) return ssize_t(count);
    errno = ENOSPC;
    return -1;
  }
  if (CurrentStage == Stage::Failing || Written + count > Limit()) {
    const size_t left = CurrentStage == Stage::Failing ? 0 : Limit() - Written;
    CurrentStage = left == 0 ? Stage::Done : Stage::Failing;
    if (left == 0) {
      errno = ENOSPC;
      return -1;
    }
    return ssize_t(left);
  }
  return ssize_t(count);
}

ssize_t Counted(int fd, ssize_t n) {
  if (fd > 2 && n > 0 && Limit() != size_t(-1) && !InJournalFolder(fd))
    Written += size_t(n);
  return n;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t count) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  const ssize_t allowed = Allowed(fd, count);
  if (allowed < 0) return -1;
  return Counted(fd, real(fd, data, size_t(allowed)));
}

extern "C" ssize_t pwrite(int fd, const void* data, size_t count,
                          off_t offset) {
  static auto real =
      Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  const ssize_t allowed = Allowed(fd, count);
  if (allowed < 0) return -1;
  const ssize_t n =
      Counted(fd, real(fd, data, PartBeforePause(fd, size_t(allowed)), offset));
  PauseIfDue();
  return n;
}

extern "C" ssize_t pwrite64(int fd, const void* data, size_t count,
                            off_t offset) {
  return pwrite(fd, data, count, offset);
}
