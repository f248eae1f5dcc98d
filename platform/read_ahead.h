// Read-ahead: the walk says what it will come to next, so that the platform
// may have the system fetch it into its cache while the walk is still busy
// with what comes before. These are hints and nothing else: whatever a
// backend does with them takes no lock, writes nothing, moves no file time
// and opens nothing but regular files, so that a run's output, the bytes
// and times it leaves and the way it meets an interrupt are the same with
// them as without. A backend may ignore them all.
//
// The walk gives them in this order: the masks once, before the first
// folder is listed; a folder's chosen files (bare names) as soon as they are
// collected, before the first of them is
// opened; a folder's subfolders (bare names) as soon as they are listed,
// before the first of them is walked, and every folder of the walk so
// named is later handed over by ReadAheadFiles, once the walk is in it;
// and the end, once the walk is over or stopped. The arrays are read during
// the call only. The state kept: what a backend was told and is fetching,
// until the end; HoldForRewrite (file_open.h) waits for a fetch of the same
// file to let it go, rather than take the fetch for another program's open.
#ifndef NELVO_PLATFORM_READ_AHEAD_H_
#define NELVO_PLATFORM_READ_AHEAD_H_

#include <cstdint>

void ReadAheadMasks(char* const* masks, int32_t count);
void ReadAheadFiles(const char* folder, char* const* names, int32_t count);
void ReadAheadFolders(const char* folder, char* const* names, int32_t count);
void ReadAheadEnd();

#endif  // NELVO_PLATFORM_READ_AHEAD_H_
