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

// WARNING: the byte scan is the hot path of a whole run; memchr lets the C
// library skip the long stretches between CRs a word or more at a time.
const unsigned char* FindCr(const unsigned char* p, const unsigned char* end) {
  // An empty file may come as no block at all, and memchr wants one even
  // for zero bytes.
  if (p == end) return nullptr;
  return static_cast<const unsigned char*>(std::memchr(p, CR, size_t(end - p)));
}

// Calls onLoneCr with the position just past each lone CR, in order, for as
// long as it returns true.
template <typename OnLoneCr>
void ForEachLoneCr(const unsigned char* data, size_t length, TextUnits units,
                   OnLoneCr onLoneCr) {
  const unsigned char* end = data + length;
  if (units.Width == 1) {
    for (const unsigned char* cr = FindCr(data, end); cr;
         cr = FindCr(cr + 1, end)) {
      if ((cr + 1 == end || cr[1] != LF) && !onLoneCr(cr + 1)) return;
    }
    return;
  }
  // Bytes past the last whole unit (a file cut short) are only copied.
  const unsigned char* wholeEnd = data + length / units.Width * units.Width;
  for (const unsigned char* p = data; p < wholeEnd; p += units.Width)
    if (IsLoneCrAt(p, wholeEnd, units) && !onLoneCr(p + units.Width)) return;
}

// The position just past the first lone CR, or none.
const unsigned char* AfterFirstLoneCr(const unsigned char* data, size_t length,
                                      TextUnits units) {
  const unsigned char* after = nullptr;
  ForEachLoneCr(data, length, units, [&after](const unsigned char* afterCr) {
    after = afterCr;
    return false;
  });
  return after;
}

size_t CountLoneCrs(const unsigned char* data, size_t length, TextUnits units) {
  size_t count = 0;
  ForEachLoneCr(data, length, units, [&count](const unsigned char*) {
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

  unsigned char lf[4];
  EncodeUnit(LF, units, lf);
  // The block holds at least the repaired bytes, so no append below ever
  // grows it.
  auto putLf = [&] {
    return units.Width == 1 ? out.Put(LF) : out.Append(lf, units.Width);
  };
  bool stored = out.Append(data, size_t(first - data)) && putLf();
  const unsigned char* run = first;
  ForEachLoneCr(first, rest, units, [&](const unsigned char* afterCr) {
    stored &= out.Append(run, size_t(afterCr - run));
    stored &= putLf();
    run = afterCr;
    return true;
  });
  stored &= out.Append(run, size_t(end - run));
  if (!stored) return RepairResult::NoMemory;
  return RepairResult::Repaired;
}
