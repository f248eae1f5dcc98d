// The repair's output: a block that starts as large as asked and grows by a
// fixed step when the output outruns it.
#ifndef NELVO_REPAIR_BYTE_BUFFER_H_
#define NELVO_REPAIR_BYTE_BUFFER_H_

#include <cstddef>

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
  bool Put(unsigned char b);

  size_t Length() const { return size_t(Cur - Start); }

  size_t Capacity = 0;
  unsigned char* Start = nullptr;
  unsigned char* Cur = nullptr;
  unsigned char* End = nullptr;
};

#endif  // NELVO_REPAIR_BYTE_BUFFER_H_
