// Why a call failed: the last error of the file services (GetLastError,
// SetLastError), the last error of the C library (LastLibraryError), and
// the system's text for a code (FormatMessageA).
//
// GetLastError gives the code that the last failing file service (or
// SetLastError) left: a caller asks right after the call it reports, before
// any other call. On POSIX the codes are errno values (win32_types.h names
// the ones nelvo sets itself).
#ifndef NELVO_PLATFORM_LAST_ERROR_H_
#define NELVO_PLATFORM_LAST_ERROR_H_

#include "platform/win32_types.h"

#ifndef _WIN32

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId,
                     DWORD dwLanguageId, LPSTR lpBuffer, DWORD nSize,
                     void* Arguments);

#endif  // !_WIN32

// What the two backends add to the Win32 names.

// The system's code for the failure of the C library call just made (the
// print that found standard output refused), as GetLastError gives it for
// the file services; NO_ERROR when the system gave none.
DWORD LastLibraryError();

#endif  // NELVO_PLATFORM_LAST_ERROR_H_
