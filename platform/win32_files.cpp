// The Windows backend's calls that take or give a path: ANSI text in the
// process's code page to and from the wide calls, every path in its "\\?\"
// form. Whether a listed folder and an opened file are still the ones the
// walk found is asked of the tree guard (tree_guard_win32.h); process set-up
// and interrupts are elsewhere.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/code_page_win32.h"
#include "platform/file_io.h"
#include "platform/file_open.h"
#include "platform/file_threads.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/state_win32.h"
#include "platform/tree_guard_win32.h"
#include "support/entry_attributes.h"
#include "support/lengthening.h"
#include "support/retry_policy.h"
#include "support/windows_paths.h"

// This file implements them with the system's own calls.
#undef SetEndOfFile
#undef SetFileTime

namespace {

HANDLE OpenWide(const char* path, DWORD access, DWORD share,
                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                HANDLE templateFile) {
  std::wstring wide;
  if (!ToWide(path, wide)) return INVALID_HANDLE_VALUE;
  return CreateFileW(LongForm(wide).c_str(), access, share, security,
                     disposition, flags, templateFile);
}

// OpenWide, tried again while another program's hold refuses it (a
// sharing or lock violation), as long as the retry policy gives and no
// interrupt is noted.
HANDLE OpenWideWhenFree(const char* path, DWORD access, DWORD share,
                        LPSECURITY_ATTRIBUTES security, DWORD disposition,
                        DWORD flags, HANDLE templateFile) {
  for (int32_t retry = 1;; ++retry) {
    const HANDLE file = OpenWide(path, access, share, security, disposition,
                                 flags, templateFile);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD code = GetLastError();
    if (code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION)
      return file;
    const int32_t wait = HeldFileRetryWait(retry);
    if (wait == 0 || InterruptRequested()) {
      SetLastError(code);
      return file;
    }
    Sleep(DWORD(wait));
  }
}

// What the walk needs of a wide record; the name in the code page.
void FromWide(const WIN32_FIND_DATAW& wide, NelvoFindData* record) {
  record->dwFileAttributes = wide.dwFileAttributes;
  record->nFileSizeHigh = wide.nFileSizeHigh;
  record->nFileSizeLow = wide.nFileSizeLow;
  record->dwReserved0 = wide.dwReserved0;
  // 255 UTF-16 units of a name take at most 765 bytes in any code page.
  bool held = false;
  const int length = ToCodePage(wide.cFileName, -1, record->cFileName,
                                int(sizeof record->cFileName), held);
  if (length <= 0) record->cFileName[0] = '\0';
  record->NameError =
      length > 0 && held ? NO_ERROR : ERROR_NO_UNICODE_TRANSLATION;
  record->LookUpLater = false;
}

HANDLE StartListing(LPCSTR pattern, FINDEX_INFO_LEVELS level, LPVOID record,
                    FINDEX_SEARCH_OPS search, DWORD flags) {
  std::wstring wide;
  if (!ToWide(pattern, wide)) return INVALID_HANDLE_VALUE;
  if (const char* separator = std::strrchr(pattern, '\\')) {
    const DWORD code = CheckFolder(std::string(pattern, separator));
    if (code != NO_ERROR) {
      SetLastError(code);
      return INVALID_HANDLE_VALUE;
    }
  }
  WIN32_FIND_DATAW found;
  // Windows lists sizes with the names: nothing is left for later.
  flags &= ~FIND_FIRST_EX_LOOK_UP_LATER;
  const HANDLE listing = FindFirstFileExW(LongForm(wide).c_str(), level, &found,
                                          search, nullptr, flags);
  if (listing != INVALID_HANDLE_VALUE)
    FromWide(found, static_cast<NelvoFindData*>(record));
  return listing;
}

Win32Opener& This() {
  return ThreadState.Opens;
}

HANDLE Refuse(HANDLE file, DWORD code) {
  CloseHandle(file);
  SetLastError(code);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

bool ListingFoundNothing(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NO_MORE_FILES:
    case ERROR_ACCESS_DENIED:
    case ERROR_DIRECTORY:
      return true;
    default:
      return false;
  }
}

DWORD NelvoGetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  std::wstring wide(MAX_PATH, L'\0');
  DWORD length = GetCurrentDirectoryW(DWORD(wide.size()), &wide[0]);
  // A result at least as large as the buffer is the size it needs.
  while (length >= wide.size()) {
    wide.assign(length, L'\0');
    length = GetCurrentDirectoryW(DWORD(wide.size()), &wide[0]);
  }
  if (length == 0) return 0;
  wide.resize(length);
  std::string text;
  if (!ToAnsi(UserForm(wide), text)) return 0;
  if (text.size() + 1 > nBufferLength) return DWORD(text.size() + 1);
  std::memcpy(lpBuffer, text.c_str(), text.size() + 1);
  return DWORD(text.size());
}

HANDLE NelvoFindFirstFileA(LPCSTR lpFileName, NelvoFindData* lpFindFileData) {
  return StartListing(lpFileName, FindExInfoStandard, lpFindFileData,
                      FindExSearchNameMatch, 0);
}

HANDLE NelvoFindFirstFileExA(LPCSTR lpFileName, FINDEX_INFO_LEVELS fInfoLevelId,
                             LPVOID lpFindFileData, FINDEX_SEARCH_OPS fSearchOp,
                             LPVOID, DWORD dwAdditionalFlags) {
  return StartListing(lpFileName, fInfoLevelId, lpFindFileData, fSearchOp,
                      dwAdditionalFlags);
}

BOOL NelvoFindNextFileA(HANDLE hFindFile, NelvoFindData* lpFindFileData) {
  WIN32_FIND_DATAW found;
  if (!FindNextFileW(hFindFile, &found)) return FALSE;
  FromWide(found, lpFindFileData);
  return TRUE;
}

BOOL LookUpListedEntry(LPCSTR path, NelvoFindData* record) {
  // Never asked for by the walk here, as no listing leaves anything for
  // later; the entry listed alone gives what its folder's listing gave.
  std::wstring wide;
  if (!ToWide(path, wide)) return FALSE;
  WIN32_FIND_DATAW found;
  const HANDLE listing = FindFirstFileW(LongForm(wide).c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE) return FALSE;
  FindClose(listing);
  FromWide(found, record);
  return TRUE;
}

BOOL LookUpToInspect(LPCSTR path, NelvoFindData* record, HANDLE* opened) {
  *opened = INVALID_HANDLE_VALUE;
  return LookUpListedEntry(path, record);
}

HANDLE NelvoCreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess,
                        DWORD dwShareMode,
                        LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                        DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                        HANDLE hTemplateFile) {
  // The link itself is opened, not what it leads to: a link put in the
  // file's place since the listing is refused, as the listing would have
  // skipped it. Other reparse points (cloud placeholders, deduplicated
  // files) are files whose data their driver gives only to a plain open.
  HANDLE file = OpenWideWhenFree(
      lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes,
      dwCreationDisposition,
      dwFlagsAndAttributes | FILE_FLAG_OPEN_REPARSE_POINT, hTemplateFile);
  if (file == INVALID_HANDLE_VALUE) return file;
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag,
                                   sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (LeadsElsewhere(tag.FileAttributes, tag.ReparseTag))
      return Refuse(file, ERROR_CANT_ACCESS_FILE);
    CloseHandle(file);
    file = OpenWideWhenFree(lpFileName, dwDesiredAccess, dwShareMode,
                            lpSecurityAttributes, dwCreationDisposition,
                            dwFlagsAndAttributes, hTemplateFile);
    if (file == INVALID_HANDLE_VALUE) return file;
  }
  // Whatever was opened, through whatever was put on its path, is found
  // where it really is; held with no sharing, it cannot be moved from there.
  const DWORD code = CheckFileIn(
      This().Folder ? *This().Folder : LastListedFolder(), file, lpFileName);
  if (code != NO_ERROR) return Refuse(file, code);
  return file;
}

namespace {

// The bytes free to this user (quotas counted) on the volume of the file
// held open, as GetDiskFreeSpaceExW gives them for the file's folder.
bool FreeSpaceOf(HANDLE file, uint64_t& freeBytes) {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(file, &path[0], DWORD(path.size()),
                                           VOLUME_NAME_DOS);
  if (length >= path.size()) {
    path.assign(length, L'\0');
    length = GetFinalPathNameByHandleW(file, &path[0], DWORD(path.size()),
                                       VOLUME_NAME_DOS);
  }
  if (length == 0 || length >= path.size()) return false;
  path.resize(length);
  const size_t cut = path.rfind(L'\\');
  if (cut == std::wstring::npos) return false;
  path.resize(cut + 1);
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr))
    return false;
  freeBytes = available.QuadPart;
  return true;
}

// Gives the file back the length `size` and the last-write time of `basic`
// that a lengthening took from it, the handle's position kept.
void UndoLengthening(HANDLE file, LARGE_INTEGER size, LARGE_INTEGER position,
                     const FILE_BASIC_INFO& basic) {
  if (SetFilePointerEx(file, size, nullptr, FILE_BEGIN)) SetEndOfFile(file);
  SetFilePointerEx(file, position, nullptr, FILE_BEGIN);
  // Zero leaves a time or the attributes as they are.
  FILE_BASIC_INFO written = {};
  written.LastWriteTime = basic.LastWriteTime;
  SetFileInformationByHandle(file, FileBasicInfo, &written, sizeof written);
}

}  // namespace

BOOL NelvoSetEndOfFile(HANDLE hFile) {
  FILE_BASIC_INFO basic;
  LARGE_INTEGER size, position;
  const LARGE_INTEGER here = {};
  if (!GetFileInformationByHandleEx(hFile, FileBasicInfo, &basic,
                                    sizeof basic) ||
      !GetFileSizeEx(hFile, &size) ||
      !SetFilePointerEx(hFile, here, &position, FILE_CURRENT) ||
      position.QuadPart <= size.QuadPart)
    return SetEndOfFile(hFile);
  uint64_t freeBytes = 0;
  // Where the free space cannot be learnt, the lengthening goes ahead as
  // it did before; the write then meets a full disk as it comes.
  if (!FreeSpaceOf(hFile, freeBytes)) return SetEndOfFile(hFile);
  const uint64_t newLength = uint64_t(position.QuadPart);
  if (!RoomToLengthen(basic.FileAttributes, uint64_t(size.QuadPart), newLength,
                      freeBytes)) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  if (!SetEndOfFile(hFile)) return FALSE;
  // A volume may allocate nothing for a plain file's new length: Wine's,
  // which lengthens a Linux file as ftruncate does, a share whose server
  // does the same. Its writes then take the room as they go, and a full
  // disk could come in their middle, the put-back failing too where the
  // file system copies on write: such a file is held to a sparse one's
  // room, its whole new content.
  FILE_STANDARD_INFO standard;
  if (LengtheningAllocates(basic.FileAttributes) &&
      GetFileInformationByHandleEx(hFile, FileStandardInfo, &standard,
                                   sizeof standard) &&
      uint64_t(standard.AllocationSize.QuadPart) < newLength &&
      !RoomToLengthen(FILE_ATTRIBUTE_SPARSE_FILE, uint64_t(size.QuadPart),
                      newLength, freeBytes)) {
    UndoLengthening(hFile, size, position, basic);
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  return TRUE;
}

BOOL MayHaveOtherNames(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information;
  // What cannot be learnt is taken as the one that must wait.
  if (!GetFileInformationByHandle(file, &information) ||
      information.nNumberOfLinks > 1)
    return TRUE;
  // A share gives the link count its server's file system gives, and one
  // that shows a file of two names as two files of one link each (a FUSE
  // file system shared by Samba) cannot be told from one that does not.
  FILE_REMOTE_PROTOCOL_INFO remote;
  return GetFileInformationByHandleEx(file, FileRemoteProtocolInfo, &remote,
                                      sizeof remote);
}

RoomAsked RoomForLengthening(HANDLE file, uint64_t length) {
  LARGE_INTEGER size;
  if (GetFileSizeEx(file, &size) && length <= uint64_t(size.QuadPart))
    return {LengtheningRoom::None, 0};
  uint64_t freeBytes = 0;
  if (!FreeSpaceOf(file, freeBytes)) freeBytes = 0;
  // Whether the volume allocates a new length is learnt only once it is
  // set (NelvoSetEndOfFile): Wine's and some servers' never do. Every
  // lengthening is taken to be one whose writes take the room, which costs
  // a wait only where the room is short.
  return {LengtheningRoom::TakenByWrites, freeBytes};
}

BOOL NelvoSetFileTime(HANDLE hFile, const FILETIME* lpCreationTime,
                      const FILETIME* lpLastAccessTime,
                      const FILETIME* lpLastWriteTime) {
  auto settable = [](const FILETIME* time, FILETIME& copy) -> const FILETIME* {
    if (!time) return nullptr;
    copy = *time;
    if (copy.dwLowDateTime == 0 && copy.dwHighDateTime == 0)
      copy.dwLowDateTime = 1;
    return &copy;
  };
  FILETIME creation, access, write;
  return SetFileTime(hFile, settable(lpCreationTime, creation),
                     settable(lpLastAccessTime, access),
                     settable(lpLastWriteTime, write));
}

DWORD NelvoGetFileAttributesA(LPCSTR lpFileName) {
  std::wstring wide;
  if (!ToWide(lpFileName, wide)) return INVALID_FILE_ATTRIBUTES;
  wide = LongForm(wide);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return attributes;
  // Only a listing gives the reparse tag without opening the file.
  WIN32_FIND_DATAW found;
  const HANDLE listing = FindFirstFileW(wide.c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE) return INVALID_FILE_ATTRIBUTES;
  FindClose(listing);
  if (!LeadsElsewhere(attributes, found.dwReserved0))
    attributes &= ~DWORD(FILE_ATTRIBUTE_REPARSE_POINT);
  return attributes;
}

bool FullPath(const char* path, std::string& full) {
  std::wstring wide;
  if (!ToWide(path, wide)) return false;
  // The system's own reading of a path typed at a prompt: from the current
  // folder, or the current drive's, with "." and ".." resolved; the "\\?\"
  // form that every later call gets would take them for names.
  if (wide.compare(0, 4, L"\\\\?\\") != 0) {
    std::wstring absolute(MAX_PATH, L'\0');
    // Wine refuses an empty path without a code of its own.
    SetLastError(ERROR_INVALID_NAME);
    DWORD length = GetFullPathNameW(wide.c_str(), DWORD(absolute.size()),
                                    &absolute[0], nullptr);
    while (length >= absolute.size()) {
      absolute.assign(length, L'\0');
      length = GetFullPathNameW(wide.c_str(), DWORD(absolute.size()),
                                &absolute[0], nullptr);
    }
    if (length == 0) return false;
    absolute.resize(length);
    wide = UserForm(absolute);
  }
  // A root keeps its separator (C:\), as a name's is dropped.
  while (wide.size() > 3 && wide.back() == L'\\') wide.pop_back();
  if (!ToAnsi(wide, full)) return false;
  return true;
}
