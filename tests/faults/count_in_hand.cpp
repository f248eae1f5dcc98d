// Preloaded into nelvo by the end-to-end cases to see how much it holds in
// hand at once, on all its threads together.
//
// NELVO_COUNT_IN_HAND=LOG: each regular file opened for reading and writing
// (the repair's open) counts, from the open to its close, with its length
// as the open found it. Each time the files open so far hold more bytes
// together than ever before, a line is appended to LOG:
//     BYTES FILES
// so that the last line is the most the run held at once.
//
// NELVO_IN_HAND_PAUSE_MS=N: such a file of 1 MiB or more is closed N
// milliseconds late, so that files let in beside it are surely beside it.
#include "count_in_hand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

const char* Log() {
  static const char* log = std::getenv("NELVO_COUNT_IN_HAND");
  return log;
}

int PauseMs() {
  static const int pause = [] {
    const char* text = std::getenv("NELVO_IN_HAND_PAUSE_MS");
    return text ? std::atoi(text) : 0;
  }();
  return pause;
}

struct InHand {
  std::mutex Lock;
  std::unordered_map<int, uint64_t> Files;  // descriptor, length
  uint64_t Bytes = 0;
  uint64_t Most = 0;
};

// Never destroyed: a thread may still close a file as the process ends.
InHand& Counted() {
  static InHand* counted = new InHand;
  return *counted;
}

void Append(uint64_t bytes, size_t files) {
  char line[64];
  const int length =
      std::snprintf(line, sizeof line, "%llu %zu\n",
                    static_cast<unsigned long long>(bytes), files);
  const int fd = int(syscall(SYS_openat, AT_FDCWD, Log(),
                             O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (fd < 0) std::abort();
  if (write(fd, line, size_t(length)) != length) std::abort();
  syscall(SYS_close, fd);
}

// The length of the file fd names, or -1 when it is no file kept count of.
int64_t Counts(int fd) {
  InHand& counted = Counted();
  std::lock_guard<std::mutex> hold(counted.Lock);
  const auto found = counted.Files.find(fd);
  return found == counted.Files.end() ? -1 : int64_t(found->second);
}

}  // namespace

void CountOpen(int flags, int fd) {
  if (!Log() || fd < 0 || (flags & O_ACCMODE) != O_RDWR) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  InHand& counted = Counted();
  std::lock_guard<std::mutex> hold(counted.Lock);
  counted.Files[fd] = uint64_t(st.st_size);
  counted.Bytes += uint64_t(st.st_size);
  if (counted.Bytes <= counted.Most) return;
  counted.Most = counted.Bytes;
  Append(counted.Bytes, counted.Files.size());
}

// Straight to the kernel, as the library's opens go (kernel_calls.h): a
// close passed on through the C library would reach a sanitizer with the
// caller's frames behind this library's.
extern "C" int close(int fd) {
  if (Log()) {
    const int64_t length = Counts(fd);
    if (length >= (1 << 20) && PauseMs() > 0)
      usleep(useconds_t(PauseMs()) * 1000);
    if (length >= 0) {
      InHand& counted = Counted();
      std::lock_guard<std::mutex> hold(counted.Lock);
      counted.Files.erase(fd);
      counted.Bytes -= uint64_t(length);
    }
  }
  return int(syscall(SYS_close, fd));
}
