// How a failing POSIX file service records its errno for GetLastError.
// Included by platform/ files only; nothing but that record is declared here.
#ifndef NELVO_PLATFORM_LAST_ERROR_POSIX_H_
#define NELVO_PLATFORM_LAST_ERROR_POSIX_H_

#include "platform/win32_types.h"

// Records `code` (an errno value) as the last error; always FALSE, for the
// failing call to return.
BOOL Fail(int code);

#endif  // NELVO_PLATFORM_LAST_ERROR_POSIX_H_
