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

// The position just past the first lone CR unit in data, or null. A CR in
// data's last whole unit is lone: data is taken to end where the file does.
const unsigned char* AfterFirstLoneCr(const unsigned char* data, size_t length,
                                      TextUnits units);

enum class RepairResult { Unchanged, Repaired, NoMemory };

// Leaves the repaired copy of data in out, sized once so that it never has to
// grow. Unchanged leaves out alone: a file with no lone CR needs no copy.
RepairResult RepairLineEnds(const unsigned char* data, ByteBuffer& out,
                            size_t length);

// The same repair made a piece at a time, for a file too large for its
// whole copy to be held beside it: the file's bytes stay whole in memory,
// and each piece of the copy goes into one block, reused, and is written out
// before the next is made. The copy is the same, byte for byte.
struct RepairPieces {
  TextUnits Units;
  size_t RepairedLength;  // the whole copy's, once planned
  size_t Done;            // how many of the file's bytes earlier pieces hold
};

// Repaired when data needs the repair, with its repaired length counted;
// NoMemory when that length cannot be held in a size_t.
RepairResult PlanRepair(const unsigned char* data, size_t length,
                        RepairPieces& pieces);

// The block for the pieces of a planned copy: largest bytes, or less when
// the whole copy fits in less.
size_t PieceBlockSize(const RepairPieces& pieces, size_t largest);

// Replaces what out holds with the next piece of the copy, as long as its
// block surely holds (a block of at least 11 bytes: room for a piece of one
// unit, doubled, and the bytes past a file's last whole unit); false once
// the copy is done. out never grows.
bool RepairNextPiece(const unsigned char* data, size_t length,
                     RepairPieces& pieces, ByteBuffer& out);

#endif  // NELVO_REPAIR_LINE_ENDS_H_
