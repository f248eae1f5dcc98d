// The line-end repair against the plain rule: the same bytes in, the same
// bytes out, for byte files and for UTF-16 and UTF-32 files alike.
#include <cstdlib>

#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes file = ShapeFile(data, size);
  RepairResult result;
  const Bytes real = RealRepair(file, &result);
  const Bytes plain = PlainRepair(file);
  if (real != plain) std::abort();
  // "Repaired" is claimed exactly when a byte changed.
  if ((result == RepairResult::Repaired) != (plain != file)) std::abort();
  // nelvo-check's look names exactly the files the repair changes.
  if (NeedsRepair(file.data(), file.size()) != (plain != file)) std::abort();
  return 0;
}
