// The listings of a folder's entries, by the Win32 names: FindFirstFileA,
// FindFirstFileExA, FindNextFileA, FindClose; GetFileAttributesA, one
// entry's attributes as a listing gives them; and what a failed listing
// means to the walk.
//
// The listings rely on the walk's order, depth first and pre-order, with
// folders named by absolute paths (FullPath, paths.h, names a folder so);
// the system's own calls on Windows need no order, but the walk is one code
// for both. The state they keep between calls: the folders the walk is in,
// as each was when listed (the guard below), and on POSIX the read of the
// folder last listed, which serves the next listing of it and the opens of
// its files (file_open.h); platform_state.h names all of it, with the call
// that forgets it. A folder named by a relative path is listed as named,
// with no guard, and kept for nothing. A folder's files are opened after
// its listings and before the next folder is listed.
#ifndef NELVO_PLATFORM_LISTING_H_
#define NELVO_PLATFORM_LISTING_H_

#include "platform/win32_types.h"

#ifdef _WIN32

// A record of a listing holds any name the system allows in the code page,
// which MAX_PATH bytes do not.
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
  // Never set: Windows lists every entry's size and attributes anyway.
  bool LookUpLater;
};

// A folder below the first one listed is listed only where the listing of
// the folder it is in put it, and only if it is no link (the names that
// the system gives back may differ from the listing's in form alone, if
// they name the same folder); else the listing fails with
// ERROR_CANT_ACCESS_FILE, which the walk reports for the folder.
HANDLE NelvoFindFirstFileA(LPCSTR lpFileName, NelvoFindData* lpFindFileData);
HANDLE NelvoFindFirstFileExA(LPCSTR lpFileName, FINDEX_INFO_LEVELS fInfoLevelId,
                             LPVOID lpFindFileData, FINDEX_SEARCH_OPS fSearchOp,
                             LPVOID lpSearchFilter, DWORD dwAdditionalFlags);
BOOL NelvoFindNextFileA(HANDLE hFindFile, NelvoFindData* lpFindFileData);
// A reparse point that is not a link (a cloud placeholder, a deduplicated
// file) is given without FILE_ATTRIBUTE_REPARSE_POINT: it is a file, as
// the walk takes it.
DWORD NelvoGetFileAttributesA(LPCSTR lpFileName);

#else  // POSIX

struct WIN32_FIND_DATA {
  DWORD dwFileAttributes;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  // The reparse tag: IO_REPARSE_TAG_SYMLINK for a symbolic link.
  DWORD dwReserved0;
  char cFileName[MAX_PATH];
  // As on Windows; a name here is bytes and always the entry's own.
  DWORD NameError;
  // A listing asked for FIND_FIRST_EX_LOOK_UP_LATER left this entry's look-up
  // for later (LookUpListedEntry): it is a regular file, as the folder's
  // read says, and its size and write permission are not given.
  bool LookUpLater;
};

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

// The attributes a listing of its folder would give the entry at the path,
// a link itself and not what it leads to: a symbolic link has
// FILE_ATTRIBUTE_REPARSE_POINT, with FILE_ATTRIBUTE_DIRECTORY when it leads
// to a folder, as on Windows. INVALID_FILE_ATTRIBUTES on failure.
DWORD GetFileAttributesA(LPCSTR lpFileName);

#endif  // _WIN32

// nelvo's own flag for FindFirstFileExA: where the system lists names and
// types alone (POSIX), a regular file's size and attributes cost a look-up
// of their own, which may be left to whichever thread is to open the file
// (LookUpLater in the record). Windows lists them with the names, and
// leaves nothing for later.
const DWORD FIND_FIRST_EX_LOOK_UP_LATER = 0x40000000;

// The record a listing of its folder gives the entry at path now, with
// nothing left for later: for an entry whose look-up its listing left
// (LookUpLater). On POSIX it is looked up through the folder this thread
// opens through (file_threads.h), else by its path. FALSE, with the last
// error, when the entry cannot be looked up, gone since the listing: the
// listing would have passed over it.
BOOL LookUpListedEntry(LPCSTR path, WIN32_FIND_DATA* record);

// LookUpListedEntry for a file that is to be opened for a look next
// (OpenToInspect, file_open.h): where the look-up asks the system (POSIX),
// the file is opened as OpenToInspect opens it and the look is made at the
// open file, whose handle `*opened` gets, the caller's to look through and
// close instead of OpenToInspect's: the look-up costs no call of its own.
// Where the file is not opened so, `*opened` is INVALID_HANDLE_VALUE and the
// file is looked up as LookUpListedEntry does; OpenToInspect then opens it,
// or fails, as ever.
BOOL LookUpToInspect(LPCSTR path, WIN32_FIND_DATA* record, HANDLE* opened);

// Whether a listing that failed with this code merely found nothing to
// list: nothing matched, or the folder is gone, closed to nelvo, or (on
// POSIX) no longer the folder that was listed. The walk passes over these
// in silence, as over an empty folder, and reports any other failure: a
// path the system could not take, a failing device, a folder that the
// Windows place check refuses.
bool ListingFoundNothing(DWORD code);

#endif  // NELVO_PLATFORM_LISTING_H_
