// A repaired file is left alone by the next run: repairing twice is
// repairing once.
#include <cstdlib>

#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes file = ShapeFile(data, size);
  RepairResult first;
  const Bytes once = RealRepair(file, &first);
  RepairResult second;
  const Bytes twice = RealRepair(once, &second);
  if (second != RepairResult::Unchanged || twice != once) std::abort();
  return 0;
}
