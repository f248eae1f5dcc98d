#include "support/journal_record.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

const unsigned char EntryMagic[4] = {'N', 'L', 'J', 'E'};
const uint32_t Version = 1;
// Magic, version, the record's whole length.
const size_t Lead = 16;
// The lead and every fixed field of an entry, before its path.
const size_t EntryFixed = Lead + 8 * 14 + 4 + 4;
// The flags of an entry.
const uint32_t KeptTimes = 1;
const uint32_t TimesUnknown = 2;
// The longest path an entry may name: past it a record is taken as damage.
const uint64_t PathMost = 1 << 20;

void Put64(std::vector<unsigned char>& out, uint64_t value) {
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void Put32(std::vector<unsigned char>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

uint64_t Get64(const unsigned char* at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

uint32_t Get32(const unsigned char* at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

// The hash of `length` bytes of the journal at `offset`, read a block at a
// time: a tail may be as large as the file it came from.
bool HashOf(JournalReader& reader, uint64_t offset, uint64_t length,
            uint64_t& hash) {
  const size_t blockSize = 1 << 16;
  std::unique_ptr<unsigned char[]> block(
      new (std::nothrow) unsigned char[blockSize]);
  if (!block) return false;
  while (length > 0) {
    const size_t piece = size_t(std::min<uint64_t>(length, blockSize));
    if (!reader.ReadAt(offset, block.get(), piece)) return false;
    hash = BytesHash(block.get(), piece, hash);
    offset += piece;
    length -= piece;
  }
  return true;
}

enum class Read { Taken, NotWhole, NoMemory };

Read ReadEntry(JournalReader& reader, uint64_t offset, uint64_t size,
               JournalContents& contents) {
  if (size < EntryFixed + 8) return Read::NotWhole;
  unsigned char fixed[EntryFixed];
  if (!reader.ReadAt(offset, fixed, EntryFixed)) return Read::NotWhole;
  JournalEntry entry;
  const unsigned char* at = fixed + Lead;
  auto next = [&at] {
    const uint64_t value = Get64(at);
    at += 8;
    return value;
  };
  entry.Id = next();
  entry.Key.Volume = next();
  entry.Key.IdLow = next();
  entry.Key.IdHigh = next();
  entry.OriginalLength = next();
  entry.RepairedLength = next();
  entry.From = next();
  entry.HeadHash = next();
  for (auto& time : entry.Times)
    for (uint64_t& bits : time) bits = next();
  const uint64_t pathLength = Get32(at);
  const uint32_t flags = Get32(at + 4);
  entry.KeepTimes = (flags & KeptTimes) != 0;
  entry.TimesKnown = (flags & TimesUnknown) == 0;
  if ((flags & ~(KeptTimes | TimesUnknown)) != 0 || pathLength > PathMost ||
      entry.From > entry.OriginalLength ||
      entry.OriginalLength > entry.RepairedLength)
    return Read::NotWhole;
  const uint64_t tailLength = entry.OriginalLength - entry.From;
  if (size != EntryFixed + pathLength + tailLength + 8) return Read::NotWhole;
  try {
    entry.Path.resize(size_t(pathLength));
  } catch (const std::bad_alloc&) {
    return Read::NoMemory;
  }
  if (pathLength > 0 &&
      !reader.ReadAt(offset + EntryFixed,
                     reinterpret_cast<unsigned char*>(&entry.Path[0]),
                     size_t(pathLength)))
    return Read::NotWhole;
  uint64_t hash = BytesHash(fixed, EntryFixed);
  hash = BytesHash(reinterpret_cast<const unsigned char*>(entry.Path.data()),
                   entry.Path.size(), hash);
  entry.TailAt = offset + EntryFixed + pathLength;
  if (!HashOf(reader, entry.TailAt, tailLength, hash)) return Read::NoMemory;
  unsigned char end[8];
  if (!reader.ReadAt(entry.TailAt + tailLength, end, 8) || Get64(end) != hash)
    return Read::NotWhole;
  try {
    contents.Open.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return Read::NoMemory;
  }
  return Read::Taken;
}

}  // namespace

uint64_t BytesHash(const unsigned char* data, size_t length, uint64_t seed) {
  uint64_t hash = seed;
  for (size_t i = 0; i < length; ++i) {
    hash ^= data[i];
    hash *= 1099511628211ull;
  }
  return hash;
}

std::vector<unsigned char> EntryRecordHead(const JournalEntry& entry) {
  std::vector<unsigned char> head;
  head.reserve(EntryFixed + entry.Path.size());
  for (unsigned char byte : EntryMagic) head.push_back(byte);
  Put32(head, Version);
  Put64(head, EntryFixed + entry.Path.size() +
                  (entry.OriginalLength - entry.From) + 8);
  for (uint64_t value :
       {entry.Id, entry.Key.Volume, entry.Key.IdLow, entry.Key.IdHigh,
        entry.OriginalLength, entry.RepairedLength, entry.From, entry.HeadHash})
    Put64(head, value);
  for (const auto& time : entry.Times)
    for (uint64_t bits : time) Put64(head, bits);
  Put32(head, uint32_t(entry.Path.size()));
  Put32(head, (entry.KeepTimes ? KeptTimes : 0) |
                  (entry.TimesKnown ? 0 : TimesUnknown));
  for (char byte : entry.Path) head.push_back(static_cast<unsigned char>(byte));
  return head;
}

void EntryRecordEnd(uint64_t hash, unsigned char out[EntryRecordEndSize]) {
  for (int i = 0; i < 8; ++i)
    out[i] = static_cast<unsigned char>(hash >> (8 * i));
}

bool ReadJournal(JournalReader& reader, uint64_t length,
                 JournalContents& contents) {
  uint64_t offset = 0;
  while (offset < length) {
    unsigned char lead[Lead];
    if (length - offset < Lead || !reader.ReadAt(offset, lead, Lead)) {
      contents.Whole = false;
      return true;
    }
    const bool entry = std::memcmp(lead, EntryMagic, 4) == 0;
    const uint64_t size = Get64(lead + 8);
    if (entry && Get32(lead + 4) > Version) {
      contents.Later = true;
      return true;
    }
    if (!entry || Get32(lead + 4) != Version || size < Lead ||
        size > length - offset) {
      contents.Whole = false;
      return true;
    }
    const Read read = ReadEntry(reader, offset, size, contents);
    if (read == Read::NoMemory) return false;
    if (read == Read::NotWhole) {
      contents.Whole = false;
      return true;
    }
    offset += size;
  }
  return true;
}
