// Whether a file may be lengthened for its repaired bytes when the file
// system reserves nothing for it. NTFS allocates a plain file's new length
// when it is set, so a full disk is met there, before any byte changes; a
// sparse or a compressed file it does not, and a full disk could then come
// in the middle of the write (and the put-back fail too). Such a file is
// refused up front when the free space cannot hold its whole new content.
// Plain logic with no system call; the Windows backend asks it before it
// lengthens a file, and again once the volume has not allocated a plain
// file's new length, as a sparse file's.
#ifndef NELVO_SUPPORT_LENGTHENING_H_
#define NELVO_SUPPORT_LENGTHENING_H_

#include <cstdint>

#include "platform/win32_types.h"

// Whether setting a new length allocates it, by the file's attributes.
bool LengtheningAllocates(DWORD attributes);

// Whether a file with these attributes, `length` bytes long, may be
// lengthened to `newLength` with `freeBytes` free to the user on its
// volume. Cutting a file, and lengthening one that allocates, always may.
bool RoomToLengthen(DWORD attributes, uint64_t length, uint64_t newLength,
                    uint64_t freeBytes);

#endif  // NELVO_SUPPORT_LENGTHENING_H_
