// The Windows backend's calls that take or give a path: ANSI text in the
// process's code page to and from the wide calls, every path in its "\\?\"
// form, and the checks that a listed folder and an opened file are still
// the ones the walk found. Process set-up and interrupts are elsewhere.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "platform/file_open.h"
#include "platform/file_threads.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/entry_attributes.h"
#include "support/lengthening.h"
#include "support/retry_policy.h"
#include "support/windows_paths.h"
#include "support/worker_count.h"

// This file implements them with the system's own calls.
#undef SetEndOfFile
#undef SetFileTime

namespace {

bool ToWide(const char* text, std::wstring& wide) {
  const int length =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (length <= 0) return false;
  wide.assign(size_t(length), L'\0');
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, &wide[0],
                          length) != length)
    return false;
  wide.resize(size_t(length) - 1);
  return true;
}

// Converts `units` UTF-16 units (-1: up to and with the terminator) to the
// code page, into `size` bytes at text (none: the length is measured).
// `held` is false when the code page cannot hold the name: a character it
// lacks, or UTF-16 that is no text (a lone surrogate). Best fit is never
// taken, as it names another file: "\u0101.txt" would become "a.txt", and
// a fullwidth reverse solidus a separator. Such a name comes back in a
// form for the report alone, its lost characters as the default character.
int ToCodePage(const wchar_t* wide, int units, char* text, int size,
               bool& held) {
  // UTF-8 takes no best-fit flag and no default character.
  const bool utf8 = GetACP() == CP_UTF8;
  BOOL usedDefault = FALSE;
  int length = WideCharToMultiByte(
      CP_ACP, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, wide, units,
      text, size, nullptr, utf8 ? nullptr : &usedDefault);
  held = length > 0 && !usedDefault;
  if (length <= 0 && utf8 && GetLastError() == ERROR_NO_UNICODE_TRANSLATION)
    length = WideCharToMultiByte(CP_ACP, 0, wide, units, text, size, nullptr,
                                 nullptr);
  return length;
}

// Fails with ERROR_NO_UNICODE_TRANSLATION where the code page cannot hold
// the text.
bool ToAnsi(const std::wstring& wide, std::string& text) {
  if (wide.empty()) {
    text.clear();
    return true;
  }
  bool held = false;
  const int length =
      ToCodePage(wide.data(), int(wide.size()), nullptr, 0, held);
  if (length <= 0) return false;
  text.assign(size_t(length), '\0');
  if (ToCodePage(wide.data(), int(wide.size()), &text[0], length, held) !=
      length)
    return false;
  if (held) return true;
  SetLastError(ERROR_NO_UNICODE_TRANSLATION);
  return false;
}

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

class ScopedWideHandle {
 public:
  explicit ScopedWideHandle(HANDLE handle) : Handle(handle) {}
  ~ScopedWideHandle() {
    if (Valid()) CloseHandle(Handle);
  }
  ScopedWideHandle(const ScopedWideHandle&) = delete;
  ScopedWideHandle& operator=(const ScopedWideHandle&) = delete;
  bool Valid() const { return Handle != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return Handle; }

 private:
  HANDLE Handle;
};

// Where the open file or folder is now, every link on the way resolved:
// its volume and its path from the volume's root. The system's name for an
// open file is the one it was reached by after each reparse point on the
// way, so a junction or a link leads to its target's name. (The name
// GetFinalPathNameByHandleW gives adds only the drive, and Wine cannot give
// it past MAX_PATH characters.)
struct Place {
  DWORD Volume;
  std::wstring Path;
};

bool PlaceOf(HANDLE handle, Place& place) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return false;
  place.Volume = information.dwVolumeSerialNumber;
  std::vector<DWORD> buffer(MAX_PATH);
  for (;;) {
    const DWORD size = DWORD(buffer.size() * sizeof buffer[0]);
    if (GetFileInformationByHandleEx(handle, FileNameInfo, buffer.data(),
                                     size)) {
      const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
      place.Path.assign(name->FileName, name->FileNameLength / sizeof(WCHAR));
      return true;
    }
    if (GetLastError() != ERROR_MORE_DATA) return false;
    buffer.resize(buffer.size() * 2);
  }
}

// A path as a final path shows it. Wine's name for an open file drops the
// dots and spaces at the ends of names (a name of dots alone vanishes), so
// they do not take part in the comparison: two entries that differ only in
// them stand in one folder, or one in the other, inside the same tree.
// Letter case does not count, as in any path on Windows.
std::wstring Comparable(const std::wstring& path) {
  std::wstring result;
  result.reserve(path.size());
  auto endName = [&result] {
    while (!result.empty() && (result.back() == L'.' || result.back() == L' '))
      result.pop_back();
  };
  for (wchar_t c : path) {
    if (c == L'\\') {
      endName();
      if (!result.empty() && result.back() == L'\\') continue;
    }
    result += c;
  }
  endName();
  if (!result.empty() && result.back() == L'\\') result.pop_back();
  return result;
}

bool SamePlace(const Place& a, const Place& b) {
  if (a.Volume != b.Volume) return false;
  const std::wstring x = Comparable(a.Path), y = Comparable(b.Path);
  return CompareStringOrdinal(x.data(), int(x.size()), y.data(), int(y.size()),
                              TRUE) == CSTR_EQUAL;
}

// What the file or folder held open is, whatever its name: its volume and
// its file ID. FileIdInfo's 128 bits where the file system gives them (ReFS
// needs all of them), else the 64 that every file system gives.
bool IdentityOf(HANDLE handle, FILE_ID_INFO& id) {
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id))
    return true;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return false;
  std::memset(&id, 0, sizeof id);
  id.VolumeSerialNumber = information.dwVolumeSerialNumber;
  const ULONGLONG index =
      (ULONGLONG(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  std::memcpy(id.FileId.Identifier, &index, sizeof index);
  return true;
}

bool SameIdentity(const FILE_ID_INFO& a, const FILE_ID_INFO& b) {
  return a.VolumeSerialNumber == b.VolumeSerialNumber &&
         std::memcmp(a.FileId.Identifier, b.FileId.Identifier,
                     sizeof a.FileId.Identifier) == 0;
}

// A place with a path below it, as given by the walk: `below` is "" or
// starts with a separator.
bool Below(const Place& place, const std::string& below, Place& result) {
  std::wstring rest;
  if (!ToWide(below.c_str(), rest)) return false;
  result.Volume = place.Volume;
  result.Path = place.Path;
  while (!result.Path.empty() && result.Path.back() == L'\\')
    result.Path.pop_back();
  result.Path += rest;
  return true;
}

std::wstring FolderPart(const std::wstring& path) {
  const size_t cut = path.rfind(L'\\');
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

// Whether the folder held open as `folder`, found at `final` where the
// listing put it at `expected`, is that entry all the same: the system gave
// back its name in another form than the listing's (its short name, other
// letter case or composition, as a drive for a virtual machine's shared
// folder or a file system in user space may). It is, if it stands in the
// folder expected and the system's form of its name opens the very folder
// the listing's name opened.
bool SameEntryInOtherForm(HANDLE handle, const std::string& folder,
                          const Place& final, const Place& expected) {
  const Place finalParent{final.Volume, FolderPart(final.Path)};
  const Place expectedParent{expected.Volume, FolderPart(expected.Path)};
  const size_t cut = folder.rfind('\\');
  if (cut == std::string::npos || !SamePlace(finalParent, expectedParent))
    return false;
  std::wstring parent;
  if (!ToWide(folder.substr(0, cut).c_str(), parent)) return false;
  const std::wstring systemName = final.Path.substr(finalParent.Path.size());
  ScopedWideHandle other(CreateFileW(
      LongForm(parent + systemName).c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr));
  FILE_ID_INFO opened, named;
  return other.Valid() && IdentityOf(handle, opened) &&
         IdentityOf(other.Get(), named) && SameIdentity(opened, named);
}

// The folders the walk is in, from the first it listed down to the last.
// The walk lists a folder before any folder in it, so when a folder comes to
// be listed, the one it was found in is here; a folder that is not now at
// the place that one's listing gives it (a folder on the way renamed, or
// swapped for a junction or a link) is not listed, so that the walk never
// leaves the tree it started in. Each of them begins the path of the last
// one, so that one path serves them all, with the length of each: a path
// (and a place) of its own for every one would cost a deep tree the depth
// times the length of the deepest path. So too their places: each lies in
// the place of the one above it, as checked when it was listed, so the
// deepest one's place, as the system gives it, holds them all, with the
// length of each one's in it (a name the system gives in another form than
// the listing's stays in its own form, for the folders below to be found).
std::string DeepestFolder;
std::vector<size_t> FolderLengths;
Place DeepestPlace;
std::vector<size_t> PlaceLengths;

bool IsWithin(const std::string& path, size_t length) {
  return path.compare(0, length, DeepestFolder, 0, length) == 0 &&
         (path.size() == length || path[length] == '\\');
}

// Whether `folder` is one of the folders the walk is in, or is in one;
// the last of them is then that one.
bool KnownAbove(const std::string& folder) {
  while (!FolderLengths.empty() && !IsWithin(folder, FolderLengths.back())) {
    FolderLengths.pop_back();
    PlaceLengths.pop_back();
  }
  DeepestFolder.resize(FolderLengths.empty() ? 0 : FolderLengths.back());
  DeepestPlace.Path.resize(PlaceLengths.empty() ? 0 : PlaceLengths.back());
  return !FolderLengths.empty();
}

// Where `path`, in or at the last of the folders the walk is in, should be
// found.
bool Expected(const std::string& path, Place& expected) {
  return Below(DeepestPlace, path.substr(FolderLengths.back()), expected);
}

// NO_ERROR when the folder may be listed.
DWORD CheckFolder(const std::string& folder) {
  std::wstring wide;
  if (!ToWide(folder.c_str(), wide)) return GetLastError();
  const bool known = KnownAbove(folder);
  // The first folder is taken where it leads, should the walk start in a
  // junction or a linked folder: the places of the files below are where
  // they really are. A folder below it must not be a link itself.
  ScopedWideHandle handle(CreateFileW(
      LongForm(FolderToOpen(wide)).c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (known ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
      nullptr));
  if (!handle.Valid()) return GetLastError();
  Place final;
  if (!PlaceOf(handle.Get(), final)) return GetLastError();
  if (known) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    Place expected;
    if (!Expected(folder, expected)) return GetLastError();
    const bool link =
        GetFileInformationByHandleEx(handle.Get(), FileAttributeTagInfo, &tag,
                                     sizeof tag) &&
        LeadsElsewhere(tag.FileAttributes, tag.ReparseTag);
    // Refused, not passed over: the folder and all below it are reported as
    // not walked, with the code the opens refuse a file by.
    if (link) return ERROR_CANT_ACCESS_FILE;
    if (!SamePlace(final, expected) &&
        !SameEntryInOtherForm(handle.Get(), folder, final, expected))
      return ERROR_CANT_ACCESS_FILE;
    if (FolderLengths.back() == folder.size()) return NO_ERROR;
  }
  DeepestFolder = folder;
  FolderLengths.push_back(folder.size());
  DeepestPlace = final;
  PlaceLengths.push_back(final.Path.size());
  return NO_ERROR;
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
  const HANDLE listing = FindFirstFileExW(LongForm(wide).c_str(), level, &found,
                                          search, nullptr, flags);
  if (listing != INVALID_HANDLE_VALUE)
    FromWide(found, static_cast<NelvoFindData*>(record));
  return listing;
}

}  // namespace

// A listed folder as its files' opens on another thread check them: its
// path and the place the walk found it at.
struct ListedFolder {
  std::string Folder;
  Place At;
};

namespace {

thread_local std::shared_ptr<const ListedFolder> OpensIn;
// How this thread waits for the files handed out before its own, and
// whether it has.
thread_local WaitForEarlierFiles WaitTurn = nullptr;
thread_local void* TurnContext = nullptr;
thread_local bool Turned = false;

// Whether the file just opened on a thread that opens through a held folder
// has other names that files handed out before it may be opened by: held
// with no sharing, it would refuse them, and be met before them.
bool WaitsItsTurn(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information;
  return OpensIn && WaitTurn && !Turned &&
         GetFileInformationByHandle(file, &information) &&
         information.nNumberOfLinks > 1;
}

// The file just opened as `path`, checked against the listing of its
// folder; NO_ERROR when it is the entry that listing named, at its place.
DWORD CheckFile(HANDLE file, const std::string& path) {
  const size_t separator = path.rfind('\\');
  const std::string& folder = OpensIn ? OpensIn->Folder : DeepestFolder;
  if (separator == std::string::npos || (!OpensIn && FolderLengths.empty()) ||
      folder.size() != separator || path.compare(0, separator, folder) != 0)
    return NO_ERROR;
  Place expected, final;
  const bool found = OpensIn
                         ? Below(OpensIn->At, path.substr(separator), expected)
                         : Expected(path, expected);
  if (!found || !PlaceOf(file, final)) return GetLastError();
  return SamePlace(final, expected) ? NO_ERROR : ERROR_CANT_ACCESS_FILE;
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
  const DWORD code = CheckFile(file, lpFileName);
  if (code != NO_ERROR) return Refuse(file, code);
  if (WaitsItsTurn(file)) {
    CloseHandle(file);
    WaitTurn(TurnContext);
    Turned = true;
    return NelvoCreateFileA(lpFileName, dwDesiredAccess, dwShareMode,
                            lpSecurityAttributes, dwCreationDisposition,
                            dwFlagsAndAttributes, hTemplateFile);
  }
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

}  // namespace

BOOL NelvoSetEndOfFile(HANDLE hFile) {
  FILE_BASIC_INFO basic;
  LARGE_INTEGER size, position;
  const LARGE_INTEGER here = {};
  if (GetFileInformationByHandleEx(hFile, FileBasicInfo, &basic,
                                   sizeof basic) &&
      !LengtheningAllocates(basic.FileAttributes) &&
      GetFileSizeEx(hFile, &size) &&
      SetFilePointerEx(hFile, here, &position, FILE_CURRENT) &&
      position.QuadPart > size.QuadPart) {
    uint64_t freeBytes = 0;
    // Where the free space cannot be learnt, the lengthening goes ahead as
    // it did before; the write then meets a full disk as it comes.
    if (FreeSpaceOf(hFile, freeBytes) &&
        !RoomToLengthen(basic.FileAttributes, uint64_t(size.QuadPart),
                        uint64_t(position.QuadPart), freeBytes)) {
      SetLastError(ERROR_DISK_FULL);
      return FALSE;
    }
  }
  return SetEndOfFile(hFile);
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

int FileThreadsWanted() {
  const int asked = WorkersAsked(std::getenv("NELVO_WORKERS"));
  if (asked > 0) return asked;
  // As on POSIX, until measured on Windows itself: under Wine, whose every
  // open is a round trip to its server, the threads win three times over.
  const unsigned processors = std::thread::hardware_concurrency();
  return processors < 1 ? 1 : processors > 8 ? 8 : int(processors);
}

// A handle is no scarce thing on Windows.
int FilesInHandMost() {
  return 256;
}

std::shared_ptr<const ListedFolder> HoldListedFolder() try {
  if (FolderLengths.empty()) return nullptr;
  return std::make_shared<const ListedFolder>(
      ListedFolder{DeepestFolder, DeepestPlace});
} catch (const std::bad_alloc&) {
  return nullptr;
}

void OpenThrough(std::shared_ptr<const ListedFolder> folder,
                 WaitForEarlierFiles wait, void* context) {
  OpensIn = std::move(folder);
  WaitTurn = OpensIn ? wait : nullptr;
  TurnContext = context;
  Turned = false;
}
