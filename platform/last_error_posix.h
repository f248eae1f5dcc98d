// The POSIX file services' last error, shared by the backend's files: how a
// failing call records its errno for GetLastError. Included by platform/
// files only; the error texts and the record itself are last_error_posix.cpp's.
#ifndef NELVO_PLATFORM_LAST_ERROR_POSIX_H_
#define NELVO_PLATFORM_LAST_ERROR_POSIX_H_

#include "platform/platform.h"

// Records `code` (an errno value) as the last error; always FALSE, for the
// failing call to return.
BOOL Fail(int code);

#endif  // NELVO_PLATFORM_LAST_ERROR_POSIX_H_
