// Paths as the platform writes them: the characters that join and begin
// them, whether "/" begins an option, the current folder
// (GetCurrentDirectoryA) and a path a user named made whole (FullPath).
//
// The walk names every folder by the kind of path these give: absolute, as
// the listings' order and guard rely on (listing.h). Nothing here reads a
// folder or keeps state.
#ifndef NELVO_PLATFORM_PATHS_H_
#define NELVO_PLATFORM_PATHS_H_

#include <string>

#include "platform/win32_types.h"

#ifdef _WIN32

DWORD NelvoGetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);

#else  // POSIX

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);

#endif  // _WIN32

// What the two backends add to the Win32 names.

// The character that joins a folder and a name in every path nelvo builds.
extern const char PathSeparator;

// The characters that join or begin a path (PathSeparator among them) and
// that no entry's name holds: a mask holding one would name entries of
// another folder, so it matches none.
extern const char PathCharacters[];

// Whether "/" stands for "-" in every option, as on Windows. Where it does
// not, every absolute path begins with "/", so only "/t", "/T" and the masks
// "/m=" and "/M=" are read as options.
extern const bool SlashStartsAnyOption;

// A path a user named, as the walk names folders (the listings' order and
// guard, listing.h, hold for a folder so named as for the current folder):
// absolute (a relative one taken from the current folder), each separator
// single and none at the end but a root's; a name "." left out, and on
// Windows ".." taken back a name, as the system itself reads such a path.
// Nothing is looked up. False, with the error for GetLastError, for an
// empty path, one the system cannot read as a path, or no current folder.
bool FullPath(const char* path, std::string& full);

#endif  // NELVO_PLATFORM_PATHS_H_
