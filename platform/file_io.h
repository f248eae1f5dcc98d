// What is done through a file handle that file_open.h gave: its kind and
// length, reads and writes, a new end, its times, and the confirmation that
// the file system took the writes.
//
// They rely on nothing but the open handle, and keep no state beyond it: its
// position, and on POSIX the length it gives the file, kept since the open
// (GetFileSizeNow asks afresh).
#ifndef NELVO_PLATFORM_FILE_IO_H_
#define NELVO_PLATFORM_FILE_IO_H_

#include "platform/win32_types.h"

#ifdef _WIN32

// Lengthening a sparse or compressed file, for which the file system
// reserves nothing, first makes sure that the free space of its volume
// holds the whole new length; where it does not, it fails with
// ERROR_DISK_FULL and leaves the file as it was. The system lengthens every
// other file itself, allocating the new length where the file system does
// (NTFS); where the new length was not allocated (under Wine, on a share
// whose server lengthens a file as ftruncate does), the file is held to a
// sparse one's room, and a lengthening the space free cannot hold is undone
// and fails the same way, its length and last-write time as they were.
BOOL NelvoSetEndOfFile(HANDLE hFile);
// A time of zero means "leave it" to the system's call; it is set as the
// nearest time the system does set, 100 ns later.
BOOL NelvoSetFileTime(HANDLE hFile, const FILETIME* lpCreationTime,
                      const FILETIME* lpLastAccessTime,
                      const FILETIME* lpLastWriteTime);

#else  // POSIX

struct OVERLAPPED;

DWORD GetFileType(HANDLE hFile);
BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              DWORD* lpNumberOfBytesRead, OVERLAPPED* lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               DWORD* lpNumberOfBytesWritten, OVERLAPPED* lpOverlapped);
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove,
                     LONG* lpDistanceToMoveHigh, DWORD dwMoveMethod);
// Lengthening also makes sure that every byte up to the new end can then be
// written, over the file's old bytes too (its holes, blocks shared with a
// reflinked copy, a file system that copies on write); where that cannot
// be, it fails with ERROR_DISK_FULL and leaves the file as it was, its
// last-write time too. A cut gives back whatever the lengthening reserved.
BOOL SetEndOfFile(HANDLE hFile);
BOOL GetFileTime(HANDLE hFile, FILETIME* lpCreationTime,
                 FILETIME* lpLastAccessTime, FILETIME* lpLastWriteTime);
BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime,
                 const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime);

#endif  // _WIN32

// What the two backends add to the Win32 names.

// The length of the file that file holds open, asked of the system afresh.
// GetFileSizeEx gives the length the handle gives the file: on POSIX the
// one kept in the handle since the open, and the same on a network file
// system whose client gave the open a length that was out of date. This
// asks again, for a caller that must know that the bytes it read are the
// whole file as it now stands; false, with the error, on failure.
BOOL GetFileSizeNow(HANDLE file, LARGE_INTEGER* size);

// Whether a read through file that found the end at the length the handle
// gives has seen the file's length as it now stands, so that GetFileSizeNow
// would only say it again: where the length is the file system's own (on
// POSIX, a local one known by name: ext4, XFS, btrfs, tmpfs and a few
// more), yes; where a client may give an old one (FUSE, NFS, SMB and every
// file system not named on POSIX; any volume on Windows, which this does
// not tell apart), no.
BOOL ReadEndIsCurrent(HANDLE file);

// What lengthening the file that file holds open to `length` bytes, with
// SetEndOfFile and the writes that follow, takes of the space its volume
// has free: for a caller that lengthens other files on other threads, and
// must have each take its room after the ones before it.
enum class LengtheningRoom {
  // Nothing: the blocks the file holds take the new length.
  None,
  // The blocks, held for the file by SetEndOfFile: once it has returned,
  // no other file's writes can take them.
  Reserved,
  // Blocks the writes take as they are made (a file system that copies on
  // write, one that reserves nothing, and every lengthening on Windows,
  // where whether the volume allocates is learnt only once it has):
  // SetEndOfFile finds the space free holding them all, and another file's
  // writes may take that space until these are done.
  TakenByWrites,
};
struct RoomAsked {
  LengtheningRoom Room;
  // The bytes its volume has free now, as every user may write them; 0
  // where that cannot be told. Unset where the room is None.
  uint64_t Free;
};
RoomAsked RoomForLengthening(HANDLE file, uint64_t length);

// Makes sure that the file system has taken every write made through file
// so far, where it may take writes later than they are made: network and
// FUSE file systems (sshfs sends a write on and learns only later that the
// server refused it, and says so at the close). False, with the error of
// the write refused, while the file is still open. Costs no call where a
// write that fails says so at once.
BOOL ConfirmWrites(HANDLE file);

#endif  // NELVO_PLATFORM_FILE_IO_H_
