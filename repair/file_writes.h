// The moves and writes through an open file that the rewrite and the
// put-back of a stopped run's files share.
#ifndef NELVO_REPAIR_FILE_WRITES_H_
#define NELVO_REPAIR_FILE_WRITES_H_

#include <cstddef>
#include <cstdint>

#include "platform/file_io.h"
#include "platform/last_error.h"
#include "repair/file_contents.h"

inline bool MoveTo(HANDLE file, uint64_t position) {
  LONG high = LONG(position >> 32);
  SetLastError(NO_ERROR);
  const DWORD low =
      SetFilePointer(file, LONG(DWORD(position)), &high, FILE_BEGIN);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

// All of length bytes from the position, in calls of at most LargestCall.
inline bool WriteAll(HANDLE file, const unsigned char* from, size_t length) {
  while (length > 0) {
    const DWORD want = DWORD(length < LargestCall ? length : LargestCall);
    DWORD put = 0;
    if (!WriteFile(file, from, want, &put, nullptr)) return false;
    // A write that stores nothing and says nothing would loop for ever.
    if (put == 0) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    from += put;
    length -= put;
  }
  return true;
}

#endif  // NELVO_REPAIR_FILE_WRITES_H_
