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
  const size_t used = Length();
  unsigned char* block =
      new (std::nothrow) unsigned char[Capacity + GrowthStep];
  if (!block) return false;
  if (Start) std::memcpy(block, Start, Capacity);
  delete[] Start;
  Start = block;
  Cur = Start + used;
  Capacity += GrowthStep;
  End = Start + Capacity;
  return true;
}

bool ByteBuffer::Put(unsigned char b) {
  if (Cur >= End && !Grow()) return false;
  *Cur++ = b;
  return true;
}
