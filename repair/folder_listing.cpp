#include "repair/folder_listing.h"

#include <cstring>
#include <new>

#include "platform/last_error.h"
#include "platform/paths.h"
#include "repair/scoped_handle.h"
#include "support/entry_attributes.h"
#include "support/failure_report.h"
#include "support/output.h"
#include "support/run_state.h"

namespace {

// A listing that could not be had is the folder's to report, once, unless
// it only found nothing: a folder is never passed over in silence because
// its path was more than the system could take, or memory ran short.
bool Listed(const ScopedListing& listing, DWORD& failure) {
  if (listing.Valid()) return true;
  const DWORD code = GetLastError();
  if (!ListingFoundNothing(code)) failure = code;
  return false;
}

// Why the listing gave no further entry, just asked: the end of the folder,
// or a failure part-way through it (a failing device), which is the
// folder's to report as if it could not be listed at all.
DWORD Ended() {
  const DWORD code = GetLastError();
  return ListingFoundNothing(code) ? NO_ERROR : code;
}

// An entry that the listing could not name as it is (on Windows, a name
// the code page cannot hold) is never opened or walked into under the name
// it came with, which may be another entry's: it is reported, as a file or
// folder that could not be looked at.
void ReportLostName(const std::string& folder, const WIN32_FIND_DATA& record,
                    ReportSink& report) {
  std::string path;
  if (!Join(path, folder, record.cFileName))
    return ReportFailure(report, ERROR_NOT_ENOUGH_MEMORY, folder);
  ReportFailure(report, record.NameError, path);
}

// Whether the entry listed is a file to do; the listing's skip line for a
// file that is not, in its place; nothing for a folder.
bool FileToDo(const WIN32_FIND_DATA& record, ReportSink& report) {
  switch (ChooseEntry(record.dwFileAttributes, record.dwReserved0)) {
    case EntryChoice::File:
      if (record.nFileSizeHigh == 0) return true;
      if (ShowWalk)
        PrintPathLine(report, "skip too large file : ", record.cFileName);
      return false;
    case EntryChoice::SkippedByAttribute:
      if (ShowWalk)
        PrintPathLine(report, "skip file by attribute : ", record.cFileName);
      return false;
    case EntryChoice::Folder:
      return false;
  }
  return false;
}

bool AddChosen(Chosen& chosen, const WIN32_FIND_DATA& record) {
  chosen.Places.push_back(nullptr);
  chosen.Later.push_back(record.LookUpLater ? 1 : 0);
  if (chosen.Files.Add(record.cFileName, int32_t(record.nFileSizeLow)))
    return true;
  chosen.Places.pop_back();
  chosen.Later.pop_back();
  return false;
}

// The places owed so far, held at once: one hold of the lock the threads
// take, not one a file.
bool HoldPlacesOwed(Chosen& chosen, FileWorkers& workers) {
  const size_t from = chosen.PlacedUpTo;
  const size_t count = chosen.Places.size() - from;
  if (count == 0) return true;
  chosen.PlacedUpTo = chosen.Places.size();
  return workers.HoldPlaces(chosen.Places.data() + from,
                            chosen.Later.data() + from, count);
}

bool IsDotName(const char* name) {
  return name[0] == '.' &&
         (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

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

DWORD ChooseFiles(const std::string& folder, const char* mask, Chosen& chosen,
                  FileWorkers& workers) try {
  // Joined to the folder, such a mask would list another folder (a
  // subfolder, the parent), whose names the rewrite would then take for
  // this folder's.
  if (std::strpbrk(mask, PathCharacters)) return NO_ERROR;
  std::string pattern;
  if (!Join(pattern, folder, mask)) return ERROR_NOT_ENOUGH_MEMORY;
  WIN32_FIND_DATA record;
  // Each look-up a thread does is one the walk need not wait for.
  const DWORD flags = workers.Running() ? FIND_FIRST_EX_LOOK_UP_LATER : 0;
  ScopedListing listing(FindFirstFileExA(pattern.c_str(), FindExInfoStandard,
                                         &record, FindExSearchNameMatch,
                                         nullptr, flags));
  DWORD failure = NO_ERROR;
  if (!Listed(listing, failure)) return failure;
  do {
    if (record.LookUpLater) {
      // A regular file, nothing of it to print until it is looked up; its
      // place is held with the others, before the listing prints anything.
      if (!AddChosen(chosen, record)) return ERROR_NOT_ENOUGH_MEMORY;
      continue;
    }
    if (!HoldPlacesOwed(chosen, workers)) return ERROR_NOT_ENOUGH_MEMORY;
    const EntryChoice choice =
        ChooseEntry(record.dwFileAttributes, record.dwReserved0);
    if (record.NameError != NO_ERROR && choice != EntryChoice::Folder) {
      ReportLostName(folder, record, workers.WalkReport());
      continue;
    }
    if (FileToDo(record, workers.WalkReport()) && !AddChosen(chosen, record))
      return ERROR_NOT_ENOUGH_MEMORY;
  } while (FindNextFileA(listing, &record));
  const DWORD ended = Ended();
  if (!HoldPlacesOwed(chosen, workers)) return ERROR_NOT_ENOUGH_MEMORY;
  return ended;
} catch (const std::bad_alloc&) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

// Fills the places of the files not handed out: no place is left open,
// and each says what the listing would have. A path that cannot be made
// leaves its place as it is, the report not whole.
void FillPlacesLeft(const std::string& folder, Chosen& chosen,
                    FileWorkers& workers) {
  std::string path;
  for (int32_t i = chosen.HandedUpTo; i < chosen.Files.Count; ++i) {
    if (!chosen.Places[size_t(i)]) continue;
    uint64_t size = 0;
    if (!Join(path, folder, chosen.Files.Names[i])) {
      workers.LosePlace(chosen.Places[size_t(i)]);
      continue;
    }
    workers.LookUp(path, chosen.Places[size_t(i)], size);
  }
  chosen.HandedUpTo = chosen.Files.Count;
}

DWORD ListSubfolders(const std::string& folder, NameList& subfolders,
                     ReportSink& report) {
  std::string pattern;
  if (!Join(pattern, folder, "*.*")) return ERROR_NOT_ENOUGH_MEMORY;
  // Asking for folders alone spares the file system the other entries'
  // details, and on Windows their short names; the directory bit is still
  // tested, since the request is only a hint.
  WIN32_FIND_DATA record;
  ScopedListing listing(
      FindFirstFileExA(pattern.c_str(), FindExInfoBasic, &record,
                       FindExSearchLimitToDirectories, nullptr, 0));
  DWORD failure = NO_ERROR;
  if (!Listed(listing, failure)) return failure;
  do {
    if (!WalksInto(record.dwFileAttributes, record.dwReserved0) ||
        IsDotName(record.cFileName))
      continue;
    if (record.NameError != NO_ERROR)
      ReportLostName(folder, record, report);
    else if (!subfolders.Add(record.cFileName, 0))
      return ERROR_NOT_ENOUGH_MEMORY;
  } while (FindNextFileA(listing, &record));
  return Ended();
}

bool LookUpChosenFile(const std::string& path, uint64_t& size,
                      ReportSink& report, HANDLE* opened) {
  WIN32_FIND_DATA record;
  // Gone since the listing: passed over, as the listing would have.
  if (!(opened ? LookUpToInspect(path.c_str(), &record, opened)
               : LookUpListedEntry(path.c_str(), &record)))
    return false;
  if (FileToDo(record, report)) {
    size = record.nFileSizeLow;
    return true;
  }
  if (opened && *opened != INVALID_HANDLE_VALUE) {
    CloseHandle(*opened);
    *opened = INVALID_HANDLE_VALUE;
  }
  return false;
}
