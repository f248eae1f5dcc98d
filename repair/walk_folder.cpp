#include "repair/walk_folder.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/file_threads.h"
#include "platform/last_error.h"
#include "platform/list_ahead.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "repair/file_workers.h"
#include "repair/folder_listing.h"
#include "repair/scoped_handle.h"
#include "support/entry_attributes.h"
#include "support/failure_report.h"
#include "support/name_list.h"
#include "support/name_set.h"
#include "support/output.h"
#include "support/run_state.h"

namespace {

// Each step of a folder's visit gives NO_ERROR, or the failure that ended
// the visit: memory for it that could not be had, or a listing that could
// not be made. The folder is then reported once and the walk goes on with
// the next one.

// The run stops between two files on an interrupt, and as soon as the report
// can no longer be written: a file repaired with no record of it is what
// the report is there to prevent.
bool StopRequested() {
  return InterruptRequested() || !ReportIntact();
}

// The folders listed ahead of the walk (platform/list_ahead.h), from the
// moment threads do its files: the walk's own listings are then what the
// run waits for (a clean tree of small files spent a third of the walk's
// time reading folders). However the walk ends, nothing more is listed
// ahead for it.
struct ListingAhead {
  bool On = false;
  void Start() {
    if (On) return;
    ListAheadStart();
    On = true;
  }
  ~ListingAhead() {
    if (On) ListAheadEnd();
  }
};

// What the walk does with the files it chooses, and who does it.
struct Doers {
  const FileAction& Action;
  FileWorkers Workers;
  ListingAhead& Listing;
  // The names handed out in the folder being visited.
  NameSet Seen;

  // The workers' pace after a file handed out or done: once threads do the
  // files, folders are listed ahead.
  bool Paced() {
    if (!Workers.Pace()) return false;
    Listing.Start();
    return true;
  }
};

// Whether the name was handed out earlier in its folder's visit: listed
// under two masks, it is done the second time once the first is finished,
// as one thread would do it, and named once.
enum class NameListed { First, Before, Unknown };

// Unknown when the note cannot be made: such a file is done alone, as one
// listed before is, but named as a first one is, since a file left out of
// nelvo-check's report would pass for one with nothing to repair. Under one
// mask no name is listed twice, and none is noted.
NameListed ListedBefore(NameSet& seen, const char* name) try {
  if (MaskSet.Count <= 1) return NameListed::First;
  return seen.Add(name) ? NameListed::First : NameListed::Before;
} catch (const std::bad_alloc&) {
  return NameListed::Unknown;
}

// The folder's chosen files from `from` on handed to the workers, each with
// the folder as it was listed, so that the tree guard holds for it as the
// walk goes on.
DWORD HandFiles(const std::string& folder, Chosen& chosen, Doers& doers,
                int32_t from) try {
  const NameList& files = chosen.Files;
  FileWorkers& workers = doers.Workers;
  // Without the hold, a file is opened by its path: only while the walk is
  // still in its folder.
  const std::shared_ptr<const ListedFolder> held = HoldListedFolder();
  std::string path;
  chosen.HandedUpTo = from;
  for (int32_t i = from; i < files.Count && !StopRequested(); ++i) {
    if (!Join(path, folder, files.Names[i])) return ERROR_NOT_ENOUGH_MEMORY;
    const NameListed listed = ListedBefore(doers.Seen, files.Names[i]);
    bool taken = false;
    const bool goOn = workers.Hand(path, uint32_t(files.Values[i]), held,
                                   !held || listed != NameListed::First,
                                   listed == NameListed::Before,
                                   chosen.Places[size_t(i)], taken);
    // A file taken has its place filled by the workers, even on the way out.
    if (taken) chosen.HandedUpTo = i + 1;
    if (!goOn) break;
    doers.Paced();
  }
  workers.Release();
  return NO_ERROR;
} catch (const std::bad_alloc&) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

// One folder's own files: its line, its listings by mask, the action on
// each file chosen.
DWORD VisitFiles(const std::string& folder, Doers& doers) {
  if (ShowWalk) PrintPathLine(doers.Workers.WalkReport(), "", folder.c_str());
  Chosen chosen;
  // However the visit ends, no place is left open.
  struct PlacesFilled {
    const std::string& Folder;
    Chosen& Files;
    FileWorkers& Workers;
    ~PlacesFilled() { FillPlacesLeft(Folder, Files, Workers); }
  } filled{folder, chosen, doers.Workers};
  NameList& files = chosen.Files;
  for (int32_t i = 0; i < MaskSet.Count; ++i) {
    const DWORD failure =
        ChooseFiles(folder, MaskSet.Names[i], chosen, doers.Workers);
    if (failure != NO_ERROR) return failure;
  }
  doers.Seen.Clear();
  if (doers.Workers.Running() && files.Count > 0)
    return HandFiles(folder, chosen, doers, 0);
  std::string path;
  for (int32_t i = 0; i < files.Count && !StopRequested(); ++i) {
    if (!Join(path, folder, files.Names[i])) return ERROR_NOT_ENOUGH_MEMORY;
    doers.Workers.DoHere(
        path, ListedBefore(doers.Seen, files.Names[i]) == NameListed::Before);
    // Grown, the workers do the rest of the folder.
    if (doers.Paced()) return HandFiles(folder, chosen, doers, i + 1);
  }
  return NO_ERROR;
}

// A folder whose files are done, and how far the walk has gone into its
// subfolders. Its path is the start of the walk's one path, which every
// folder on the stack below it begins with: a path of its own at every level
// would cost the walk the depth times the length of the deepest path.
struct Visit {
  size_t FolderLength;
  NameList Subfolders;
  int32_t Next = 0;
};

// The folder's files, then its place on the walk's stack with its
// subfolders.
DWORD Enter(std::vector<std::unique_ptr<Visit>>& visits,
            const std::string& folder, Doers& doers) try {
  const DWORD failure = VisitFiles(folder, doers);
  if (failure != NO_ERROR) return failure;
  if (StopRequested()) return NO_ERROR;
  std::unique_ptr<Visit> visit(new (std::nothrow) Visit);
  if (!visit) return ERROR_NOT_ENOUGH_MEMORY;
  visit->FolderLength = folder.size();
  const DWORD listed =
      ListSubfolders(folder, visit->Subfolders, doers.Workers.WalkReport());
  if (listed != NO_ERROR) return listed;
  visits.push_back(std::move(visit));
  return NO_ERROR;
} catch (const std::bad_alloc&) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

bool Copy(std::string& to, const std::string& from) try {
  to = from;
  return true;
} catch (const std::bad_alloc&) {
  return false;
}

// The walk's path made that of the subfolder `name` of the folder it holds
// the first `length` bytes of; on failure it holds that folder again.
bool Descend(std::string& path, size_t length, const char* name) try {
  path.resize(length);
  path += PathSeparator;
  path += name;
  return true;
} catch (const std::bad_alloc&) {
  path.resize(length);
  return false;
}

void EnterOrReport(std::vector<std::unique_ptr<Visit>>& visits,
                   const std::string& folder, Doers& doers) {
  const DWORD failure = Enter(visits, folder, doers);
  if (failure != NO_ERROR)
    ReportFailure(doers.Workers.WalkReport(), failure, folder);
}

}  // namespace

// Depth first and pre-order, with the folders being visited on a stack of
// the walk's own rather than the call stack: a tree can be deeper than any
// call stack, and running out of one in the middle of a rewrite would leave
// that file half-written.
void WalkFolder(const std::string& top, const FileAction& action, int threads,
                int threadsForWaits) {
  ListingAhead listing;
  if (threads > 1) listing.Start();
  // However it ends, every file handed out is done and reported first,
  // before anything stops being listed ahead.
  std::unique_ptr<Doers> made;
  try {
    made.reset(new Doers{
        action,
        {threads, threadsForWaits > threads ? threadsForWaits : threads,
         action},
        listing,
        {}});
  } catch (const std::bad_alloc&) {
    // The workers' report keeps its slots in a deque, which takes memory
    // as it is made.
    ReportFailure(StandardOutput(), ERROR_NOT_ENOUGH_MEMORY, top);
    return;
  }
  Doers& doers = *made;
  // The one path of the walk: the folder being entered. A name is added on
  // the way down and cut on the way up.
  std::string folder;
  if (!Copy(folder, top)) {
    ReportFailure(doers.Workers.WalkReport(), ERROR_NOT_ENOUGH_MEMORY, top);
    return;
  }
  std::vector<std::unique_ptr<Visit>> visits;
  EnterOrReport(visits, folder, doers);
  while (!visits.empty() && !StopRequested()) {
    Visit& visit = *visits.back();
    if (visit.Next == visit.Subfolders.Count) {
      visits.pop_back();
      continue;
    }
    const char* name = visit.Subfolders.Names[visit.Next++];
    if (!Descend(folder, visit.FolderLength, name)) {
      ReportFailure(doers.Workers.WalkReport(), ERROR_NOT_ENOUGH_MEMORY,
                    folder);
      continue;
    }
    EnterOrReport(visits, folder, doers);
  }
}
