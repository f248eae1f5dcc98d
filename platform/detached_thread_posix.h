// A thread of the platform's own beside the walk, on POSIX systems: the
// read-ahead's fetchers and the folder reads ahead. Included by platform/
// files only.
#ifndef NELVO_PLATFORM_DETACHED_THREAD_POSIX_H_
#define NELVO_PLATFORM_DETACHED_THREAD_POSIX_H_

#include <cstddef>

// Starts run(context) on a detached thread with a stack of `stack` bytes,
// named `name` (at most 15 characters) for ps and perf; false when the
// system gives no thread.
bool StartDetachedThread(void* (*run)(void*), void* context, size_t stack,
                         const char* name);

#endif  // NELVO_PLATFORM_DETACHED_THREAD_POSIX_H_
