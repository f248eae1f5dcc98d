#include "repair/walk_folder.h"

#include <memory>
#include <vector>

#include "cli/run_state.h"
#include "platform/platform.h"
#include "repair/rewrite_file.h"
#include "repair/scoped_handle.h"
#include "support/failure_report.h"
#include "support/name_list.h"
#include "support/output.h"

namespace {

std::string Join(const std::string& folder, const char* name) {
  std::string path;
  path.reserve(folder.size() + 1 + std::char_traits<char>::length(name));
  path += folder;
  path += PathSeparator;
  path += name;
  return path;
}

void Collect(NameList& list, const std::string& folder, const char* name,
             int32_t value) {
  if (!list.Add(name, value))
    ReportFailure(ERROR_NOT_ENOUGH_MEMORY, Join(folder, name));
}

void ChooseFiles(const std::string& folder, const char* mask, NameList& files) {
  WIN32_FIND_DATA record;
  ScopedListing listing(FindFirstFileA(Join(folder, mask).c_str(), &record));
  if (!listing.Valid()) return;
  do {
    const DWORD attributes = record.dwFileAttributes;
    if (attributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL)) {
      if (record.nFileSizeHigh != 0)
        PrintLine("skip too large file : " + std::string(record.cFileName));
      else
        Collect(files, folder, record.cFileName, int32_t(record.nFileSizeLow));
    } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      PrintLine("skip file by attribute : " + std::string(record.cFileName));
    }
  } while (FindNextFileA(listing, &record));
}

bool IsDotName(const char* name) {
  return name[0] == '.' &&
         (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

void ListSubfolders(const std::string& folder, NameList& subfolders) {
  // Asking for folders alone spares the file system the other entries'
  // details, and on Windows their short names; the directory bit is still
  // tested, since the request is only a hint.
  WIN32_FIND_DATA record;
  ScopedListing listing(
      FindFirstFileExA(Join(folder, "*.*").c_str(), FindExInfoBasic, &record,
                       FindExSearchLimitToDirectories, nullptr, 0));
  if (!listing.Valid()) return;
  do {
    const DWORD attributes = record.dwFileAttributes;
    // A folder that is a link (a junction or symbolic link on Windows) may
    // lead out of the tree or round in a loop, so it is never walked into.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        !IsDotName(record.cFileName))
      Collect(subfolders, folder, record.cFileName, 0);
  } while (FindNextFileA(listing, &record));
}

// One folder's own files: its line, its listings by mask, its rewrites.
void RepairFiles(const std::string& folder) {
  PrintLine(folder);
  NameList files;
  for (int32_t i = 0; i < MaskSet.Count; ++i)
    ChooseFiles(folder, MaskSet.Names[i], files);
  ReadAheadFiles(folder.c_str(), files.Names, files.Values, files.Count);
  for (int32_t i = 0; i < files.Count && !InterruptRequested(); ++i)
    RewriteFile(Join(folder, files.Names[i]));
}

// A folder whose files are done, and how far the walk has gone into its
// subfolders.
struct Visit {
  std::string Folder;
  NameList Subfolders;
  int32_t Next = 0;
};

}  // namespace

// Depth first and pre-order, with the folders being visited on a stack of
// the walk's own rather than the call stack: a tree can be deeper than any
// call stack, and running out of one in the middle of a rewrite would leave
// that file half-written.
void WalkFolder(const std::string& top) {
  // However the walk ends, nothing more is read ahead for it.
  struct ReadAheadScope {
    ReadAheadScope() { ReadAheadMasks(MaskSet.Names, MaskSet.Count); }
    ~ReadAheadScope() { ReadAheadEnd(); }
  } readAhead;
  std::vector<std::unique_ptr<Visit>> visits;
  auto enter = [&visits](std::string folder) {
    RepairFiles(folder);
    if (InterruptRequested()) return;
    auto visit = std::make_unique<Visit>();
    visit->Folder = std::move(folder);
    ListSubfolders(visit->Folder, visit->Subfolders);
    ReadAheadFolders(visit->Folder.c_str(), visit->Subfolders.Names,
                     visit->Subfolders.Count);
    visits.push_back(std::move(visit));
  };
  enter(top);
  while (!visits.empty() && !InterruptRequested()) {
    Visit& visit = *visits.back();
    if (visit.Next == visit.Subfolders.Count) {
      visits.pop_back();
      continue;
    }
    enter(Join(visit.Folder, visit.Subfolders.Names[visit.Next++]));
  }
}
