// The one door to the operating system. The rest of nelvo speaks Win32 file
// services by their Win32 names; on Windows these are the real ones, elsewhere
// they are nelvo's own, with the behaviour the callers rely on.
#ifndef NELVO_PLATFORM_PLATFORM_H_
#define NELVO_PLATFORM_PLATFORM_H_

#include <cstdint>

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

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

// Attribute bits, with their Win32 values.
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_DEVICE 0x00000040
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400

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

struct WIN32_FIND_DATA {
  DWORD dwFileAttributes;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  char cFileName[MAX_PATH];
};

struct SECURITY_ATTRIBUTES;
struct OVERLAPPED;

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);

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

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES* lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile);
DWORD GetFileType(HANDLE hFile);
BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              DWORD* lpNumberOfBytesRead, OVERLAPPED* lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               DWORD* lpNumberOfBytesWritten, OVERLAPPED* lpOverlapped);
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove,
                     LONG* lpDistanceToMoveHigh, DWORD dwMoveMethod);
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

// Sets up the process before anything is read or written: what the
// platform would otherwise do to a run half-way through a file. From here
// on an interrupt (Ctrl-C and its kin) no longer ends the process where it
// stands; it is only noted, for the run to ask about between files.
void PreparePlatform();

bool InterruptRequested();

// Keeps reads through file from moving its last-access time where the
// platform lets it be asked per handle: a time that -t restores must not
// move again when the same file is handed over a second time.
void KeepAccessTime(HANDLE file);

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
