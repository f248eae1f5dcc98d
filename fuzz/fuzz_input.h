// What the repair targets share: a fuzz input shaped into file contents that
// reach the unit-wise repair as often as the byte-wise one, and the plain
// repair the real one must agree with.
#ifndef NELVO_FUZZ_FUZZ_INPUT_H_
#define NELVO_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "repair/byte_buffer.h"
#include "repair/line_ends.h"

typedef std::vector<unsigned char> Bytes;

// The first byte chooses a shape; the rest is the text. Without it, a fuzzer
// would seldom meet a byte-order mark on a length that is a whole number of
// units, and the wide paths would go almost untried.
//   bits 0-2: which mark leads the file (none, UTF-16 LE/BE, UTF-32 LE/BE)
//   bit 3:    widen each text byte into one unit of the mark's width, so that
//             CR and LF units are as common as CR and LF bytes
//   bit 4:    pad the length to a whole number of units
inline Bytes ShapeFile(const uint8_t* data, size_t size) {
  Bytes file;
  if (size == 0) return file;
  const unsigned shape = data[0];
  ++data;
  --size;
  static const unsigned char Marks[5][4] = {{0, 0, 0, 0},
                                            {0xFF, 0xFE, 0, 0},
                                            {0xFE, 0xFF, 0, 0},
                                            {0xFF, 0xFE, 0, 0},
                                            {0, 0, 0xFE, 0xFF}};
  static const size_t MarkWidth[5] = {0, 2, 2, 4, 4};
  static const bool MarkBigEndian[5] = {false, false, true, false, true};
  const unsigned mark = (shape & 7) % 5;
  const size_t width = MarkWidth[mark];
  file.insert(file.end(), Marks[mark], Marks[mark] + width);
  if ((shape & 8) && width > 0) {
    for (size_t i = 0; i < size; ++i)
      for (size_t b = 0; b < width; ++b) {
        const bool low = MarkBigEndian[mark] ? b == width - 1 : b == 0;
        file.push_back(low ? data[i] : 0);
      }
  } else {
    file.insert(file.end(), data, data + size);
  }
  if ((shape & 16) && width > 0)
    while (file.size() % width != 0) file.push_back(0);
  return file;
}

// The rule, written as plainly as it can be: find the unit width from the
// mark, then copy unit by unit, adding an LF unit after each CR unit that is
// not followed by one; bytes past the last whole unit are copied.
inline Bytes PlainRepair(const Bytes& in) {
  const size_t n = in.size();
  size_t width = 1;
  bool bigEndian = false;
  auto starts = [&](const char* mark, size_t length) {
    for (size_t i = 0; i < length; ++i)
      if (in[i] != static_cast<unsigned char>(mark[i])) return false;
    return true;
  };
  if (n >= 4 && starts("\xFF\xFE\0\0", 4)) {
    width = 4;
  } else if (n >= 4 && starts("\0\0\xFE\xFF", 4)) {
    width = 4;
    bigEndian = true;
  } else if (n >= 2 && starts("\xFF\xFE", 2)) {
    width = 2;
  } else if (n >= 2 && starts("\xFE\xFF", 2)) {
    width = 2;
    bigEndian = true;
  }
  auto unit = [&](size_t at) {
    uint32_t value = 0;
    for (size_t b = 0; b < width; ++b)
      value |= uint32_t(in[at + b]) << (8 * (bigEndian ? width - 1 - b : b));
    return value;
  };
  const size_t whole = n / width * width;
  Bytes out;
  for (size_t at = 0; at < whole; at += width) {
    out.insert(out.end(), in.begin() + at, in.begin() + at + width);
    if (unit(at) == 13 && (at + width == whole || unit(at + width) != 10))
      for (size_t b = 0; b < width; ++b)
        out.push_back((bigEndian ? b == width - 1 : b == 0) ? 10 : 0);
  }
  out.insert(out.end(), in.begin() + whole, in.end());
  return out;
}

// The real repair's result as bytes: the input itself when it reports that
// nothing changed. A failure to get memory for a fuzz-sized file is a fault.
inline Bytes RealRepair(const Bytes& in, RepairResult* result) {
  ByteBuffer out;
  *result = RepairLineEnds(in.data(), out, in.size());
  switch (*result) {
    case RepairResult::Unchanged:
      // A file with no lone CR gets no copy at all.
      if (out.Start != nullptr) std::abort();
      return in;
    case RepairResult::Repaired:
      return Bytes(out.Start, out.Cur);
    case RepairResult::NoMemory:
      break;
  }
  std::abort();
}

#endif  // NELVO_FUZZ_FUZZ_INPUT_H_
