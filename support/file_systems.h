// What nelvo takes each file system to do, by the type Linux's statfs gives
// it (f_type): where a rewrite's blocks go, which files another program or
// machine serves, which show a file's other names, and whose lengths are
// their own; and the counts a rewrite's room is reckoned in. Plain logic
// with no system call: the POSIX backend hands it the type, the counts and
// the extents its calls give, and a unit table pins it down. A file system
// not named here is taken at its least: one that may copy on write, serves
// no one else's files and shows other names, but keeps no length it can
// vouch for.
#ifndef NELVO_SUPPORT_FILE_SYSTEMS_H_
#define NELVO_SUPPORT_FILE_SYSTEMS_H_

#include <cstdint>
#include <vector>

// The types named here, as statfs gives them.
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
Overwrite OverwriteOn(unsigned long type);

// Whether every byte written over may take a fresh block: the file system
// copies on write, or the blocks a file shares with a reflinked copy stay
// shared, as its refusal to unshare them leaves them.
bool WritesTakeFreshBlocks(Overwrite overwrite, bool unshareRefused);

// Whether the files of a file system of this type are served by another
// program or machine: FUSE, NFS, SMB. Such a one may take a write later
// than it is made, so that one it refuses shows only at an fsync or the
// close; and every read reaches the server as a read of its own, which
// moves the file's last-access time whatever the open asked.
bool ServedElsewhere(unsigned long type);

// Whether the file system shows that a file has other names: its link
// count, and one identity under every name.
bool ShowsOtherNames(unsigned long type);

// Whether the file system's files' lengths are its own: a local one,
// named, whose reads end where the file ends, never at a length a client
// kept.
bool KeepsItsOwnLengths(unsigned long type);

// Whether the file system undoes a reservation that failed part-way
// itself, giving back the blocks it took.
bool UndoesFailedReservations(unsigned long type);

// `length` in whole blocks of `block` bytes; as it is where the block is
// none.
int64_t InWholeBlocks(int64_t length, int64_t block);

// The bytes every user may still write, from statfs's counts: `available`
// units of the fragment size, or of the block size where no fragment size
// is given; -1 when the file system tells nothing of its space (no blocks
// at all, as some network and FUSE ones give).
int64_t FreeBytes(uint64_t blocks, int64_t fragmentSize, int64_t blockSize,
                  uint64_t available);

// Whether a file `length` bytes long, holding `allocated` bytes of blocks of
// `block` bytes, grows to `newLength` only into the rest of the last block
// it holds, on a file system of this type that writes in place and shares
// no blocks (ext4, tmpfs): it then needs no new space, and is spared the
// calls that would reserve it.
enum class Fit {
  Yes,
  No,
  // Where it holds every block up to its end, which the caller asks of
  // the system: written over, a hole would need a fresh one.
  WithoutHoles,
};
Fit FitsInItsBlocks(unsigned long type, int64_t length, int64_t allocated,
                    int64_t block, int64_t newLength);

// A stretch of a file's bytes, from From up to To.
struct Stretch {
  int64_t From;
  int64_t To;
};

// The stretches of a file's first bytes, in whole blocks, that writes
// would need fresh blocks for: those that none of the extents holding
// blocks of the file's own covers (holes, the new tail). The extents come
// in the order of the file, a few at a time as the system gives them.
class UnheldStretches {
 public:
  // The file's first `end` bytes, in whole blocks.
  explicit UnheldStretches(int64_t end) : End(end) {}

  // An extent, `length` bytes from `start`, whose blocks are the file's
  // own; throws std::bad_alloc.
  void Held(int64_t start, int64_t length);

  // The stretches, once the last extent is given; throws std::bad_alloc.
  std::vector<Stretch> Take();

 private:
  const int64_t End;
  int64_t HeldTo = 0;  // where the stretch held so far ends
  std::vector<Stretch> Found;
};

#endif  // NELVO_SUPPORT_FILE_SYSTEMS_H_
