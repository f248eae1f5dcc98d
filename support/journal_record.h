// The records of the undo journal: what puts a file back as it was after a
// run stopped in the middle of its write, in bytes that mean the same on
// every machine. Plain logic with no system call; the journal's folder,
// file, lock and syncs are the platform's (platform/journal.h).
//
// A journal is a run of entries, each whole or not at all, each made
// before the first byte of its file changes. An entry is checked by its
// length and its hash: a journal the power cut while it was written ends
// at its first entry that is not whole, and whatever follows is ignored.
// That loses nothing: a file is written only once the sync after its
// entry's append has returned, and that sync took every entry before it.
// An entry is not dropped from its journal: the journal is removed once
// all its files are written and on the disk.
#ifndef NELVO_SUPPORT_JOURNAL_RECORD_H_
#define NELVO_SUPPORT_JOURNAL_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What tells a file from every other while it lives, whatever its names:
// on POSIX its device and inode, on Windows its volume's serial number and
// its 128-bit file ID.
struct FileKey {
  uint64_t Volume = 0;
  uint64_t IdLow = 0;
  uint64_t IdHigh = 0;
  bool operator==(const FileKey& other) const {
    return Volume == other.Volume && IdLow == other.IdLow &&
           IdHigh == other.IdHigh;
  }
};

// A file as it was before its repair: enough to put it back.
struct JournalEntry {
  uint64_t Id = 0;
  FileKey Key;
  // The file's length before the repair, and after it.
  uint64_t OriginalLength = 0;
  uint64_t RepairedLength = 0;
  // The first byte the repair changes: every byte before it is the same
  // before and after, and is not kept, only its hash (BytesHash).
  uint64_t From = 0;
  uint64_t HeadHash = 0;
  // The file's creation, last-access and last-write times, as the
  // platform keeps them (TimeToBits, platform/journal.h).
  uint64_t Times[3][2] = {};
  // Whether the times could be read: a file put back without them keeps
  // the times it has.
  bool TimesKnown = true;
  // Whether the run kept the file's times (-t): a file found repaired is
  // then given them again.
  bool KeepTimes = false;
  // The path the run reported the file by.
  std::string Path;
  // Where, in the journal, the original bytes from From to the end are:
  // OriginalLength - From of them. Set by ReadJournal.
  uint64_t TailAt = 0;
};

// The hash a record and a file's unchanged head are checked by: 64-bit
// FNV-1a, continued from `seed` (BytesHashStart for a first piece).
constexpr uint64_t BytesHashStart = 14695981039346656037ull;
uint64_t BytesHash(const unsigned char* data, size_t length,
                   uint64_t seed = BytesHashStart);

// The bytes of an entry's record, but for its tail and the hash that ends
// it: the caller writes the head, the tail, then EntryRecordEnd's bytes.
std::vector<unsigned char> EntryRecordHead(const JournalEntry& entry);
// The last 8 bytes of an entry's record: the hash of its head and tail, as
// BytesHash continued over both.
constexpr size_t EntryRecordEndSize = 8;
void EntryRecordEnd(uint64_t hash, unsigned char out[EntryRecordEndSize]);

// Reads `length` bytes of the journal at `offset` into `into`; false where
// they cannot be had (the journal ends before them, or a read fails).
class JournalReader {
 public:
  virtual bool ReadAt(uint64_t offset, unsigned char* into, size_t length) = 0;

 protected:
  ~JournalReader() = default;
};

// What a journal holds: its entries, in the order they were made. `Whole` is
// false where it ended in a record that is not whole; what came before is taken
// all the same. `Later` is true where a record is of a later build's kind: such
// a journal is its build's to put back.
struct JournalContents {
  std::vector<JournalEntry> Open;
  bool Whole = true;
  bool Later = false;
};

// Reads the records of a journal of `length` bytes; false only where memory
// ran short.
bool ReadJournal(JournalReader& reader, uint64_t length,
                 JournalContents& contents);

#endif  // NELVO_SUPPORT_JOURNAL_RECORD_H_
