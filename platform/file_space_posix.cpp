// Room on disk for a rewrite, on POSIX systems (Linux first): how the blocks
// a rewrite needs are held ready, and which file system a file is on,
// looked at once for the files after it on the same one. What each file
// system does is support/file_systems.h's to say. Nothing else of the file
// services is here.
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
#include "support/file_systems.h"

namespace {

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

// Whether the file grows only into blocks it holds (FitsInItsBlocks,
// support/file_systems.h), on the file system last looked at.
bool FitsInBlocksHeld(int fd, const FileBlocks& file, off_t length) {
  if (!Last().Known || Last().Device != file.Device) return false;
  switch (FitsInItsBlocks(Last().Type, file.Length, file.Allocated,
                          file.BlockSize, length)) {
    case Fit::Yes:
      return true;
    case Fit::No:
      return false;
    case Fit::WithoutHoles:
      break;
  }
  // Both report a hole wherever no block is held or reserved (ext4 even
  // where blocks are reserved but unwritten), and the end as one.
  return lseek(fd, 0, SEEK_HOLE) >= file.Length;
}

off_t FreeBytesOf(const struct statfs& st) {
  return FreeBytes(uint64_t(st.f_blocks), int64_t(st.f_frsize),
                   int64_t(st.f_bsize), uint64_t(st.f_bavail));
}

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
  const off_t end = InWholeBlocks(length, block);
  UnheldStretches stretches(end);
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
      stretches.Held(off_t(extent->fe_logical), off_t(extent->fe_length));
    }
    if (extent->fe_flags & FIEMAP_EXTENT_LAST) break;
    const off_t next = off_t(extent->fe_logical + extent->fe_length);
    if (next <= from) break;
    from = next;
  }
  *unheld = stretches.Take();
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
  const off_t free = FreeBytesOf(st);
  return free < 0 || free >= InWholeBlocks(length, block) ? 0 : ENOSPC;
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
  return VolumeKnown(fd, device) && ShowsOtherNames(Last().Type);
}

bool LengthIsItsOwn(int fd, dev_t device) {
  return VolumeKnown(fd, device) && KeepsItsOwnLengths(Last().Type);
}

RoomAsked RoomTakenBy(int fd, const FileBlocks& file, off_t length) {
  // A file system that cannot be told is one that may copy on write.
  if (!VolumeKnown(fd, file.Device)) return {LengtheningRoom::TakenByWrites, 0};
  if (FitsInBlocksHeld(fd, file, length)) return {LengtheningRoom::None, 0};
  struct statfs st;
  const off_t free = fstatfs(fd, &st) == 0 ? FreeBytesOf(st) : 0;
  const uint64_t told = free > 0 ? uint64_t(free) : 0;
  const bool taken =
      WritesTakeFreshBlocks(OverwriteOn(Last().Type), Last().UnshareRefused) ||
      Last().ReserveRefused;
  return {taken ? LengtheningRoom::TakenByWrites : LengtheningRoom::Reserved,
          told};
}

int ReserveRewrite(int fd, const FileBlocks& file, off_t length,
                   bool* reservedPast) {
  *reservedPast = false;
  if (FitsInBlocksHeld(fd, file, length)) return 0;
  struct statfs st;
  if (fstatfs(fd, &st) != 0) return errno;
  Note(file.Device, static_cast<unsigned long>(st.f_type));
  const Overwrite overwrite = OverwriteOn(Last().Type);
  const off_t free = FreeBytesOf(st);
  const bool roomForAll =
      free < 0 || free >= InWholeBlocks(length, file.BlockSize);

  if (WritesTakeFreshBlocks(overwrite, Last().UnshareRefused)) {
    if (!roomForAll) return ENOSPC;
    return ReserveWhole(fd, file, length, overwrite, true, reservedPast);
  }
  if (roomForAll || UndoesFailedReservations(Last().Type) ||
      Last().ReserveRefused)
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
