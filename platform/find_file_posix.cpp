// Folder listings on POSIX systems: FindFirstFileA and its kin, which give a
// folder read's entries that match a mask, with their Win32 attributes. How a
// folder is read and kept lives in folder_read_posix; masks and the
// attributes each kind of entry is given in support/.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "platform/file_open.h"
#include "platform/file_posix.h"
#include "platform/file_threads_posix.h"
#include "platform/folder_read_posix.h"
#include "platform/last_error.h"
#include "platform/last_error_posix.h"
#include "platform/listing.h"
#include "platform/path_posix.h"
#include "support/entry_attributes.h"
#include "support/mask_match.h"

namespace {

struct Listing {
  std::shared_ptr<const FolderRead> Read;
  size_t Next;
  std::string Mask;
  MaskKind Kind;
  bool FoldersOnly;
  bool LookUpLater;
};

Listing* AsListing(HANDLE h) {
  return static_cast<Listing*>(h);
}

// The mask's own answer, by the road its kind takes.
bool ListingMatches(const Listing& listing, const char* name, size_t length) {
  return MatchesMaskOfKind(listing.Mask, listing.Kind, name, length);
}

EntryKind KindOfMode(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::Link;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  return S_ISREG(mode) ? EntryKind::File : EntryKind::Other;
}

DWORD AttributesOf(const struct stat& st, const char* name) {
  return AttributesOfEntry(KindOfMode(st.st_mode), (st.st_mode & 0222) != 0,
                           name);
}

// What an entry's type alone tells: everything but a regular file's size and
// its write permission, the same as AttributesOf would find.
bool AttributesOfType(unsigned char type, DWORD* attributes) {
  EntryKind kind = EntryKind::Other;
  switch (type) {
    case DT_REG:
    case DT_UNKNOWN:
      return false;
    case DT_LNK:
      kind = EntryKind::Link;
      break;
    case DT_DIR:
      kind = EntryKind::Folder;
      break;
    default:
      break;
  }
  *attributes = AttributesOfEntry(kind, true, "");
  return true;
}

// A record's attributes, the reparse tag they imply, its size, and whether
// the rest is left for later.
void Describe(WIN32_FIND_DATA* record, DWORD attributes, uint64_t size,
              bool later) {
  record->dwFileAttributes = attributes;
  record->dwReserved0 = ReparseTagOf(attributes);
  record->nFileSizeHigh = DWORD(size >> 32);
  record->nFileSizeLow = DWORD(size & 0xFFFFFFFFu);
  record->LookUpLater = later;
}

// The record of an entry looked up (st), named `name`.
void Fill(WIN32_FIND_DATA* record, const struct stat& st, const char* name) {
  Describe(record, AttributesOf(st, name),
           S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0, false);
}

// Gives the listing's next entry that matches its mask; an entry that
// vanishes between the read and its lookup is passed over.
bool NextMatch(Listing* listing, WIN32_FIND_DATA* record) {
  const FolderRead& read = *listing->Read;
  while (listing->Next < read.Entries.size()) {
    const FolderRead::Entry& entry = read.Entries[listing->Next++];
    const char* name = read.Names.c_str() + entry.NameAt;
    const size_t length = entry.Length;
    if (!ListingMatches(*listing, name, length)) continue;
    if (length >= sizeof record->cFileName) continue;
    // A listing of folders alone passes over whatever readdir already says
    // is something else, without a look-up.
    if (listing->FoldersOnly && entry.Type != DT_DIR &&
        entry.Type != DT_UNKNOWN)
      continue;
    DWORD attributes = 0;
    if (entry.Type == DT_REG && listing->LookUpLater) {
      // What a regular file's type alone tells; LookUpListedEntry the rest.
      Describe(record, AttributesOfEntry(EntryKind::File, true, name), 0, true);
    } else if (AttributesOfType(entry.Type, &attributes)) {
      Describe(record, attributes, 0, false);
    } else {
      struct stat st;
      if (fstatat(read.Dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      Fill(record, st, name);
    }
    std::memcpy(record->cFileName, name, length + 1);
    record->NameError = NO_ERROR;
    return true;
  }
  return false;
}

HANDLE StartListing(LPCSTR pattern, WIN32_FIND_DATA* record, bool foldersOnly,
                    bool lookUpLater) try {
  const char* slash = std::strrchr(pattern, '/');
  std::string folder = ".";
  const char* mask = pattern;
  if (slash) {
    folder.assign(pattern, slash);
    if (folder.empty()) folder = "/";
    mask = slash + 1;
  }
  std::shared_ptr<const FolderRead> read = ReadFolder(folder);
  if (!read) return INVALID_HANDLE_VALUE;
  Listing* listing = new Listing{std::move(read), 0,           mask,
                                 KindOf(mask),    foldersOnly, lookUpLater};
  if (!NextMatch(listing, record)) {
    FindClose(listing);
    Fail(ENOENT);
    return INVALID_HANDLE_VALUE;
  }
  return listing;
} catch (const std::bad_alloc&) {
  Fail(ENOMEM);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

HANDLE FindFirstFileA(LPCSTR lpFileName, WIN32_FIND_DATA* lpFindFileData) {
  return StartListing(lpFileName, lpFindFileData, false, false);
}

HANDLE FindFirstFileExA(LPCSTR lpFileName, FINDEX_INFO_LEVELS,
                        LPVOID lpFindFileData, FINDEX_SEARCH_OPS fSearchOp,
                        LPVOID, DWORD dwAdditionalFlags) {
  return StartListing(lpFileName, static_cast<WIN32_FIND_DATA*>(lpFindFileData),
                      fSearchOp == FindExSearchLimitToDirectories,
                      (dwAdditionalFlags & FIND_FIRST_EX_LOOK_UP_LATER) != 0);
}

BOOL FindNextFileA(HANDLE hFindFile, WIN32_FIND_DATA* lpFindFileData) {
  if (!NextMatch(AsListing(hFindFile), lpFindFileData)) return Fail(ENOENT);
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  delete AsListing(hFindFile);
  return TRUE;
}

// A listing finds nothing when no entry matched (ENOENT), or when the
// folder is not there to read: gone or no folder now (ENOENT, ENOTDIR),
// closed to nelvo (EACCES, EPERM), a link that O_NOFOLLOW refuses (ENOTDIR
// beside O_DIRECTORY, else ELOOP), or no longer the folder its parent
// listed (the tree guard's ENOENT). Every other code is the folder's
// failure, reported: a path too long for the system, memory or descriptors
// that ran short, and above all a failing device, whose folder must never
// pass for an empty one.
bool ListingFoundNothing(DWORD code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case ELOOP:
      return true;
    default:
      return false;
  }
}

namespace {

// The record of the entry at path, looked up as st.
BOOL RecordOf(LPCSTR path, const struct stat& st, WIN32_FIND_DATA* record) {
  const char* slash = std::strrchr(path, '/');
  const char* own = slash ? slash + 1 : path;
  const size_t length = std::strlen(own);
  if (length >= sizeof record->cFileName) return Fail(ENAMETOOLONG);
  std::memcpy(record->cFileName, own, length + 1);
  record->NameError = NO_ERROR;
  Fill(record, st, own);
  return TRUE;
}

// The entry's record, looked up through the folder the opens go through;
// with `opened`, by opening it for the look to come (OpenForTheLook).
BOOL LookUpEntry(LPCSTR path, WIN32_FIND_DATA* record, HANDLE* opened) {
  PathAt at;
  int folder = AT_FDCWD;
  const char* name = nullptr;
  struct stat st;
  if (opened) *opened = INVALID_HANDLE_VALUE;
  if (!EntryAt(path, at, folder, name)) return Fail(errno);
  // A link, a file closed to nelvo, one gone: looked up as ever, and the
  // open to come meets it as it would have.
  if (!(opened && OpenForTheLook(folder, name, st, *opened)) &&
      fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Fail(errno);
  if (RecordOf(path, st, record)) return TRUE;
  if (opened && *opened != INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    CloseHandle(*opened);
    *opened = INVALID_HANDLE_VALUE;
    SetLastError(code);
  }
  return FALSE;
}

}  // namespace

BOOL LookUpListedEntry(LPCSTR path, WIN32_FIND_DATA* record) {
  return LookUpEntry(path, record, nullptr);
}

BOOL LookUpToInspect(LPCSTR path, WIN32_FIND_DATA* record, HANDLE* opened) {
  return LookUpEntry(path, record, opened);
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
  PathAt at;
  struct stat st;
  if (!at.Resolve(lpFileName) ||
      fstatat(at.Folder(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    Fail(errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  const char* slash = std::strrchr(lpFileName, '/');
  const DWORD attributes = AttributesOf(st, slash ? slash + 1 : lpFileName);
  struct stat target;
  if (S_ISLNK(st.st_mode) && fstatat(at.Folder(), at.Name(), &target, 0) == 0 &&
      S_ISDIR(target.st_mode))
    return FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  return attributes;
}
