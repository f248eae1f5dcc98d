#include "platform/detached_thread_posix.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

bool StartDetachedThread(void* (*run)(void*), void* context, size_t stack,
                         const char* name) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, stack);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attributes, run, context) == 0;
  // Told apart from the walk in ps and perf.
  if (started) pthread_setname_np(thread, name);
  pthread_attr_destroy(&attributes);
  return started;
}

bool TakeOwnFileTable() {
  // The standard streams stay: a sanitizer reports to 2 from any thread.
  // They never hold a file of the tree (PreparePlatform opens them first).
  return unshare(CLONE_FILES) == 0 && close_range(3, ~0U, 0) == 0;
}

int OpenInOwnTable(const char* path, int flags) {
  return open(path, flags);
}

int StatInOwnTable(int fd, struct stat* st) {
  return fstat(fd, st);
}

void CloseInOwnTable(int fd) {
  close(fd);
}
