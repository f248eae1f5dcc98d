// Preloaded into nelvo by the end-to-end cases to swap a folder for a link
// at the one moment nelvo is about to open it again: between two listings
// of it, after the first has already named its files.
//
// NELVO_SWAP_FOLDER=PATH and NELVO_SWAP_TO=TARGET: the second time nelvo
// opens the folder PATH, PATH is first moved to PATH.moved and a symbolic
// link to TARGET put in its place.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "change_after_list.h"
#include "kernel_calls.h"
#include "watch_opens.h"

namespace {

int OpensSeen = 0;

void SwapIfDue(const char* path, int flags) {
  static const char* folder = std::getenv("NELVO_SWAP_FOLDER");
  static const char* target = std::getenv("NELVO_SWAP_TO");
  if (!folder || !target || !(flags & O_DIRECTORY) ||
      std::strcmp(path, folder) != 0 || ++OpensSeen != 2)
    return;
  const std::string moved = std::string(folder) + ".moved";
  if (rename(folder, moved.c_str()) != 0 || symlink(target, folder) != 0)
    std::abort();
}

}  // namespace

void SwapAtOpenIfDue(const char* path, bool relative);

extern "C" int openat(int at, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = mode_t(va_arg(args, int));
    va_end(args);
  }
  if (FromSanitizer(__builtin_return_address(0)))
    return KernelOpen(at, path, flags, mode);
  if (at == AT_FDCWD) SwapIfDue(path, flags);
  WaitForChangeIfDue(at, path, flags);
  if (at != AT_FDCWD && !(flags & O_DIRECTORY)) SwapAtOpenIfDue(path, true);
  const int before = LookBeforeOpen(at, path);
  const int fd = KernelOpen(at, path, flags, mode);
  NoteOpen(before, flags, fd, path);
  return fd;
}

// Where the library's open goes by its 64-bit name, the same wrapper.
extern "C" int openat64(int at, const char* path, int flags, ...)
    __attribute__((alias("openat")));
