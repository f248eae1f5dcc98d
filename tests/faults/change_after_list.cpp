// Preloaded into nelvo by the end-to-end cases to change a folder after a
// thread beside the walk has read it whole and before the walk opens it.
//
// NELVO_CHANGE_AFTER_LIST=PATH: once a thread other than the process's
// first has read the folder PATH is in to its end, PATH is removed, or with
// NELVO_CHANGE_TEXT=TEXT made with TEXT in it. The walk's own open of that
// folder (on the first thread, by its whole path) waits for the change, ten
// seconds at most.
//
// With these set the process keeps all its processors (one_processor.cpp):
// the threads are what the case is about.
#include "change_after_list.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel_calls.h"

namespace {

std::atomic<bool> Changed{false};

const char* Target() {
  static const char* target = std::getenv("NELVO_CHANGE_AFTER_LIST");
  return target;
}

std::string FolderOfTarget() {
  const std::string target = Target();
  return target.substr(0, target.rfind('/'));
}

// As the system names the folder: the case's path may go through a link.
std::string RealFolderOfTarget() {
  char real[4096];
  return realpath(FolderOfTarget().c_str(), real) ? std::string(real)
                                                  : std::string();
}

bool OnFirstThread() {
  return gettid() == getpid();
}

// The folder fd is open on, as the calling thread's table has it.
std::string PathOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/thread-self/fd/%d", fd);
  char path[4096];
  const ssize_t length = readlink(link, path, sizeof path - 1);
  return length > 0 ? std::string(path, size_t(length)) : std::string();
}

void Change() {
  const char* text = std::getenv("NELVO_CHANGE_TEXT");
  if (!text) {
    if (unlink(Target()) != 0) std::abort();
  } else {
    const int fd = KernelOpen(AT_FDCWD, Target(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    if (!KernelWrite(fd, text, std::strlen(text))) std::abort();
    KernelClose(fd);
  }
  Changed = true;
}

}  // namespace

bool ChangeAfterListAsked() {
  return Target() != nullptr;
}

void WaitForChangeIfDue(int at, const char* path, int flags) {
  if (!Target() || !(flags & O_DIRECTORY) || !OnFirstThread()) return;
  // Opened by its whole path, or through the folder it is in.
  const bool due = at == AT_FDCWD
                       ? FolderOfTarget() == path
                       : PathOf(at) + "/" + path == RealFolderOfTarget();
  if (!due) return;
  for (int i = 0; i < 10000 && !Changed.load(); ++i) usleep(1000);
}

extern "C" ssize_t getdents64(int fd, void* buffer, size_t size) {
  static auto real = reinterpret_cast<ssize_t (*)(int, void*, size_t)>(
      dlsym(RTLD_NEXT, "getdents64"));
  const ssize_t got = real(fd, buffer, size);
  if (got == 0 && Target() && !Changed.load() && !OnFirstThread() &&
      PathOf(fd) == RealFolderOfTarget())
    Change();
  return got;
}
