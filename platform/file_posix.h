// What the POSIX opens (file_open_posix.cpp) give the other POSIX files.
// Included by platform/ files only.
#ifndef NELVO_PLATFORM_FILE_POSIX_H_
#define NELVO_PLATFORM_FILE_POSIX_H_

#include <sys/stat.h>

#include "platform/win32_types.h"

// Opens the entry `name` of `folder` (the folder fd, or AT_FDCWD) as
// OpenToInspect opens a file, and looks at it (st); `opened` gets the
// handle where it is a regular file, else INVALID_HANDLE_VALUE, the look
// standing. False, with errno and nothing open, when it cannot be opened
// or looked at so.
bool OpenForTheLook(int folder, const char* name, struct stat& st,
                    HANDLE& opened);

#endif  // NELVO_PLATFORM_FILE_POSIX_H_
