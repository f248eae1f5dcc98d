// The Windows answers of the tree guard: a folder or file held open is
// known by its place, where the system says it is once every link on the
// way is resolved, and is the entry a listing named when it is at that
// listing's place with that name. The guard's rule is in
// support/tree_guard.cpp; nothing is listed here.
#include "platform/tree_guard_win32.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/code_page_win32.h"
#include "platform/state_win32.h"
#include "platform/win32_types.h"
#include "support/entry_attributes.h"
#include "support/tree_guard.h"
#include "support/windows_paths.h"

namespace {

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

// The system's name for an open file is the one it was reached by after
// each reparse point on the way, so a junction or a link leads to its
// target's name. (The name GetFinalPathNameByHandleW gives adds only the
// drive, and Wine cannot give it past MAX_PATH characters.)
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

// Letter case does not count, as in any path on Windows.
bool SamePlace(const Place& a, const Place& b) {
  if (a.Volume != b.Volume) return false;
  const std::wstring x = ComparableForm(a.Path), y = ComparableForm(b.Path);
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

// Whether the folder held open as `folder`, found at `final` where the
// listing put it at `expected`, is that entry all the same: the system gave
// back its name in another form than the listing's (its short name, other
// letter case or composition, as a drive for a virtual machine's shared
// folder or a file system in user space may). It is, if it stands in the
// folder expected and the system's form of its name opens the very folder
// the listing's name opened.
bool SameEntryInOtherForm(HANDLE handle, const std::string& folder,
                          const Place& final, const Place& expected) {
  const Place finalParent{final.Volume, FolderOfFinalPath(final.Path)};
  const Place expectedParent{expected.Volume, FolderOfFinalPath(expected.Path)};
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

// The folder open as `folder`, whose place is `final`.
class Win32FolderQuery final : public FolderQuery<PlaceMark> {
 public:
  Win32FolderQuery(HANDLE handle, const std::string& folder, const Place& final)
      : Handle(handle), Folder(folder), Final(final) {}

  Answer IsKept(const PlaceMark& kept) override { return IsAt(kept); }
  Answer IsEntryOf(const PlaceMark& kept) override { return IsAt(kept); }
  Answer Identify(PlaceMark& identity) override {
    identity = {Folder.size(), Final.Path.size()};
    return Answer::Yes;
  }

  DWORD Code = NO_ERROR;  // the error of the look that failed

 private:
  // Whether the folder is where the listing of `kept` puts it, and no link.
  Answer IsAt(const PlaceMark& kept) {
    Place expected;
    if (!ListedFolder(CallState.Entered, kept).Expected(Folder, expected)) {
      Code = GetLastError();
      return Answer::Failed;
    }
    FILE_ATTRIBUTE_TAG_INFO tag;
    const bool link = GetFileInformationByHandleEx(Handle, FileAttributeTagInfo,
                                                   &tag, sizeof tag) &&
                      LeadsElsewhere(tag.FileAttributes, tag.ReparseTag);
    if (link) return Answer::No;
    return SamePlace(Final, expected) ||
                   SameEntryInOtherForm(Handle, Folder, Final, expected)
               ? Answer::Yes
               : Answer::No;
  }

  const HANDLE Handle;
  const std::string& Folder;
  const Place& Final;
};

DWORD Checked(const std::string& folder, const std::wstring& wide) {
  Win32CallState& state = CallState;
  const Standing standing = state.Guard.Find(folder);
  // The first folder is taken where it leads, should the walk start in a
  // junction or a linked folder: the places of the files below are where
  // they really are. A folder below it must not be a link itself.
  const bool asEntry = OpensAsEntry(standing);
  ScopedWideHandle handle(CreateFileW(
      LongForm(FolderToOpen(wide)).c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (asEntry ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
      nullptr));
  if (!handle.Valid()) return GetLastError();
  Place final;
  if (!PlaceOf(handle.Get(), final)) return GetLastError();
  // Made before the guard's word, so that a folder it takes in is never
  // kept without the place its marks are lengths in.
  std::shared_ptr<const EnteredFolder> entered;
  if (standing == Standing::Top || standing == Standing::Entry)
    entered =
        std::make_shared<const EnteredFolder>(EnteredFolder{folder, final});
  Win32FolderQuery query(handle.Get(), folder, final);
  switch (state.Guard.Admit(folder, standing, query)) {
    case Verdict::Entered:
      state.Entered = std::move(entered);
      return NO_ERROR;
    case Verdict::Admitted:
      return NO_ERROR;
    case Verdict::Refused:
      // Refused, not passed over: the folder and all below it are reported
      // as not walked, with the code the opens refuse a file by.
      return ERROR_CANT_ACCESS_FILE;
    case Verdict::Failed:
      return query.Code;
    case Verdict::NoMemory:
      break;
  }
  return ERROR_NOT_ENOUGH_MEMORY;
}

}  // namespace

bool ListedFolder::Holds(const std::string& path) const {
  const size_t separator = path.rfind('\\');
  return Entered && separator != std::string::npos &&
         separator == Mark.FolderLength &&
         path.compare(0, separator, Entered->Folder, 0, separator) == 0;
}

bool ListedFolder::Expected(const std::string& path, Place& expected) const {
  std::wstring rest;
  if (!ToWide(path.c_str() + Mark.FolderLength, rest)) return false;
  expected.Volume = Entered->Where.Volume;
  expected.Path.assign(Entered->Where.Path, 0, Mark.PlaceLength);
  while (!expected.Path.empty() && expected.Path.back() == L'\\')
    expected.Path.pop_back();
  expected.Path += rest;
  return true;
}

DWORD CheckFolder(const std::string& folder) try {
  std::wstring wide;
  if (!ToWide(folder.c_str(), wide)) return GetLastError();
  return Checked(folder, wide);
} catch (const std::bad_alloc&) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

ListedFolder LastListedFolder() {
  const Win32CallState& state = CallState;
  if (state.Guard.Depth() == 0) return ListedFolder();
  return ListedFolder(state.Entered, state.Guard.Deepest());
}

DWORD CheckFileIn(const ListedFolder& listed, HANDLE file,
                  const std::string& path) try {
  if (!listed.Holds(path)) return NO_ERROR;
  Place expected, final;
  if (!listed.Expected(path, expected) || !PlaceOf(file, final))
    return GetLastError();
  return SamePlace(final, expected) ? NO_ERROR : ERROR_CANT_ACCESS_FILE;
} catch (const std::bad_alloc&) {
  return ERROR_NOT_ENOUGH_MEMORY;
}
