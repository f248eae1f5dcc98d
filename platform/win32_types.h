// The door to the operating system, and what every other header of platform/
// stands on. The rest of nelvo speaks Win32 file services by their Win32
// names; on Windows these are the real ones, elsewhere they are nelvo's own,
// with the behaviour the callers rely on. This header gives the types, the
// constants and the error codes those names take and give: <windows.h> on
// Windows, on POSIX the same names with Win32's values. It declares no call
// and keeps no state; each concern's calls are declared in a header of its
// own: listing.h, file_open.h, file_io.h, last_error.h, paths.h, process.h,
// console.h, list_ahead.h and file_threads.h.
#ifndef NELVO_PLATFORM_WIN32_TYPES_H_
#define NELVO_PLATFORM_WIN32_TYPES_H_

#include <cstdint>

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
// the system's. They are all made here, beside <windows.h>, and not in the
// headers that declare nelvo's versions: a file that reaches one of these
// names through any of nelvo's headers then never reaches the system's own
// call by it, and fails to build unless it includes the header that
// declares nelvo's (listing.h, file_open.h, file_io.h, paths.h).
#define WIN32_FIND_DATA NelvoFindData
#define GetCurrentDirectoryA NelvoGetCurrentDirectoryA
#define FindFirstFileA NelvoFindFirstFileA
#define FindFirstFileExA NelvoFindFirstFileExA
#define FindNextFileA NelvoFindNextFileA
#define CreateFileA NelvoCreateFileA
#define SetEndOfFile NelvoSetEndOfFile
#define SetFileTime NelvoSetFileTime
#define GetFileAttributesA NelvoGetFileAttributesA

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
#define ERROR_FILE_EXISTS 17        // EEXIST
#define ERROR_LOCK_VIOLATION 11     // EWOULDBLOCK
#define ERROR_ACCESS_DENIED 13      // EACCES
#define ERROR_FILE_NOT_FOUND 2      // ENOENT
#define ERROR_PATH_NOT_FOUND 20     // ENOTDIR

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

#endif  // _WIN32

#endif  // NELVO_PLATFORM_WIN32_TYPES_H_
