#include "repair/line_ends.h"

#include <cstdint>
#include <cstring>

namespace {

const unsigned char CR = 13;
const unsigned char LF = 10;

uint32_t UnitAt(const unsigned char* p, TextUnits units) {
  uint32_t value = 0;
  for (size_t i = 0; i < units.Width; ++i) {
    const size_t byte = units.BigEndian ? i : units.Width - 1 - i;
    value = (value << 8) | p[byte];
  }
  return value;
}

void EncodeUnit(uint32_t value, TextUnits units, unsigned char* to) {
  for (size_t i = 0; i < units.Width; ++i) {
    const size_t byte = units.BigEndian ? units.Width - 1 - i : i;
    to[byte] = static_cast<unsigned char>(value >> (8 * i));
  }
}

bool IsLoneCrAt(const unsigned char* p, const unsigned char* end,
                TextUnits units) {
  if (UnitAt(p, units) != CR) return false;
  p += units.Width;
  return p == end || UnitAt(p, units) != LF;
}

// WARNING: the byte scan is the hot path of a whole run; please benchmark.
// It looks at eight bytes at a time, so that a file of nothing but CRs costs
// little more per byte than one with none: a call for each CR (memchr's
// way) spent most of such a file's time in the calls.
typedef uint64_t Word;
const size_t WordBytes = sizeof(Word);
const Word LowBits = 0x7F7F7F7F7F7F7F7Full;
const Word Crs = 0x0D0D0D0D0D0D0D0Dull;
const Word Lfs = 0x0A0A0A0A0A0A0A0Aull;

// memcpy, not a cast: the bytes lie at any alignment, and they are not Words.
Word LoadWord(const unsigned char* p) {
  Word w;
  std::memcpy(&w, p, WordBytes);
  return w;
}

// The top bit of each byte that is zero, and no other bit. No carry crosses
// from one byte into the next, so byte k of the mask, as stored, speaks for
// byte k of the word whatever the machine's byte order.
Word ZeroBytes(Word w) {
  return ~(((w & LowBits) + LowBits) | w | LowBits);
}

// The top bit of each byte of the word at p that is a CR not followed by an
// LF. The byte after the word is read too: it must be the data's own.
Word LoneCrsIn(const unsigned char* p) {
  return ZeroBytes(LoadWord(p) ^ Crs) & ~ZeroBytes(LoadWord(p + 1) ^ Lfs);
}

bool IsLoneCrByte(const unsigned char* p, const unsigned char* end) {
  return *p == CR && (p + 1 == end || p[1] != LF);
}

size_t FlagsSet(Word mask) {
  // One bit a byte, at its top: the multiply adds the eight bytes into the
  // top one, which holds at most 8.
  return size_t(((mask >> 7) * 0x0101010101010101ull) >> 56);
}

// Every word loop below stops while a byte after the word is still the
// data's own; the last one to eight bytes go through the byte loop, where
// the end of the data is the end of the file.
bool WordFits(const unsigned char* p, const unsigned char* end) {
  return size_t(end - p) > WordBytes;
}

// The first lone CR in [p, end), end being the file's end; end if none.
// This is the look every file gets, and most have a CR LF every line or so:
// memchr skips the stretch up to each CR faster than words do, and from a
// CR on words go on for as long as each holds a CR, so that a run of CRs
// costs one call, not one a CR.
const unsigned char* FindLoneCrByte(const unsigned char* p,
                                    const unsigned char* end) {
  while (WordFits(p, end)) {
    p = static_cast<const unsigned char*>(std::memchr(p, CR, size_t(end - p)));
    if (!p) return end;
    for (; WordFits(p, end); p += WordBytes) {
      const Word crs = ZeroBytes(LoadWord(p) ^ Crs);
      if (crs == 0) break;
      const Word mask = crs & ~ZeroBytes(LoadWord(p + 1) ^ Lfs);
      if (mask == 0) continue;
      unsigned char flags[WordBytes];
      std::memcpy(flags, &mask, WordBytes);
      size_t k = 0;
      while (!(flags[k] & 0x80)) ++k;
      return p + k;
    }
  }
  for (; p < end; ++p)
    if (IsLoneCrByte(p, end)) return p;
  return end;
}

size_t CountLoneCrBytes(const unsigned char* p, const unsigned char* end) {
  size_t count = 0;
  for (; WordFits(p, end); p += WordBytes) count += FlagsSet(LoneCrsIn(p));
  for (; p < end; ++p) count += IsLoneCrByte(p, end);
  return count;
}

// Copies [p, to), a piece of a file that ends at end, to out with an LF
// after each lone CR, and returns the end of the copy; out has room for all
// of it. A CR at the piece's end is told by the byte after it, in the file.
unsigned char* CopyRepairedBytes(const unsigned char* p,
                                 const unsigned char* to,
                                 const unsigned char* end, unsigned char* out) {
  for (; WordFits(p, to); p += WordBytes) {
    const Word mask = LoneCrsIn(p);
    if (mask == 0) {
      std::memcpy(out, p, WordBytes);
      out += WordBytes;
      continue;
    }
    if (mask == ~LowBits) {
      // Every byte a lone CR: a run of them is the case to be fast in.
      for (size_t k = 0; k < WordBytes; ++k) {
        out[2 * k] = p[k];
        out[2 * k + 1] = LF;
      }
      out += 2 * WordBytes;
      continue;
    }
    unsigned char flags[WordBytes];
    std::memcpy(flags, &mask, WordBytes);
    // An LF goes after every byte and stays only after a lone CR: the next
    // byte overwrites it otherwise. A byte of the piece still follows this
    // word, so the copy goes on past each LF's place, inside the block.
    for (size_t k = 0; k < WordBytes; ++k) {
      out[0] = p[k];
      out[1] = LF;
      out += 1 + (flags[k] >> 7);
    }
  }
  for (; p < to; ++p) {
    *out++ = *p;
    if (IsLoneCrByte(p, end)) *out++ = LF;
  }
  return out;
}

// Calls onLoneCr with the position just past each lone CR unit, in order,
// for as long as it returns true. Bytes past the last whole unit (a file cut
// short) are only copied.
template <typename OnLoneCr>
void ForEachLoneCrUnit(const unsigned char* data, size_t length,
                       TextUnits units, OnLoneCr onLoneCr) {
  const unsigned char* wholeEnd = data + length / units.Width * units.Width;
  for (const unsigned char* p = data; p < wholeEnd; p += units.Width)
    if (IsLoneCrAt(p, wholeEnd, units) && !onLoneCr(p + units.Width)) return;
}

size_t CountLoneCrs(const unsigned char* data, size_t length, TextUnits units) {
  if (units.Width == 1) return CountLoneCrBytes(data, data + length);
  size_t count = 0;
  ForEachLoneCrUnit(data, length, units, [&count](const unsigned char*) {
    ++count;
    return true;
  });
  return count;
}

// Up to this length a repair's block is sized by the most that the units
// after the first lone CR could add, each of them a lone CR: a second look
// through them to count would cost more than the spare bytes. A larger file
// is counted, since its copy must not take much more than it needs.
const size_t SizedByTheMost = 64 << 10;

}  // namespace

const unsigned char* AfterFirstLoneCr(const unsigned char* data, size_t length,
                                      TextUnits units) {
  if (units.Width == 1) {
    const unsigned char* end = data + length;
    const unsigned char* cr = FindLoneCrByte(data, end);
    return cr == end ? nullptr : cr + 1;
  }
  const unsigned char* after = nullptr;
  ForEachLoneCrUnit(data, length, units, [&after](const unsigned char* p) {
    after = p;
    return false;
  });
  return after;
}

TextUnits DetectTextUnits(const unsigned char* data, size_t length) {
  const TextUnits bytes = {1, false};
  // The mark alone decides, not the length: a length that depended on it
  // would let one run's repair turn a byte file into a UTF-16 one, which the
  // next run would change again, and would repair a UTF-16 file cut short by
  // one byte byte by byte, breaking every CR LF unit pair in it.
  if (length >= 4) {
    if (std::memcmp(data, "\xFF\xFE\0\0", 4) == 0) return {4, false};
    if (std::memcmp(data, "\0\0\xFE\xFF", 4) == 0) return {4, true};
  }
  if (length >= 2) {
    if (data[0] == 0xFF && data[1] == 0xFE) return {2, false};
    if (data[0] == 0xFE && data[1] == 0xFF) return {2, true};
  }
  return bytes;
}

bool NeedsRepair(const unsigned char* data, size_t length) {
  return AfterFirstLoneCr(data, length, DetectTextUnits(data, length)) !=
         nullptr;
}

RepairResult RepairLineEnds(const unsigned char* data, ByteBuffer& out,
                            size_t length) {
  const TextUnits units = DetectTextUnits(data, length);
  // The bytes up to the first lone CR are looked through once, for a file
  // that needs the repair as for one that does not.
  const unsigned char* first = AfterFirstLoneCr(data, length, units);
  if (!first) return RepairResult::Unchanged;
  const unsigned char* end = data + length;
  const size_t rest = size_t(end - first);
  size_t loneCrs;
  if (length <= SizedByTheMost) {
    loneCrs = 1 + rest / units.Width;
  } else {
    loneCrs = 1 + CountLoneCrs(first, rest, units);
    if (loneCrs > (SIZE_MAX - length) / units.Width)
      return RepairResult::NoMemory;
  }
  if (!out.Reset(length + loneCrs * units.Width)) return RepairResult::NoMemory;

  if (units.Width == 1) {
    // The copy writes through a bare pointer: the block was just sized to
    // hold at least the repaired bytes, and no append grows it.
    if (!out.Append(data, size_t(first - data)) || !out.Put(LF))
      return RepairResult::NoMemory;
    out.Cur = CopyRepairedBytes(first, end, end, out.Cur);
    return RepairResult::Repaired;
  }

  unsigned char lf[4];
  EncodeUnit(LF, units, lf);
  // The block holds at least the repaired units, so no append below ever
  // grows it.
  bool stored =
      out.Append(data, size_t(first - data)) && out.Append(lf, units.Width);
  const unsigned char* run = first;
  ForEachLoneCrUnit(first, rest, units, [&](const unsigned char* afterCr) {
    stored &= out.Append(run, size_t(afterCr - run));
    stored &= out.Append(lf, units.Width);
    run = afterCr;
    return true;
  });
  stored &= out.Append(run, size_t(end - run));
  if (!stored) return RepairResult::NoMemory;
  return RepairResult::Repaired;
}

RepairResult PlanRepair(const unsigned char* data, size_t length,
                        RepairPieces& pieces) {
  pieces.Units = DetectTextUnits(data, length);
  pieces.Done = 0;
  const unsigned char* first = AfterFirstLoneCr(data, length, pieces.Units);
  if (!first) return RepairResult::Unchanged;
  const size_t width = pieces.Units.Width;
  const size_t loneCrs =
      1 + CountLoneCrs(first, size_t(data + length - first), pieces.Units);
  if (loneCrs > (SIZE_MAX - length) / width) return RepairResult::NoMemory;
  pieces.RepairedLength = length + loneCrs * width;
  return RepairResult::Repaired;
}

namespace {

// The bytes past a file's last whole unit, fewer than four, come with the
// last piece: room is kept for them beside the doubled units.
const size_t PastLastUnit = 3;

}  // namespace

size_t PieceBlockSize(const RepairPieces& pieces, size_t largest) {
  return pieces.RepairedLength < largest ? pieces.RepairedLength + PastLastUnit
                                         : largest;
}

bool RepairNextPiece(const unsigned char* data, size_t length,
                     RepairPieces& pieces, ByteBuffer& out) {
  if (pieces.Done == length) return false;
  const size_t width = pieces.Units.Width;
  const unsigned char* end = data + length;
  const unsigned char* wholeEnd = data + length / width * width;
  // Each unit repaired can double.
  const size_t most = (out.Capacity - PastLastUnit) / 2 / width * width;
  const unsigned char* from = data + pieces.Done;
  const unsigned char* to =
      size_t(wholeEnd - from) <= most ? wholeEnd : from + most;
  out.Cur = out.Start;
  if (width == 1) {
    out.Cur = CopyRepairedBytes(from, to, end, out.Cur);
  } else {
    unsigned char lf[4];
    EncodeUnit(LF, pieces.Units, lf);
    for (const unsigned char* p = from; p < to; p += width) {
      out.Append(p, width);
      if (IsLoneCrAt(p, wholeEnd, pieces.Units)) out.Append(lf, width);
    }
  }
  if (to == wholeEnd) {
    out.Append(wholeEnd, size_t(end - wholeEnd));
    to = end;
  }
  pieces.Done = size_t(to - data);
  return true;
}
