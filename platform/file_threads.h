// A run's files done on several threads: how many the platform would have,
// and the opens of a listed folder's files after the walk has gone on. The
// walk, the opens and their order are those of platform.h; this adds what
// lets the files of a folder be opened from other threads, later.
#ifndef NELVO_PLATFORM_FILE_THREADS_H_
#define NELVO_PLATFORM_FILE_THREADS_H_

#include <memory>

// How many threads should do a run's files at once: 1 does them on the
// walk's own thread, one after another, as the walk comes to them. From the
// processors the process may run on (its affinity: one processor gives one
// thread), or the fewer its CPU quota gives (a container's cgroup given
// half a processor: one thread), at most 6; fewer where the process's
// address space is limited (ulimit -v) to less than a few hundred MiB a
// thread, or its descriptors (FilesInHandMost).
int FileThreadsWanted();

// How many threads may do a run's files once they are found waiting for the
// disk or the network rather than for the processors (a cold cache, a
// remote volume): what each thread then adds is a read in flight, not a
// processor, so the count is no longer the processors'. At least
// FileThreadsWanted; at most 12, within the same limits of address space
// and descriptors.
int FileThreadsForWaits();

// How many files the threads may hold in hand at once, handed out and not
// yet done: each may keep its folder and itself open, within what the
// process may open beside the walk's own. FileThreadsWanted gives 1 where
// this could not keep two files in each thread's hand.
int FilesInHandMost();

// A listed folder as the opens of its files rely on it: on POSIX its open
// descriptor and its identity, on Windows the place the walk found it at.
struct ListedFolder;

// The folder listed last (FindFirstFileA and its kin), held for the opens of
// the files its listings named for as long as any holder keeps it: the
// walk takes it once a folder's files are chosen, before any of them is
// handed out. Null where nothing is listed, or memory ran short; its files
// are then opened by their paths, as they then stand.
std::shared_ptr<const ListedFolder> HoldListedFolder();

// From now on CreateFileA and OpenToInspect on this thread open a path that
// names an entry of `folder` through it, as it was listed, wherever the
// walk has gone since: the tree guard holds for it as for a file opened
// before the next folder is listed. A file that another thread of this run
// holds (another name of it) is waited for until that thread lets it go,
// rather than refused as held elsewhere. Null, as at the start of every
// thread: the opens are those of platform.h. Which file comes before which
// is the caller's to decide (MayHaveOtherNames, file_open.h).
void OpenThrough(std::shared_ptr<const ListedFolder> folder);

#endif  // NELVO_PLATFORM_FILE_THREADS_H_
