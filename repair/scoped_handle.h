// Owners for the two kinds of platform handle the repair opens, so that each
// is closed on every way out of the function that opened it.
#ifndef NELVO_REPAIR_SCOPED_HANDLE_H_
#define NELVO_REPAIR_SCOPED_HANDLE_H_

#include "platform/platform.h"

class ScopedFile {
 public:
  explicit ScopedFile(HANDLE handle) : Handle(handle) {}
  ~ScopedFile() { Close(); }
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;

  bool Valid() const { return Handle != INVALID_HANDLE_VALUE; }
  operator HANDLE() const { return Handle; }

  // False when the close itself failed, which after a write can be the first
  // word of a write that did not reach the disk.
  bool Close() {
    if (!Valid()) return true;
    const BOOL closed = CloseHandle(Handle);
    Handle = INVALID_HANDLE_VALUE;
    return closed != FALSE;
  }

 private:
  HANDLE Handle;
};

class ScopedListing {
 public:
  explicit ScopedListing(HANDLE handle) : Handle(handle) {}
  ~ScopedListing() {
    if (Valid()) FindClose(Handle);
  }
  ScopedListing(const ScopedListing&) = delete;
  ScopedListing& operator=(const ScopedListing&) = delete;

  bool Valid() const { return Handle != INVALID_HANDLE_VALUE; }
  operator HANDLE() const { return Handle; }

 private:
  HANDLE Handle;
};

#endif  // NELVO_REPAIR_SCOPED_HANDLE_H_
