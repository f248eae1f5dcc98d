// Opening a file, holding it against other programs, and closing it:
// CreateFileA for the repair, OpenToInspect for a look, HoldForRewrite before
// the writes, KeepAccessTime, CloseHandle. What is done through the open
// handle is in file_io.h.
//
// The opens rely on the listings (listing.h): a file of the folder last
// listed is reached through what that listing kept, so that the tree guard
// holds for it too (CreateFileA below). They keep no state of their own
// between calls: a handle holds its file, as said below, until CloseHandle.
#ifndef NELVO_PLATFORM_FILE_OPEN_H_
#define NELVO_PLATFORM_FILE_OPEN_H_

#include "platform/win32_types.h"

#ifdef _WIN32

// A file of a folder just listed is opened only if it is still the entry
// that listing named, in that folder, at the place the walk found it (not
// reached through a junction or link put on its path since, and not a link
// itself); else the open fails with ERROR_CANT_ACCESS_FILE. An open that
// another program's hold refuses (a sharing or lock violation) is tried
// again for about two seconds, or until an interrupt, before it fails.
HANDLE NelvoCreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess,
                        DWORD dwShareMode,
                        LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                        DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                        HANDLE hTemplateFile);

#else  // POSIX

struct SECURITY_ATTRIBUTES;

// CreateFileA: a path that names an entry of the folder last listed is
// opened through that listing's folder, not by walking the path again, so
// the guard holds for it. A folder's files are opened after its listings and
// before the next folder is listed; a file opened later is reached by its
// path, as it now stands, unless the folder is held for it
// (platform/file_threads.h). With share mode 0 the file is held alone in two
// steps. From the open to the close it is held against the programs that
// flock, other runs of nelvo among them: the open fails with the flock
// refusal's code while one of them holds the file. Against every other
// program it is held only from HoldForRewrite to the close: that is where
// a write lease is asked for, as the writes are about to begin, so that a
// file that is only read costs no lease. Until then a program that does not
// lock may open the file and write to it, and a caller that writes checks,
// once the file is held, that it is still what was read.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES* lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile);
BOOL CloseHandle(HANDLE hObject);

#endif  // _WIN32

// What the two backends add to the Win32 names.

// Keeps reads through file from moving its last-access time where the
// platform lets it be asked per handle: a time that -t restores must not
// move again when the same file is handed over a second time.
void KeepAccessTime(HANDLE file);

// Holds the file that file holds open (CreateFileA, share mode 0) against
// every other opener from now to the close, for the writes about to be
// made. On Windows the open already holds it so, and this does nothing. On
// Linux it asks for a write lease: granted only while the file has no other
// open, after which every other open waits until the close (SIGIO tells of
// one waiting: the caller finishes the file and closes it, as it does
// anyway). False, with the flock refusal's code, while another program has
// the file open: the file is then not to be written. Where the system
// grants no lease for another reason (a file of another user without
// CAP_LEASE, a file system without leases), true, and the file stays held
// against the programs that flock only. A program without a lock may have
// written to the file before the hold: the caller confirms, once it is
// held, that the file is what was read.
BOOL HoldForRewrite(HANDLE file);

// Whether the file that file holds open may have names other than the one
// it was opened by, under which the walk may hand it out again: more than
// one link, or a file system that cannot say how many it has (on POSIX,
// FUSE and SMB, whose clients show every name as a file of one link; on
// Windows, a share). Under Wine a FUSE file system is a local volume like
// any other, and its names of one file are files of their own.
// Held under one name, such a file would be met before an earlier name of
// it; a caller doing files side by side lets it go and opens it again once
// every file before it is done.
BOOL MayHaveOtherNames(HANDLE file);

// Opens the file at path for reading only, for a look that leaves no trace:
// the same files as CreateFileA opens for the repair, by the same checks,
// but with no lock and every other opener let in. Reads through the handle
// leave the file's last-access time as it was wherever the system lets a
// reader ask for that (on Linux the file's owner and root, on Windows a
// reader that may write its attributes); anyone else reads it as any
// reader does, and the file system moves its time as for any read.
// INVALID_HANDLE_VALUE, with the error for GetLastError, on failure; the
// handle is closed with CloseHandle.
HANDLE OpenToInspect(LPCSTR path);

#endif  // NELVO_PLATFORM_FILE_OPEN_H_
