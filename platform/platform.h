// The one door to the operating system. The rest of nelvo speaks Win32 file
// services by their Win32 names; on Windows these are the real ones, elsewhere
// they are nelvo's own, with the behaviour the callers rely on.
#ifndef NELVO_PLATFORM_PLATFORM_H_
#define NELVO_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// Newer than some toolchains' headers; the values are Win32's.
#ifndef FILE_ATTRIBUTE_RECALL_ON_OPEN
#define FILE_ATTRIBUTE_RECALL_ON_OPEN 0x00040000
#endif
#ifndef FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS
#define FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS 0x00400000
#endif

// The calls that take or give a path are nelvo's own on Windows too. The
// system's ANSI calls stop at MAX_PATH characters unless a machine-wide
// policy lifts the limit, and they normalise each path they are given: a
// name that ends in a dot or a space loses it, so "memo.txt." is looked for
// as "memo.txt" and the files of a folder "dir." are looked for in "dir".
// nelvo's versions take and give the same ANSI text, in the process's code
// page, and hand the path to the wide calls in its "\\?\" form, which the
// system takes as it stands and at any length; the names they give back
// are converted to the code page again. The macros make the Win32 names
// that the rest of nelvo writes lead to them, the way <windows.h> itself
// makes CreateFile lead to CreateFileA or CreateFileW; every other name is
// the system's. A record of a listing holds any name the system allows in
// the code page, which MAX_PATH bytes do not.
struct NelvoFindData {
  DWORD dwFileAttributes;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  // The reparse tag, where dwFileAttributes has FILE_ATTRIBUTE_REPARSE_POINT.
  DWORD dwReserved0;
  char cFileName[3 * MAX_PATH];
  // NO_ERROR, or why cFileName is not the entry's name: a name that the
  // process's code page cannot hold comes as ERROR_NO_UNICODE_TRANSLATION,
  // with the characters it lacks as the code page's default character, a
  // form to report and never to open or list by.
  DWORD NameError;
};
#define WIN32_FIND_DATA NelvoFindData
#define GetCurrentDirectoryA NelvoGetCurrentDirectoryA
#define FindFirstFileA NelvoFindFirstFileA
#define FindFirstFileExA NelvoFindFirstFileExA
#define FindNextFileA NelvoFindNextFileA
#define CreateFileA NelvoCreateFileA
#define SetEndOfFile NelvoSetEndOfFile
#define SetFileTime NelvoSetFileTime
#define GetFileAttributesA NelvoGetFileAttributesA

DWORD NelvoGetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
HANDLE NelvoFindFirstFileA(LPCSTR lpFileName, NelvoFindData* lpFindFileData);
HANDLE NelvoFindFirstFileExA(LPCSTR lpFileName, FINDEX_INFO_LEVELS fInfoLevelId,
                             LPVOID lpFindFileData, FINDEX_SEARCH_OPS fSearchOp,
                             LPVOID lpSearchFilter, DWORD dwAdditionalFlags);
BOOL NelvoFindNextFileA(HANDLE hFindFile, NelvoFindData* lpFindFileData);
// A folder below the first one listed is listed only where the listing of
// the folder it is in put it, and only if it is no link (the names that
// the system gives back may differ from the listing's in form alone, if
// they name the same folder); else the listing fails with
// ERROR_CANT_ACCESS_FILE, which the walk reports for the folder.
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
// Lengthening a sparse or compressed file, for which the file system
// reserves nothing, first makes sure that the free space of its volume
// holds the whole new length; where it does not, it fails with
// ERROR_DISK_FULL and leaves the file as it was. The system lengthens every
// other file itself, allocating the new length where the file system does
// (NTFS).
BOOL NelvoSetEndOfFile(HANDLE hFile);
// A time of zero means "leave it" to the system's call; it is set as the
// nearest time the system does set, 100 ns later.
BOOL NelvoSetFileTime(HANDLE hFile, const FILETIME* lpCreationTime,
                      const FILETIME* lpLastAccessTime,
                      const FILETIME* lpLastWriteTime);
// A reparse point that is not a link (a cloud placeholder, a deduplicated
// file) is given without FILE_ATTRIBUTE_REPARSE_POINT: it is a file, as
// the walk takes it.
DWORD NelvoGetFileAttributesA(LPCSTR lpFileName);

#else  // POSIX

typedef int BOOL;
typedef unsigned long DWORD;
typedef long LONG;
typedef void* HANDLE;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(-1))
#define INVALID_SET_FILE_POINTER (static_cast<DWORD>(-1))
#define INVALID_FILE_ATTRIBUTES (static_cast<DWORD>(-1))

// Attribute bits, with their Win32 values.
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_DEVICE 0x00000040
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_SPARSE_FILE 0x00000200
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400
#define FILE_ATTRIBUTE_COMPRESSED 0x00000800
#define FILE_ATTRIBUTE_OFFLINE 0x00001000
#define FILE_ATTRIBUTE_RECALL_ON_OPEN 0x00040000
#define FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS 0x00400000

#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
#define OPEN_EXISTING 3
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000
#define FILE_BEGIN 0
#define FILE_TYPE_UNKNOWN 0x0000
#define FILE_TYPE_DISK 0x0001

#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((static_cast<DWORD>(s) << 10) | static_cast<DWORD>(p))

// Error codes are errno values here; these are the ones nelvo sets itself.
#define NO_ERROR 0
#define ERROR_NOT_ENOUGH_MEMORY 12  // ENOMEM
#define ERROR_FILE_TOO_LARGE 27     // EFBIG
#define ERROR_DISK_FULL 28          // ENOSPC
#define ERROR_HANDLE_EOF 61         // ENODATA
#define ERROR_NOT_SUPPORTED 95      // EOPNOTSUPP
#define ERROR_WRITE_FAULT 5         // EIO

// A file time as the file system keeps it, to the nanosecond. Callers only
// save and restore it.
struct FILETIME {
  int64_t Seconds;
  int64_t Nanoseconds;
  bool Known;
};

struct LARGE_INTEGER {
  long long QuadPart;
};

// The events a console window hands a program's handler on Windows, with
// their Win32 values: no POSIX call gives them, but the decision that
// answers them (support/console_events.h) is tested in both builds.
#define CTRL_C_EVENT 0
#define CTRL_BREAK_EVENT 1
#define CTRL_CLOSE_EVENT 2
#define CTRL_LOGOFF_EVENT 5
#define CTRL_SHUTDOWN_EVENT 6

#define IO_REPARSE_TAG_MOUNT_POINT 0xA0000003UL
#define IO_REPARSE_TAG_SYMLINK 0xA000000CUL

struct WIN32_FIND_DATA {
  DWORD dwFileAttributes;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  // The reparse tag: IO_REPARSE_TAG_SYMLINK for a symbolic link.
  DWORD dwReserved0;
  char cFileName[MAX_PATH];
  // As on Windows; a name here is bytes and always the entry's own.
  DWORD NameError;
};

struct SECURITY_ATTRIBUTES;
struct OVERLAPPED;

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);

// The listings and the opens rely on the walk's order, depth first and
// pre-order, with folders named by absolute paths; the system's own calls on
// Windows need no order, but the walk is one code for both.
//
// FindFirstFileA, FindFirstFileExA: the first folder listed is the top of
// the tree, read as named, through a link too. Every later folder is read
// only as an entry of the folder it is in, as that one was when listed, and
// never through a link: this guard keeps the walk inside its tree when a
// folder on the way is renamed or swapped for a link. So a folder is listed
// after the folder it is in, with no folder outside that one listed in
// between. Out of that order a folder is refused as not found or, outside
// every folder listed before it, read as a new top with no guard. Listings
// of one folder one after another cost one read while it stays unchanged.
// A folder whose entries cannot all be read is not listed at all: the
// listing fails with the code of the read that failed, and never gives the
// entries read before it as if they were the whole folder.
HANDLE FindFirstFileA(LPCSTR lpFileName, WIN32_FIND_DATA* lpFindFileData);
// A listing that need give folders only may leave the rest out.
enum FINDEX_INFO_LEVELS { FindExInfoStandard, FindExInfoBasic };
enum FINDEX_SEARCH_OPS {
  FindExSearchNameMatch,
  FindExSearchLimitToDirectories
};
HANDLE FindFirstFileExA(LPCSTR lpFileName, FINDEX_INFO_LEVELS fInfoLevelId,
                        LPVOID lpFindFileData, FINDEX_SEARCH_OPS fSearchOp,
                        LPVOID lpSearchFilter, DWORD dwAdditionalFlags);
BOOL FindNextFileA(HANDLE hFindFile, WIN32_FIND_DATA* lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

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
DWORD GetFileType(HANDLE hFile);
// The attributes a listing of its folder would give the entry at the path,
// a link itself and not what it leads to: a symbolic link has
// FILE_ATTRIBUTE_REPARSE_POINT, with FILE_ATTRIBUTE_DIRECTORY when it leads
// to a folder, as on Windows. INVALID_FILE_ATTRIBUTES on failure.
DWORD GetFileAttributesA(LPCSTR lpFileName);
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
BOOL CloseHandle(HANDLE hObject);

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId,
                     DWORD dwLanguageId, LPSTR lpBuffer, DWORD nSize,
                     void* Arguments);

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

// Sets up the process before anything is read or written: what the
// platform would otherwise do to a run half-way through a file. From here
// on an interrupt (Ctrl-C and its kin) no longer ends the process where it
// stands; it is only noted, for the run to ask about between files.
void PreparePlatform();

bool InterruptRequested();

// The system's code for the failure of the C library call just made (the
// print that found standard output refused), as GetLastError gives it for
// the file services; NO_ERROR when the system gave none.
DWORD LastLibraryError();

// Whether standard output is a console window (Windows), which takes the
// report as text of its own rather than bytes in a code page: the report
// then goes to WriteConsoleText, one call a print, and none of it through
// the C library. False for a file, a pipe, and a POSIX terminal, which
// takes bytes as they stand. Standard output is looked at once.
bool ReportGoesToConsole();

// Writes text, length bytes in the process's code page with "\n" for a
// line end, to that console at once, whole lines to a write. NO_ERROR, or
// the system's code for the write that failed. Where there is no such
// console (POSIX), writes the bytes to standard output and flushes them.
DWORD WriteConsoleText(const char* text, size_t length);

// The command line as one string where the platform hands it to a program
// so (Windows), for nelvo to split by its own rule: the C runtime's split
// differs between runtimes. Null where the arguments come already split.
const char* WholeCommandLine();

// Whether a listing that failed with this code merely found nothing to
// list: nothing matched, or the folder is gone, closed to nelvo, or (on
// POSIX) no longer the folder that was listed. The walk passes over these
// in silence, as over an empty folder, and reports any other failure: a
// path the system could not take, a failing device, a folder that the
// Windows place check refuses.
bool ListingFoundNothing(DWORD code);

// Keeps reads through file from moving its last-access time where the
// platform lets it be asked per handle: a time that -t restores must not
// move again when the same file is handed over a second time.
void KeepAccessTime(HANDLE file);

// The length of the file that file holds open, asked of the system afresh.
// GetFileSizeEx gives the length the handle gives the file: on POSIX the
// one kept in the handle since the open, and the same on a network file
// system whose client gave the open a length that was out of date. This
// asks again, for a caller that must know that the bytes it read are the
// whole file as it now stands; false, with the error, on failure.
BOOL GetFileSizeNow(HANDLE file, LARGE_INTEGER* size);

// Makes sure that the file system has taken every write made through file
// so far, where it may take writes later than they are made: network and
// FUSE file systems (sshfs sends a write on and learns only later that the
// server refused it, and says so at the close). False, with the error of
// the write refused, while the file is still open. Costs no call where a
// write that fails says so at once.
BOOL ConfirmWrites(HANDLE file);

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

// A path a user named, as the walk names folders (the listings' order and
// guard above hold for a folder so named as for the current folder):
// absolute (a relative one taken from the current folder), each separator
// single and none at the end but a root's; a name "." left out, and on
// Windows ".." taken back a name, as the system itself reads such a path.
// Nothing is looked up. False, with the error for GetLastError, for an
// empty path, one the system cannot read as a path, or no current folder.
bool FullPath(const char* path, std::string& full);

// Ends the process, output flushed, as the noted interrupt would have.
[[noreturn]] void EndAsInterrupted();

// Read-ahead: the walk says what it will come to next, so that the platform
// may have the system fetch it into its cache while the walk is still busy
// with what comes before. These are hints and nothing else: whatever a
// backend does with them takes no lock, writes nothing, moves no file time
// and opens nothing but regular files, so that a run's output, the bytes
// and times it leaves and the way it meets an interrupt are the same with
// them as without. A backend may ignore them all.
//
// The walk gives them in this order: the masks once, before the first
// folder is listed; a folder's chosen files (bare names and the sizes the
// listing gave) as soon as they are collected, before the first of them is
// opened; a folder's subfolders (bare names) as soon as they are listed,
// before the first of them is walked, and every folder of the walk so
// named is later handed over by ReadAheadFiles, once the walk is in it;
// and the end, once the walk is over or stopped. The arrays are read during
// the call only.
void ReadAheadMasks(char* const* masks, int32_t count);
void ReadAheadFiles(const char* folder, char* const* names,
                    const int32_t* sizes, int32_t count);
void ReadAheadFolders(const char* folder, char* const* names, int32_t count);
void ReadAheadEnd();

#endif  // NELVO_PLATFORM_PLATFORM_H_
