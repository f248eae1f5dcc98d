// Preloaded into nelvo by the end-to-end cases to have a fetcher of the
// read-ahead hold a file open at the very moment the walk asks for its
// lease on it: the walk must then wait for the fetcher, not report the
// file held by another program.
//
// NELVO_FETCHER_HOLDS=PATH, NELVO_FETCHER_LOG=LOG: the first open of PATH
// on a thread other than the process's first keeps it open until the walk
// has had the answer to its first lease on PATH; the walk's open of PATH
// waits, for 10 s at most, until a fetcher has it open. LOG gets the line
// "refused while a fetcher held it" when that first lease was refused
// with the fetcher holding the file.
#include "fetcher_holds.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel_calls.h"

namespace {

std::atomic<bool> FetcherHolds{false};
std::atomic<bool> Answered{false};
std::atomic<bool> Taken{false};

const char* Held() {
  static const char* path = std::getenv("NELVO_FETCHER_HOLDS");
  return path;
}

bool OnMainThread() {
  return syscall(SYS_gettid) == getpid();
}

std::string PathOf(int fd) {
  // A fetcher has a table of open files of its own.
  char link[64];
  char path[4096];
  std::snprintf(link, sizeof link, "/proc/thread-self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  return length > 0 ? std::string(path, size_t(length)) : std::string();
}

// Waits, 10 s at most, until done holds.
void WaitFor(const std::atomic<bool>& done) {
  for (int i = 0; i < 10000 && !done.load(); ++i) usleep(1000);
}

void Log(const char* line) {
  const char* log = std::getenv("NELVO_FETCHER_LOG");
  if (!log) return;
  const int fd = KernelOpen(AT_FDCWD, log,
                            O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  if (!KernelWrite(fd, line, std::strlen(line))) std::abort();
  KernelClose(fd);
}

}  // namespace

void FetcherOpened(int fd) {
  if (!Held() || fd < 0 || OnMainThread() || PathOf(fd) != Held()) return;
  if (Taken.exchange(true)) return;
  FetcherHolds = true;
  WaitFor(Answered);
  FetcherHolds = false;
}

void WalkOpening(int at, const char* path) {
  if (!Held() || !OnMainThread()) return;
  const std::string whole =
      path[0] == '/' || at == AT_FDCWD ? path : PathOf(at) + "/" + path;
  if (whole == Held()) WaitFor(FetcherHolds);
}

void LeaseAnswered(int fd, int result, int code) {
  if (!Held() || !OnMainThread() || Answered.load() || PathOf(fd) != Held())
    return;
  if (result != 0 && code == EAGAIN && FetcherHolds.load())
    Log("refused while a fetcher held it\n");
  Answered = true;
}
