// The line-end repair: every lone CR becomes CR LF, nothing else changes.
#ifndef NELVO_REPAIR_LINE_ENDS_H_
#define NELVO_REPAIR_LINE_ENDS_H_

#include <cstddef>

#include "repair/byte_buffer.h"

// How a file's characters are laid out. A file that starts with a UTF-16 or
// UTF-32 byte-order mark is repaired unit by unit: byte by byte, its CR LF
// pairs would look like lone CRs and the text would be destroyed. Bytes after
// its last whole unit are kept as they are. Every other file is bytes.
struct TextUnits {
  size_t Width;  // 1, 2 or 4 bytes
  bool BigEndian;
};

TextUnits DetectTextUnits(const unsigned char* data, size_t length);

// Whether RepairLineEnds would change data: the look that nelvo-check takes.
bool NeedsRepair(const unsigned char* data, size_t length);

enum class RepairResult { Unchanged, Repaired, NoMemory };

// Leaves the repaired copy of data in out, sized once so that it never has to
// grow. Unchanged leaves out alone: a file with no lone CR needs no copy.
RepairResult RepairLineEnds(const unsigned char* data, ByteBuffer& out,
                            size_t length);

#endif  // NELVO_REPAIR_LINE_ENDS_H_
