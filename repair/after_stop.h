// What a run stopped in the middle of a file's write (a kill, a power cut)
// may have left of it, told from what someone else made of it since.
#ifndef NELVO_REPAIR_AFTER_STOP_H_
#define NELVO_REPAIR_AFTER_STOP_H_

#include <cstddef>
#include <cstdint>

enum class FoundAfterStop {
  // Its original bytes and length: the write had not begun, or was put
  // back whole.
  AsItWas,
  // Its repaired bytes and length: the write was done.
  Repaired,
  // Neither, but each byte is one the write can have left there: the
  // original's, the repair's, or a zero the lengthening left unwritten.
  PartWritten,
  // A byte or the length no write of the repair explains: changed since.
  ChangedSince,
  // The repair could not be worked out again for want of memory.
  NoMemory,
};

// The file as found now, `found` bytes of it (its whole length), against
// the original (`original`, `originalLength` bytes) whose first changed
// byte is `from`. The writes put the repaired bytes over the original from
// its start after lengthening it, and a failed one put the original back
// over them and cut it again; after a power cut any of its blocks may be
// of either, in any mix. So a byte explains itself where it is the
// original's or the repair's at that place, or a zero past the original's
// end; and the length is one the writes set, the original's or the
// repair's, or one between them. The bytes before `from` are the same in
// both, and are taken as read.
FoundAfterStop JudgeAfterStop(const unsigned char* original,
                              size_t originalLength, size_t from,
                              const unsigned char* found, size_t foundLength);

#endif  // NELVO_REPAIR_AFTER_STOP_H_
