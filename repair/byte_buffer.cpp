#include "repair/byte_buffer.h"

#include <cstdint>
#include <cstring>

#include "repair/aligned_block.h"

ByteBuffer::~ByteBuffer() {
  DeleteAlignedBlock(Start);
}

bool ByteBuffer::Reset(size_t n) {
  DeleteAlignedBlock(Start);
  Start = Cur = End = nullptr;
  Capacity = 0;
  Start = NewAlignedBlock(n == 0 ? 1 : n);
  if (!Start) return false;
  Capacity = n;
  Cur = Start;
  End = Start + n;
  return true;
}

bool ByteBuffer::Grow() {
  return GrowBy(1);
}

bool ByteBuffer::GrowFor(size_t n) {
  const size_t missing = n - size_t(End - Cur);
  return GrowBy(missing / GrowthStep + (missing % GrowthStep != 0));
}

bool ByteBuffer::GrowBy(size_t steps) {
  if (steps > (SIZE_MAX - Capacity) / GrowthStep) return false;
  const size_t used = Length();
  const size_t capacity = Capacity + steps * GrowthStep;
  unsigned char* block = NewAlignedBlock(capacity);
  if (!block) return false;
  if (Start) std::memcpy(block, Start, Capacity);
  DeleteAlignedBlock(Start);
  Start = block;
  Cur = Start + used;
  Capacity = capacity;
  End = Start + Capacity;
  return true;
}
