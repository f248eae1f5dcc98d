// Owners for the two kinds of platform handle the repair opens, so that each
// is closed on every way out of the function that opened it.
#ifndef NELVO_REPAIR_SCOPED_HANDLE_H_
#define NELVO_REPAIR_SCOPED_HANDLE_H_

#include "platform/file_open.h"
#include "platform/listing.h"

// Traits says how its kind of handle is closed: Close(HANDLE) returns the
// platform's BOOL.
template <typename Traits>
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : Handle(handle) {}
  ~ScopedHandle() { Close(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  bool Valid() const { return Handle != INVALID_HANDLE_VALUE; }
  operator HANDLE() const { return Handle; }

  // False when the close itself failed, which after a write can be the first
  // word of a write that did not reach the disk.
  bool Close() {
    if (!Valid()) return true;
    const BOOL closed = Traits::Close(Handle);
    Handle = INVALID_HANDLE_VALUE;
    return closed != FALSE;
  }

  // Closes the handle held, if any, and holds `handle` instead.
  void Reset(HANDLE handle) {
    Close();
    Handle = handle;
  }

  // The handle, now the caller's to close; none is held any more.
  HANDLE Release() {
    const HANDLE handle = Handle;
    Handle = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE Handle;
};

struct FileHandleTraits {
  static BOOL Close(HANDLE handle) { return CloseHandle(handle); }
};

struct ListingHandleTraits {
  static BOOL Close(HANDLE handle) { return FindClose(handle); }
};

using ScopedFile = ScopedHandle<FileHandleTraits>;
using ScopedListing = ScopedHandle<ListingHandleTraits>;

#endif  // NELVO_REPAIR_SCOPED_HANDLE_H_
