// A thread of the platform's own beside the walk, on POSIX systems: the
// folder reads ahead (list_ahead_posix.cpp), with a table of open files of
// its own. Included by platform/ files only.
#ifndef NELVO_PLATFORM_DETACHED_THREAD_POSIX_H_
#define NELVO_PLATFORM_DETACHED_THREAD_POSIX_H_

#include <sys/stat.h>

#include <cstddef>

// Starts run(context) on a detached thread with a stack of `stack` bytes,
// named `name` (at most 15 characters) for ps and perf; false when the
// system gives no thread.
bool StartDetachedThread(void* (*run)(void*), void* context, size_t stack,
                         const char* name);

// Gives the calling thread a table of open files of its own, with none of
// the walk's files in it, only the standard streams: its opens and closes
// then contend with nothing on the walk's threads, and a file the walk holds
// is never held open there. False when the system refuses it; the thread
// then opens nothing.
bool TakeOwnFileTable();

// A descriptor of a thread's own table means nothing on any other thread.
// Such a thread opens, looks at (fstat) and closes its descriptors through
// these calls only, each the system call and nothing else: ThreadSanitizer
// keeps one table for the whole process, takes the same number on two
// threads for one descriptor, and tests/sanitizers/tsan.supp leaves these
// calls out of its reports. The thread's other calls on a descriptor
// (getdents64, fstatat, fstatfs) are none the
// sanitizer follows descriptors through.
int OpenInOwnTable(const char* path, int flags);
int StatInOwnTable(int fd, struct stat* st);
void CloseInOwnTable(int fd);

#endif  // NELVO_PLATFORM_DETACHED_THREAD_POSIX_H_
