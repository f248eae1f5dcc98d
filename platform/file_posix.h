// What the POSIX opens (file_posix.cpp) give the other POSIX files. Included
// by platform/ files only.
#ifndef NELVO_PLATFORM_FILE_POSIX_H_
#define NELVO_PLATFORM_FILE_POSIX_H_

#include <sys/stat.h>

// Opens the entry `name` of `folder` (the folder fd, or AT_FDCWD) as
// OpenToInspect opens `path`, and looks at it (st); the handle is kept for
// the OpenToInspect of the same path that comes next on this thread, and
// closed by whichever open comes first on it. False, with errno and
// nothing kept, when it cannot be opened or looked at so.
bool OpenForTheLook(int folder, const char* name, const char* path,
                    struct stat& st);

#endif  // NELVO_PLATFORM_FILE_POSIX_H_
