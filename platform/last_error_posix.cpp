// The last error of the POSIX file services and the texts of error codes,
// which are errno values here. Nothing else: no call that fails lives here,
// only the record of its failure, kept in the platform's state.
#include "platform/last_error_posix.h"

#include <errno.h>

#include <cstring>

#include "platform/last_error.h"
#include "platform/state_posix.h"

static_assert(ERROR_NOT_ENOUGH_MEMORY == ENOMEM,
              "error codes are errno values");
static_assert(ERROR_FILE_TOO_LARGE == EFBIG, "error codes are errno values");
static_assert(ERROR_HANDLE_EOF == ENODATA, "error codes are errno values");
static_assert(ERROR_DISK_FULL == ENOSPC, "error codes are errno values");
static_assert(ERROR_NOT_SUPPORTED == EOPNOTSUPP,
              "error codes are errno values");
static_assert(ERROR_WRITE_FAULT == EIO, "error codes are errno values");

BOOL Fail(int code) {
  CallState.LastError = static_cast<DWORD>(code);
  return FALSE;
}

DWORD LastLibraryError() {
  return DWORD(errno);
}

DWORD GetLastError() {
  return CallState.LastError;
}

void SetLastError(DWORD dwErrCode) {
  CallState.LastError = dwErrCode;
}

DWORD FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD,
                     LPSTR lpBuffer, DWORD nSize, void*) {
  if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || nSize == 0) return 0;
  char scratch[256];
  const char* text = strerror_r(int(dwMessageId), scratch, sizeof scratch);
  size_t length = std::strlen(text);
  if (length >= nSize) length = nSize - 1;
  std::memcpy(lpBuffer, text, length);
  lpBuffer[length] = '\0';
  return DWORD(length);
}
