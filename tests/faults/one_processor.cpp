// Preloaded into nelvo with every fault: the process runs on one processor
// from before its first call, so nelvo (and nelvo.exe, whose Wine asks the
// same of Linux) takes one thread and does each file on the walk's own, as
// the walk comes to it. A fault's "first write" or "after so many bytes"
// then names the walk's first, and the moment a fault strikes is one place
// in the report. A case about the threads beside the walk keeps them all,
// as does one that sets NELVO_KEEP_PROCESSORS=1.
//
// nelvo grows its threads where it sees its files wait (a slow file system
// of the faults', a sleep of theirs): the run kept to one processor has its
// thread's waits shown as none (getrusage), so that it keeps to one thread.
#include <dlfcn.h>
#include <sched.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>

#include "change_after_list.h"

namespace {

bool OnOne = false;

__attribute__((constructor)) void RunOnOneProcessor() {
  const char* keep = std::getenv("NELVO_KEEP_PROCESSORS");
  if (ChangeAfterListAsked() || (keep && std::strcmp(keep, "1") == 0)) return;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      OnOne = sched_setaffinity(0, sizeof one, &one) == 0;
      return;
    }
}

}  // namespace

extern "C" int getrusage(int who, struct rusage* usage) {
  static auto real = reinterpret_cast<int (*)(int, struct rusage*)>(
      dlsym(RTLD_NEXT, "getrusage"));
  const int result = real(who, usage);
  if (result == 0 && OnOne && who == RUSAGE_THREAD) usage->ru_nvcsw = 0;
  return result;
}
