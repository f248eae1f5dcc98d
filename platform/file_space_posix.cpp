// Room on disk for a rewrite, on POSIX systems (Linux first): which file
// systems write a file's blocks over where they are, how the blocks a
// rewrite needs are held ready, and which take writes later than they are
// made. Nothing else of the file services is here.
#include "platform/file_space_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/state_posix.h"

namespace {

// What writing over the blocks a file holds takes, by file system.
enum class Overwrite {
  // A block is written where it is (ext2/3/4, tmpfs, FAT, exFAT).
  InPlace,
  // The same, once the blocks the file shares with a reflinked copy are
  // its own (XFS).
  InPlaceOnceUnshared,
  // A block written over may be put somewhere new, so every byte written
  // may need a fresh one: copy on write (btrfs, ZFS, bcachefs), and every
  // file system not named here, where nelvo cannot tell.
  Fresh,
};

const unsigned long Ext4Magic = 0xEF53;  // ext2 and ext3 too
const unsigned long TmpfsMagic = 0x01021994;
const unsigned long XfsMagic = 0x58465342;
const unsigned long FatMagic = 0x4d44;
const unsigned long ExfatMagic = 0x2011BAB0;
const unsigned long BtrfsMagic = 0x9123683E;
const unsigned long F2fsMagic = 0xF2F52010;
const unsigned long OverlayMagic = 0x794C7630;
const unsigned long FuseMagic = 0x65735546;
const unsigned long NfsMagic = 0x6969;
const unsigned long CifsMagic = 0xFF534D42;
const unsigned long Smb2Magic = 0xFE534D42;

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

VolumeSeen& Last() {
  return CallState.Volume;
}

void Note(dev_t device, unsigned long type) {
  VolumeSeen& last = Last();
  if (last.Known && last.Device == device && last.Type == type) return;
  last = VolumeSeen();
  last.Known = true;
  last.Device = device;
  last.Type = type;
}

off_t RoundUp(off_t length, blksize_t block) {
  if (block <= 0) return length;
  return (length + block - 1) / block * block;
}

// A file that grows only into the rest of the last block it holds, on a file
// system that writes in place and shares no blocks, needs no new space, and
// is spared the calls that would reserve it. Every block up to its end must
// be held: written over, a hole would need a fresh one. A file within one
// block needs no look: ext4 counts an extended-attribute block among a
// file's blocks, so a file whose one block is a hole could pass, but such a
// file reads as zeros, and zeros are never repaired. Beyond one block the
// count cannot tell a hole from such a block; the seek to the first hole
// can.
bool FitsInItsBlocks(int fd, const FileBlocks& file, off_t length) {
  if (!Last().Known || Last().Device != file.Device ||
      (Last().Type != Ext4Magic && Last().Type != TmpfsMagic))
    return false;
  if (length <= file.BlockSize && file.Allocated >= file.BlockSize) return true;
  const off_t held = RoundUp(file.Length, file.BlockSize);
  if (length > held || file.Allocated < held) return false;
  // Both report a hole wherever no block is held or reserved (ext4 even
  // where blocks are reserved but unwritten), and the end as one.
  return lseek(fd, 0, SEEK_HOLE) >= file.Length;
}

// The bytes every user may still write, or -1 when the file system tells
// nothing of its space (some network and FUSE ones).
off_t FreeBytes(const struct statfs& st) {
  if (st.f_blocks == 0) return -1;
  const uint64_t unit =
      st.f_frsize > 0 ? uint64_t(st.f_frsize) : uint64_t(st.f_bsize);
  const uint64_t free = uint64_t(st.f_bavail);
  if (unit == 0) return -1;
  return free > uint64_t(INT64_MAX) / unit ? INT64_MAX : off_t(free * unit);
}

struct Stretch {
  off_t From;
  off_t To;
};

// The stretches of the file's first `length` bytes, in whole blocks, that
// writes would need fresh blocks for: those in none of its extents (holes,
// the new tail), those kept in the inode, and with sharedToo those it shares
// with another file. False when the system gives no map.
bool FindUnheld(int fd, off_t length, blksize_t block, bool sharedToo,
                std::vector<Stretch>* unheld) {
  const unsigned Slots = 64;
  alignas(fiemap) unsigned char
      buffer[sizeof(fiemap) + Slots * sizeof(fiemap_extent)];
  fiemap* map = reinterpret_cast<fiemap*>(buffer);
  const off_t end = RoundUp(length, block);
  off_t heldTo = 0;  // where the stretch held so far ends
  off_t from = 0;
  while (from < end) {
    std::memset(buffer, 0, sizeof buffer);
    map->fm_start = uint64_t(from);
    map->fm_length = uint64_t(end - from);
    map->fm_extent_count = Slots;
    if (ioctl(fd, FS_IOC_FIEMAP, map) != 0) return false;
    if (map->fm_mapped_extents == 0) break;
    const fiemap_extent* extent = nullptr;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      extent = &map->fm_extents[i];
      if (extent->fe_flags & FIEMAP_EXTENT_DATA_INLINE) continue;
      if (sharedToo && (extent->fe_flags & FIEMAP_EXTENT_SHARED)) continue;
      const off_t start = off_t(extent->fe_logical);
      const off_t stop = std::min(off_t(start + extent->fe_length), end);
      if (start > heldTo) unheld->push_back({heldTo, std::min(start, end)});
      heldTo = std::max(heldTo, stop);
    }
    if (extent->fe_flags & FIEMAP_EXTENT_LAST) break;
    const off_t next = off_t(extent->fe_logical + extent->fe_length);
    if (next <= from) break;
    from = next;
  }
  if (heldTo < end) unheld->push_back({heldTo, end});
  return true;
}

int Allocate(int fd, int mode, off_t from, off_t length) {
  int result;
  do {
    result = fallocate(fd, mode, from, length);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

// A reservation that failed part-way may have taken blocks. Those past the
// file's end go back with a cut to the length it has (ext4 and XFS drop
// them so even when the length stays), and the last-write time that the
// cut and the reservation moved is put back, if it was still the file's own.
void GiveBack(int fd, const FileBlocks& file) {
  struct stat st;
  if (fstat(fd, &st) == 0 && off_t(st.st_blocks) * 512 > file.Allocated)
    static_cast<void>(ftruncate(fd, file.Length));
  if (!file.Untouched) return;
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = file.LastWrite;
  futimens(fd, times);
}

// Room for the file's whole new length where nothing can be reserved: the
// space free must hold every block the writes will take. The caller has the
// files lengthened beside this one wait for it (RoomForLengthening).
int RoomForAll(int fd, off_t length, blksize_t block) {
  struct statfs st;
  if (fstatfs(fd, &st) != 0) return errno;
  const off_t free = FreeBytes(st);
  return free < 0 || free >= RoundUp(length, block) ? 0 : ENOSPC;
}

// Reserves the whole of the file's first `length` bytes: the common way,
// and the only one where the file system gives no map.
int ReserveWhole(int fd, const FileBlocks& file, off_t length,
                 Overwrite overwrite, bool roomForAll, bool* reservedPast) {
  if (!Last().ReserveRefused) {
    int mode = FALLOC_FL_KEEP_SIZE;
    if (overwrite != Overwrite::InPlace && !Last().UnshareRefused)
      mode |= FALLOC_FL_UNSHARE_RANGE;
    int code = Allocate(fd, mode, 0, length);
    if (code == EOPNOTSUPP && (mode & FALLOC_FL_UNSHARE_RANGE)) {
      // Blocks left shared may need fresh ones when written over.
      Last().UnshareRefused = true;
      if (!roomForAll) return ENOSPC;
      code = Allocate(fd, FALLOC_FL_KEEP_SIZE, 0, length);
    }
    if (code == 0) {
      *reservedPast = true;
      return 0;
    }
    if (code != EOPNOTSUPP) {
      GiveBack(fd, file);
      return code;
    }
    Last().ReserveRefused = true;
  }
  // Nothing can be reserved here: the writes take their blocks as they go,
  // and the space free must hold them all.
  if (!roomForAll) return ENOSPC;
  return RoomForAll(fd, length, file.BlockSize);
}

}  // namespace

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

namespace {

// Whether the file system of fd, on device, is known (Last()): looked at
// now unless this thread looked at that volume last.
bool VolumeKnown(int fd, dev_t device) {
  if (Last().Known && Last().Device == device) return true;
  struct statfs st;
  if (fstatfs(fd, &st) != 0) return false;
  Note(device, static_cast<unsigned long>(st.f_type));
  return true;
}

}  // namespace

bool WritesTakenLater(int fd, dev_t device) {
  // A file system that cannot be told is taken to be one of them.
  return !VolumeKnown(fd, device) || ServedElsewhere(Last().Type);
}

bool OtherNamesShown(int fd, dev_t device) {
  if (!VolumeKnown(fd, device)) return false;
  // sshfs gives each path an inode number of its own and one link whatever
  // the server's file has, and an SMB client without the server's inode
  // numbers does the same; NFS gives the server's.
  switch (Last().Type) {
    case FuseMagic:
    case CifsMagic:
    case Smb2Magic:
      return false;
    default:
      return true;
  }
}

bool LengthIsItsOwn(int fd, dev_t device) {
  if (!VolumeKnown(fd, device)) return false;
  // Named ones only: a client of a file system not named here may keep a
  // length, as sshfs does.
  switch (Last().Type) {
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

namespace {

// Whether every byte written over may take a fresh block on the file system
// last looked at: it copies on write, or the blocks a file shares with a
// reflinked copy stay shared.
bool WritesTakeFreshBlocks(Overwrite overwrite) {
  return overwrite == Overwrite::Fresh ||
         (overwrite == Overwrite::InPlaceOnceUnshared && Last().UnshareRefused);
}

}  // namespace

RoomAsked RoomTakenBy(int fd, const FileBlocks& file, off_t length) {
  // A file system that cannot be told is one that may copy on write.
  if (!VolumeKnown(fd, file.Device)) return {LengtheningRoom::TakenByWrites, 0};
  if (FitsInItsBlocks(fd, file, length)) return {LengtheningRoom::None, 0};
  struct statfs st;
  const off_t free = fstatfs(fd, &st) == 0 ? FreeBytes(st) : 0;
  const uint64_t told = free > 0 ? uint64_t(free) : 0;
  const bool taken =
      WritesTakeFreshBlocks(OverwriteOn(Last().Type)) || Last().ReserveRefused;
  return {taken ? LengtheningRoom::TakenByWrites : LengtheningRoom::Reserved,
          told};
}

int ReserveRewrite(int fd, const FileBlocks& file, off_t length,
                   bool* reservedPast) {
  *reservedPast = false;
  if (FitsInItsBlocks(fd, file, length)) return 0;
  struct statfs st;
  if (fstatfs(fd, &st) != 0) return errno;
  Note(file.Device, static_cast<unsigned long>(st.f_type));
  const Overwrite overwrite = OverwriteOn(Last().Type);
  const off_t free = FreeBytes(st);
  const bool roomForAll = free < 0 || free >= RoundUp(length, file.BlockSize);

  if (WritesTakeFreshBlocks(overwrite)) {
    if (!roomForAll) return ENOSPC;
    return ReserveWhole(fd, file, length, overwrite, true, reservedPast);
  }
  // tmpfs undoes a failed reservation itself.
  if (roomForAll || Last().Type == TmpfsMagic || Last().ReserveRefused)
    return ReserveWhole(fd, file, length, overwrite, roomForAll, reservedPast);

  // Short of space, only what the file does not hold is reserved, after a
  // count: a reservation of the whole may ask for room for all of it (XFS
  // does), and one that fails part-way keeps the holes it filled and the
  // blocks it unshared.
  const bool unshare = overwrite == Overwrite::InPlaceOnceUnshared;
  std::vector<Stretch> unheld;
  if (!FindUnheld(fd, length, file.BlockSize, unshare, &unheld))
    return ReserveWhole(fd, file, length, overwrite, false, reservedPast);
  off_t needed = 0;
  for (const Stretch& stretch : unheld) needed += stretch.To - stretch.From;
  if (needed > free) return ENOSPC;
  const int mode =
      FALLOC_FL_KEEP_SIZE | (unshare ? FALLOC_FL_UNSHARE_RANGE : 0);
  for (const Stretch& stretch : unheld) {
    const int code =
        Allocate(fd, mode, stretch.From, stretch.To - stretch.From);
    if (code != 0) {
      GiveBack(fd, file);
      if (code == EOPNOTSUPP && unshare) Last().UnshareRefused = true;
      return code == EOPNOTSUPP ? ENOSPC : code;
    }
  }
  *reservedPast = true;
  return 0;
}
