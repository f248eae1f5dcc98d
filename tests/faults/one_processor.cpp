// Preloaded into nelvo with every fault: nelvo sees one processor, so it
// does each file on the walk's own thread, as the walk comes to it. A
// fault's "first write" or "after so many bytes" then names the walk's
// first, and the moment a fault strikes is one place in the report.
#include <dlfcn.h>
#include <sched.h>

extern "C" int sched_getaffinity(pid_t pid, size_t size, cpu_set_t* set) {
  using Real = int (*)(pid_t, size_t, cpu_set_t*);
  static const Real real =
      reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sched_getaffinity"));
  if (!real) return -1;
  const int result = real(pid, size, set);
  if (result != 0) return result;
  bool first = true;
  for (size_t cpu = 0; cpu < size * 8; ++cpu)
    if (CPU_ISSET_S(cpu, size, set)) {
      if (!first) CPU_CLR_S(cpu, size, set);
      first = false;
    }
  return result;
}
