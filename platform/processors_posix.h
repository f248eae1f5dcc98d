// How many processors a run may use on POSIX systems, which the choice of
// its threads comes from. Included by platform/ files only.
#ifndef NELVO_PLATFORM_PROCESSORS_POSIX_H_
#define NELVO_PLATFORM_PROCESSORS_POSIX_H_

// The processors the process may run on (its affinity), not those of the
// machine: a container or a taskset given fewer has them to share, not more.
// Fewer where a CPU quota of the process's cgroup, or of one above it, gives
// fewer (support/cpu_quota.h): a container given half a processor has one.
// The affinity is read at every call, the quota once, at the first call
// that finds more than one processor in it.
unsigned ProcessorsAllowed();

#endif  // NELVO_PLATFORM_PROCESSORS_POSIX_H_
