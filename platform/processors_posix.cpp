// The processors a run may use on POSIX systems: the reads of the process's
// affinity and of its cgroups' CPU quota. Their texts' rule is support's.
#include "platform/processors_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <thread>

#include "support/cpu_quota.h"

namespace {

// /proc/self/mountinfo, the longest file read here, has a line a mount: the
// thousands of a host of many containers fit in this. A longer file counts
// as one that cannot be read, no quota.
const size_t ReadMost = size_t(4) << 20;

class Descriptor {
 public:
  explicit Descriptor(int fd) : Fd(fd) {}
  ~Descriptor() {
    if (Fd >= 0) close(Fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return Fd; }

 private:
  const int Fd;
};

// The kernel makes up such a file as it is read: its length says nothing,
// and the whole comes by reads until one gives nothing.
bool ReadWhole(const std::string& path, std::string& text, void*) {
  text.clear();
  const Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (file.Get() < 0) return false;
  char block[4096];
  for (;;) {
    const ssize_t got = read(file.Get(), block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || text.size() + size_t(got) > ReadMost) return false;
    if (got == 0) return true;
    text.append(block, size_t(got));
  }
}

unsigned InAffinity() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  return sched_getaffinity(0, sizeof allowed, &allowed) == 0
             ? unsigned(CPU_COUNT(&allowed))
             : std::thread::hardware_concurrency();
}

// 0 where no quota is found: a file that cannot be read is no quota.
unsigned InQuota() try {
  std::string cgroups, mounts;
  if (!ReadWhole("/proc/self/cgroup", cgroups, nullptr) ||
      !ReadWhole("/proc/self/mountinfo", mounts, nullptr))
    return 0;
  return QuotaProcessors(cgroups, mounts, ReadWhole, nullptr);
} catch (const std::bad_alloc&) {
  return 0;
}

}  // namespace

unsigned ProcessorsAllowed() {
  const unsigned affinity = InAffinity();
  if (affinity <= 1) return affinity;
  // A run asks before its first file, a few times, and the quota costs a
  // dozen system calls a time where the affinity costs one: a quota
  // changed during a run is the next run's.
  static const unsigned quota = InQuota();
  return quota == 0 ? affinity : std::min(affinity, quota);
}
