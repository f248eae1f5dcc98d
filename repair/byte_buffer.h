// The repair's output: a block that starts as large as asked and grows by a
// fixed step when the output outruns it.
#ifndef NELVO_REPAIR_BYTE_BUFFER_H_
#define NELVO_REPAIR_BYTE_BUFFER_H_

#include <cstddef>
#include <cstring>

class ByteBuffer {
 public:
  static const size_t GrowthStep = 4096;

  ByteBuffer() = default;
  ~ByteBuffer();
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Each of these is false, with no byte stored, when memory cannot be had.
  bool Reset(size_t n);
  bool Grow();
  // Put and Append are the repair's inner loop, so they are inline; only
  // outgrowing the block costs a call.
  bool Put(unsigned char b) {
    if (Cur >= End && !Grow()) return false;
    *Cur++ = b;
    return true;
  }
  bool Append(const unsigned char* from, size_t n) {
    if (n == 0) return true;
    if (size_t(End - Cur) < n && !GrowFor(n)) return false;
    std::memcpy(Cur, from, n);
    Cur += n;
    return true;
  }

  size_t Length() const { return size_t(Cur - Start); }

  size_t Capacity = 0;
  unsigned char* Start = nullptr;
  unsigned char* Cur = nullptr;
  unsigned char* End = nullptr;

 private:
  // Grows by as many steps as n more bytes need, in one new block: a step at
  // a time would copy the block once per step.
  bool GrowFor(size_t n);
  bool GrowBy(size_t steps);
};

#endif  // NELVO_REPAIR_BYTE_BUFFER_H_
