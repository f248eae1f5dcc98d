#include "repair/byte_buffer.h"

#include <cstring>
#include <new>

ByteBuffer::~ByteBuffer() {
  delete[] Start;
}

bool ByteBuffer::Reset(size_t n) {
  delete[] Start;
  Start = Cur = End = nullptr;
  Capacity = 0;
  Start = new (std::nothrow) unsigned char[n == 0 ? 1 : n];
  if (!Start) return false;
  Capacity = n;
  Cur = Start;
  End = Start + n;
  return true;
}

bool ByteBuffer::Grow() {
  return GrowBy(GrowthStep);
}

bool ByteBuffer::GrowBy(size_t extra) {
  const size_t used = Length();
  unsigned char* block = new (std::nothrow) unsigned char[Capacity + extra];
  if (!block) return false;
  if (Start) std::memcpy(block, Start, Capacity);
  delete[] Start;
  Start = block;
  Cur = Start + used;
  Capacity += extra;
  End = Start + Capacity;
  return true;
}

bool ByteBuffer::Put(unsigned char b) {
  if (Cur >= End && !Grow()) return false;
  *Cur++ = b;
  return true;
}

bool ByteBuffer::Append(const unsigned char* bytes, size_t n) {
  const size_t room = size_t(End - Cur);
  if (room < n) {
    // Whole steps, in one growth: a long run is copied once, not per step.
    const size_t steps = (n - room + GrowthStep - 1) / GrowthStep;
    if (!GrowBy(steps * GrowthStep)) return false;
  }
  if (n > 0) std::memcpy(Cur, bytes, n);
  Cur += n;
  return true;
}
