// The process around a run: its set-up before the first file, the command
// line as the platform hands it over, and the interrupts (Ctrl-C and its
// kin) that the run asks about between files.
//
// PreparePlatform comes before anything is read or written; the command
// line may be taken before it. InterruptRequested and EndAsInterrupted rely
// on it. The state kept: whether an interrupt has been noted, from
// PreparePlatform on; the note is never cleared.
#ifndef NELVO_PLATFORM_PROCESS_H_
#define NELVO_PLATFORM_PROCESS_H_

#include <cstdint>

// Sets up the process before anything is read or written: what the
// platform would otherwise do to a run half-way through a file. From here
// on an interrupt (Ctrl-C and its kin) no longer ends the process where it
// stands; it is only noted, for the run to ask about between files.
void PreparePlatform();

bool InterruptRequested();

// The command line as one string where the platform hands it to a program
// so (Windows), for nelvo to split by its own rule: the C runtime's split
// differs between runtimes. Null where the arguments come already split.
const char* WholeCommandLine();

// How many times so far the calling thread has waited for something other
// than a processor (a read from the disk or the network, a lock): its
// voluntary context switches. Two readings around a file's repair tell
// whether that file waited for the disk. Where the system keeps no such
// count (Windows), always 0.
uint64_t WaitsOfThisThread();

// Ends the process, output flushed, as the noted interrupt would have.
[[noreturn]] void EndAsInterrupted();

#endif  // NELVO_PLATFORM_PROCESS_H_
