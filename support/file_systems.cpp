// The file systems nelvo knows by their statfs type, and the counts a
// rewrite's room is reckoned in (file_systems.h).
#include "support/file_systems.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

Overwrite OverwriteOn(unsigned long type) {
  switch (type) {
    case Ext4Magic:
    case TmpfsMagic:
    case FatMagic:
    case ExfatMagic:
      return Overwrite::InPlace;
    case XfsMagic:
      return Overwrite::InPlaceOnceUnshared;
    default:
      return Overwrite::Fresh;
  }
}

bool WritesTakeFreshBlocks(Overwrite overwrite, bool unshareRefused) {
  return overwrite == Overwrite::Fresh ||
         (overwrite == Overwrite::InPlaceOnceUnshared && unshareRefused);
}

bool ServedElsewhere(unsigned long type) {
  switch (type) {
    case FuseMagic:
    case NfsMagic:
    case CifsMagic:
    case Smb2Magic:
      return true;
    default:
      return false;
  }
}

bool ShowsOtherNames(unsigned long type) {
  // sshfs gives each path an inode number of its own and one link whatever
  // the server's file has, and an SMB client without the server's inode
  // numbers does the same; NFS gives the server's.
  switch (type) {
    case FuseMagic:
    case CifsMagic:
    case Smb2Magic:
      return false;
    default:
      return true;
  }
}

bool KeepsItsOwnLengths(unsigned long type) {
  // Named ones only: a client of a file system not named here may keep a
  // length, as sshfs does.
  switch (type) {
    case Ext4Magic:
    case TmpfsMagic:
    case XfsMagic:
    case BtrfsMagic:
    case F2fsMagic:
    case FatMagic:
    case ExfatMagic:
    case OverlayMagic:
      return true;
    default:
      return false;
  }
}

bool UndoesFailedReservations(unsigned long type) {
  return type == TmpfsMagic;
}

int64_t InWholeBlocks(int64_t length, int64_t block) {
  if (block <= 0) return length;
  return (length + block - 1) / block * block;
}

int64_t FreeBytes(uint64_t blocks, int64_t fragmentSize, int64_t blockSize,
                  uint64_t available) {
  if (blocks == 0) return -1;
  const uint64_t unit =
      fragmentSize > 0 ? uint64_t(fragmentSize) : uint64_t(blockSize);
  if (unit == 0) return -1;
  return available > uint64_t(INT64_MAX) / unit ? INT64_MAX
                                                : int64_t(available * unit);
}

// A file within one block needs no look: ext4 counts an extended-attribute
// block among a file's blocks, so a file whose one block is a hole could
// pass, but such a file reads as zeros, and zeros are never repaired.
// Beyond one block the count cannot tell a hole from such a block; the
// seek to the first hole can.
Fit FitsInItsBlocks(unsigned long type, int64_t length, int64_t allocated,
                    int64_t block, int64_t newLength) {
  if (type != Ext4Magic && type != TmpfsMagic) return Fit::No;
  if (newLength <= block && allocated >= block) return Fit::Yes;
  const int64_t held = InWholeBlocks(length, block);
  if (newLength > held || allocated < held) return Fit::No;
  return Fit::WithoutHoles;
}

void UnheldStretches::Held(int64_t start, int64_t length) {
  const int64_t stop = std::min(start + length, End);
  if (start > HeldTo) Found.push_back({HeldTo, std::min(start, End)});
  HeldTo = std::max(HeldTo, stop);
}

std::vector<Stretch> UnheldStretches::Take() {
  if (HeldTo < End) Found.push_back({HeldTo, End});
  HeldTo = End;
  return std::move(Found);
}
