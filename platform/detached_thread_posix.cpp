#include "platform/detached_thread_posix.h"

#include <pthread.h>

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
