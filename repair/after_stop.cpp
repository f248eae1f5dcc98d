/*
 * Works the repair out again from the original bytes and compares the found file with both
 * versions, first whole and then byte by byte, so a mixture is considered only once both exact
 * matches have failed.
 */
#include "repair/after_stop.h"

#include <cstring>

#include "repair/byte_buffer.h"
#include "repair/line_ends.h"

FoundAfterStop JudgeAfterStop(const unsigned char* original,
                              size_t originalLength, size_t from,
                              const unsigned char* found, size_t foundLength) {
  ByteBuffer repaired;
  switch (RepairLineEnds(original, repaired, originalLength)) {
    case RepairResult::NoMemory:
      return FoundAfterStop::NoMemory;
    case RepairResult::Unchanged:
      // Nothing to repair: no write was ever to be made.
      return foundLength == originalLength &&
                     std::memcmp(found, original, originalLength) == 0
                 ? FoundAfterStop::AsItWas
                 : FoundAfterStop::ChangedSince;
    case RepairResult::Repaired:
      break;
  }
  const size_t repairedLength = repaired.Length();
  const unsigned char* fixed = repaired.Start;
  if (foundLength == originalLength &&
      std::memcmp(found, original, originalLength) == 0)
    return FoundAfterStop::AsItWas;
  if (foundLength == repairedLength &&
      std::memcmp(found, fixed, repairedLength) == 0)
    return FoundAfterStop::Repaired;
  // The upper bound also keeps fixed[at] in the loop below inside the repaired bytes.
  if (foundLength < originalLength || foundLength > repairedLength)
    return FoundAfterStop::ChangedSince;
  for (size_t at = from; at < foundLength; ++at) {
    const unsigned char byte = found[at];
    // With an original of 10 bytes and a repair of 12, a zero at index 10 or 11 passes, while one
    // at index 9 passes only if either version has a zero there.
    const bool explained = (at < originalLength && byte == original[at]) ||
                           byte == fixed[at] ||
                           (at >= originalLength && byte == 0);
    if (!explained) return FoundAfterStop::ChangedSince;
  }
  return FoundAfterStop::PartWritten;
}
