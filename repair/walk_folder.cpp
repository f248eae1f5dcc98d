#include "repair/walk_folder.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "cli/run_state.h"
#include "platform/platform.h"
#include "repair/rewrite_file.h"
#include "repair/scoped_handle.h"
#include "support/failure_report.h"
#include "support/name_list.h"
#include "support/output.h"

namespace {

// Each step of a folder's visit is false when memory for it cannot be had:
// the folder is then reported once and the walk goes on with the next one.

bool Join(std::string& path, const std::string& folder, const char* name) try {
  path.clear();
  path.reserve(folder.size() + 1 + std::char_traits<char>::length(name));
  path += folder;
  path += PathSeparator;
  path += name;
  return true;
} catch (const std::bad_alloc&) {
  return false;
}

// A listing that fails for want of memory is a folder not read; any other
// failure is a folder with no matching entry, as Windows gives it.
bool ListingRan(const ScopedListing& listing) {
  return listing.Valid() || GetLastError() != ERROR_NOT_ENOUGH_MEMORY;
}

bool ChooseFiles(const std::string& folder, const char* mask, NameList& files) {
  // Joined to the folder, such a mask would list another folder (a
  // subfolder, the parent), whose names the rewrite would then take for
  // this folder's.
  if (std::strpbrk(mask, PathCharacters)) return true;
  std::string pattern;
  if (!Join(pattern, folder, mask)) return false;
  WIN32_FIND_DATA record;
  ScopedListing listing(FindFirstFileA(pattern.c_str(), &record));
  if (!listing.Valid()) return ListingRan(listing);
  do {
    const DWORD attributes = record.dwFileAttributes;
    if (attributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL)) {
      if (record.nFileSizeHigh != 0)
        PrintFormatted("skip too large file : %s\n", record.cFileName);
      else if (!files.Add(record.cFileName, int32_t(record.nFileSizeLow)))
        return false;
    } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      PrintFormatted("skip file by attribute : %s\n", record.cFileName);
    }
  } while (FindNextFileA(listing, &record));
  return true;
}

// The run stops between two files on an interrupt, and as soon as the report
// can no longer be written: a file repaired with no record of it is what
// the report is there to prevent.
bool StopRequested() {
  return InterruptRequested() || !ReportIntact();
}

bool IsDotName(const char* name) {
  return name[0] == '.' &&
         (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool ListSubfolders(const std::string& folder, NameList& subfolders) {
  std::string pattern;
  if (!Join(pattern, folder, "*.*")) return false;
  // Asking for folders alone spares the file system the other entries'
  // details, and on Windows their short names; the directory bit is still
  // tested, since the request is only a hint.
  WIN32_FIND_DATA record;
  ScopedListing listing(
      FindFirstFileExA(pattern.c_str(), FindExInfoBasic, &record,
                       FindExSearchLimitToDirectories, nullptr, 0));
  if (!listing.Valid()) return ListingRan(listing);
  do {
    const DWORD attributes = record.dwFileAttributes;
    // A folder that is a link (a junction or symbolic link on Windows) may
    // lead out of the tree or round in a loop, so it is never walked into.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        !IsDotName(record.cFileName) && !subfolders.Add(record.cFileName, 0))
      return false;
  } while (FindNextFileA(listing, &record));
  return true;
}

// One folder's own files: its line, its listings by mask, its rewrites.
bool RepairFiles(const std::string& folder) {
  PrintLine(folder);
  NameList files;
  for (int32_t i = 0; i < MaskSet.Count; ++i)
    if (!ChooseFiles(folder, MaskSet.Names[i], files)) return false;
  std::string path;
  for (int32_t i = 0; i < files.Count && !StopRequested(); ++i) {
    if (!Join(path, folder, files.Names[i])) return false;
    RewriteFile(path);
  }
  return true;
}

// A folder whose files are done, and how far the walk has gone into its
// subfolders.
struct Visit {
  std::string Folder;
  NameList Subfolders;
  int32_t Next = 0;
};

// The folder's files, then its place on the walk's stack with its
// subfolders; false when memory ran short on the way.
bool Enter(std::vector<std::unique_ptr<Visit>>& visits,
           const std::string& folder) try {
  if (!RepairFiles(folder)) return false;
  if (StopRequested()) return true;
  std::unique_ptr<Visit> visit(new (std::nothrow) Visit);
  if (!visit) return false;
  visit->Folder = folder;
  if (!ListSubfolders(folder, visit->Subfolders)) return false;
  visits.push_back(std::move(visit));
  return true;
} catch (const std::bad_alloc&) {
  return false;
}

}  // namespace

// Depth first and pre-order, with the folders being visited on a stack of
// the walk's own rather than the call stack: a tree can be deeper than any
// call stack, and running out of one in the middle of a rewrite would leave
// that file half-written.
void WalkFolder(const std::string& top) {
  std::vector<std::unique_ptr<Visit>> visits;
  if (!Enter(visits, top)) ReportFailure(ERROR_NOT_ENOUGH_MEMORY, top);
  std::string folder;
  while (!visits.empty() && !StopRequested()) {
    Visit& visit = *visits.back();
    if (visit.Next == visit.Subfolders.Count) {
      visits.pop_back();
      continue;
    }
    const char* name = visit.Subfolders.Names[visit.Next++];
    if (!Join(folder, visit.Folder, name)) {
      ReportFailure(ERROR_NOT_ENOUGH_MEMORY, visit.Folder);
      continue;
    }
    if (!Enter(visits, folder)) ReportFailure(ERROR_NOT_ENOUGH_MEMORY, folder);
  }
}
