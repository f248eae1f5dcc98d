// The read-ahead's fetchers on Linux: threads of their own that take the
// walk's hints, nearest first, and have the system fetch those folders and
// files into its cache, with a note for each fetcher of the file it holds
// open. Included by the read-ahead's own files only.
//
// Called on the walk's thread only, but for WaitForFetchersOff, which each
// thread that does files calls: StartFetchers once, before any other
// call; then HintFiles, HintFolders and WaitForFetchersOff as the walk goes;
// StopFetchers once, when the walk is over or stopped. StartFetchers starts
// one fetcher; the fetchers start the others, up to 16, as they need them.
//
// One lock guards what the walk and the fetchers share: the hints
// (read_ahead_queue_posix.h), the cache probe's count
// (read_ahead_cache_probe_posix.h), the notes of the files held open and the
// count of fetchers. What it all lives in is made at the first call and
// never destroyed: a fetcher may still be in a system call when the process
// ends, and must not outlive what it uses.
#ifndef NELVO_PLATFORM_READ_AHEAD_FETCHERS_POSIX_H_
#define NELVO_PLATFORM_READ_AHEAD_FETCHERS_POSIX_H_

#include <sys/types.h>

#include <cstdint>

// `masks` are the walk's; a fetcher fetches of a folder it takes up the
// files that match them, once for every mask each matches.
void StartFetchers(char* const* masks, int32_t count);

// The walk is in `folder` and opens these files one after another next:
// all but the first are hinted, unless a fetcher has taken the folder up
// and fetches them itself. Of a warm tree only a sample of the hints is
// followed up (read_ahead_cache_probe_posix.h), of folders as of files.
void HintFiles(const char* folder, char* const* names, int32_t count);

// The walk goes into these subfolders of `folder` next, in this order.
void HintFolders(const char* folder, char* const* names, int32_t count);

// Lets go of every hint and stops every fetcher at its next look.
void StopFetchers();

// Waits until no fetcher holds the file (device, inode) open, and keeps
// every fetcher off it until the same thread's next call.
void WaitForFetchersOff(dev_t device, ino_t inode);

#endif  // NELVO_PLATFORM_READ_AHEAD_FETCHERS_POSIX_H_
