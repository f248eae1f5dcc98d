// What the POSIX opens (file_open_posix.cpp) give the other POSIX files.
// Included by platform/ files only.
#ifndef NELVO_PLATFORM_FILE_POSIX_H_
#define NELVO_PLATFORM_FILE_POSIX_H_

#include <sys/stat.h>

#include <string>

// A file a look-up opened for the look that follows it (OpenForTheLook),
// owned by the thread's PosixCallState; the path keeps its buffer from one
// file to the next.
struct OpenedForTheLook {
  std::string Path;
  int Fd = -1;
  struct stat Seen;
  OpenedForTheLook() = default;
  OpenedForTheLook(const OpenedForTheLook&) = delete;
  OpenedForTheLook& operator=(const OpenedForTheLook&) = delete;
  OpenedForTheLook& operator=(OpenedForTheLook&& other);
  ~OpenedForTheLook() { Drop(); }
  void Drop();
};

// Opens the entry `name` of `folder` (the folder fd, or AT_FDCWD) as
// OpenToInspect opens `path`, and looks at it (st); the handle is kept for
// the OpenToInspect of the same path that comes next on this thread, and
// closed by whichever open comes first on it. False, with errno and
// nothing kept, when it cannot be opened or looked at so.
bool OpenForTheLook(int folder, const char* name, const char* path,
                    struct stat& st);

#endif  // NELVO_PLATFORM_FILE_POSIX_H_
