// Preloaded into nelvo by the end-to-end cases to make a write fail half-way,
// once, the way a disk that fills up under a running write would; what the
// fault should then leave behind is the file as it was.
//
// NELVO_FAIL_WRITE_AFTER=N: writes to files (not standard output or error)
// go through until N bytes have been written, the write that crosses N
// stores only up to N, the next write fails with ENOSPC, and every later
// write goes through again, so that putting the file back can work.
#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using WriteFunction = ssize_t (*)(int, const void*, size_t);

enum class Stage { Counting, Failing, Done };

Stage CurrentStage = Stage::Counting;
size_t Written = 0;

WriteFunction RealWrite() {
  static WriteFunction real =
      reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
  return real;
}

size_t Limit() {
  static const char* text = std::getenv("NELVO_FAIL_WRITE_AFTER");
  return text ? size_t(std::strtoull(text, nullptr, 10)) : size_t(-1);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t count) {
  if (fd <= 2 || CurrentStage == Stage::Done)
    return RealWrite()(fd, data, count);
  if (CurrentStage == Stage::Failing) {
    CurrentStage = Stage::Done;
    errno = ENOSPC;
    return -1;
  }
  if (Written + count > Limit()) {
    CurrentStage = Stage::Failing;
    count = Limit() - Written;
    if (count == 0) {
      CurrentStage = Stage::Done;
      errno = ENOSPC;
      return -1;
    }
  }
  const ssize_t n = RealWrite()(fd, data, count);
  if (n > 0) Written += size_t(n);
  return n;
}
