// How many processors a CPU quota leaves a process: the CFS bandwidth of its
// cgroup and of every cgroup above it, in cgroup v2 (cpu.max) and in v1's
// cpu hierarchy (cpu.cfs_quota_us over cpu.cfs_period_us). Plain logic with
// no system call: the backend hands it the process's cgroups and mounts as
// the kernel words them and reads the files it asks for, and a unit table
// pins it down.
//
// A container given half a processor still has every processor in its
// affinity: threads counted from that alone take turns on the half, and
// cost more than one thread does.
#ifndef NELVO_SUPPORT_CPU_QUOTA_H_
#define NELVO_SUPPORT_CPU_QUOTA_H_

#include <cstdint>
#include <string>
#include <string_view>

// Quota microseconds of processor time in every Period; Quota 0: no quota.
struct CpuQuota {
  uint64_t Quota = 0;
  uint64_t Period = 0;
};

// cgroup v2's cpu.max: "max 100000" (no quota), "50000 100000", or a quota
// without its period, which is then the kernel's default. Anything else is
// no quota.
CpuQuota ParseCpuMax(std::string_view text);

// cgroup v1's cpu.cfs_quota_us ("-1": no quota) and cpu.cfs_period_us.
// Either malformed is no quota.
CpuQuota ParseCfsQuota(std::string_view quota, std::string_view period);

// The processors a quota gives: its time over its period, rounded up, and
// at least 1; 0 for no quota.
unsigned ProcessorsOfQuota(CpuQuota quota);

enum class CgroupHierarchy { Unified, V1Cpu };

// Where the files of the process's cgroup in `hierarchy` are: `folder`,
// under the mount `top` of that hierarchy whose root holds it. From
// `cgroups`, the text of /proc/self/cgroup, and `mounts`, that of
// /proc/self/mountinfo. False where the process is in no such cgroup, or
// no mount shows it (a cgroup above the root of the mounts in its
// namespace).
bool FindCgroupFolder(std::string_view cgroups, std::string_view mounts,
                      CgroupHierarchy hierarchy, std::string& folder,
                      std::string& top);

// Reads the file at `path` whole into `text`; false where it cannot.
using ReadCgroupFile = bool (*)(const std::string& path, std::string& text,
                                void* context);

// The processors the tightest quota gives of the process's cgroups and of
// every one above them up to the mount's top, in both hierarchies, their
// files read through `read` (context passed along): a file that cannot be
// read is no quota there. 0 where none has a quota, or memory runs short.
unsigned QuotaProcessors(std::string_view cgroups, std::string_view mounts,
                         ReadCgroupFile read, void* context);

#endif  // NELVO_SUPPORT_CPU_QUOTA_H_
