// The faults library's calls on files, made straight to the kernel rather
// than through the C library, whose calls a sanitizer built into nelvo
// watches as nelvo's own.
//
// ThreadSanitizer keeps one table of descriptors for the whole process, and
// nelvo's threads with tables of their own make their calls through named
// functions that tests/sanitizers/tsan.supp leaves out. A call that passes
// through this library, built plain, reaches the sanitizer with that name
// lost from its stack; and a descriptor the library opened straight to the
// kernel is a number the sanitizer never saw opened. So the opens of the
// library's wrappers and every call on the library's own files (its logs,
// what it writes into nelvo's tree) come here: the sanitizer sees none of
// them, and checks the rest of nelvo's calls.
#ifndef NELVO_TESTS_FAULTS_KERNEL_CALLS_H_
#define NELVO_TESTS_FAULTS_KERNEL_CALLS_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>

inline int KernelOpen(int at, const char* path, int flags, mode_t mode = 0) {
  return int(syscall(SYS_openat, at, path, flags, mode));
}

// The whole of data, or false.
inline bool KernelWrite(int fd, const void* data, size_t size) {
  return syscall(SYS_write, fd, data, size) == long(size);
}

// What fd is open on, with the fields of mask; false when it cannot be had.
inline bool KernelLook(int fd, unsigned mask, struct statx& st) {
  return syscall(SYS_statx, fd, "", AT_EMPTY_PATH, mask, &st) == 0;
}

inline void KernelClose(int fd) {
  syscall(SYS_close, fd);
}

#endif  // NELVO_TESTS_FAULTS_KERNEL_CALLS_H_
