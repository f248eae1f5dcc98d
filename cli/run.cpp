#include "cli/run.h"

#include <cstring>
#include <new>

#include "platform/file_threads.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "repair/restore_stopped.h"
#include "repair/rewrite_file.h"
#include "repair/undo_journal.h"
#include "repair/walk_folder.h"
#include "support/failure_report.h"
#include "support/output.h"
#include "support/run_state.h"

const char DefaultMaskString[] = "*.txt;*.htm;*.html";

namespace {

// The current folder, however long; false when there is none (it may have
// been deleted under us).
bool GetCurrentFolder(std::string& folder) try {
  folder.assign(MAX_PATH, '\0');
  DWORD length = GetCurrentDirectoryA(DWORD(folder.size()), &folder[0]);
  // A result at least as large as the buffer is the size it needs.
  while (length >= folder.size()) {
    folder.assign(length, '\0');
    length = GetCurrentDirectoryA(DWORD(folder.size()), &folder[0]);
  }
  if (length == 0) return false;
  folder.resize(length);
  return true;
} catch (const std::bad_alloc&) {
  return false;
}

}  // namespace

bool SplitMasks(const char* s) try {
  const char* start = s;
  for (const char* p = s;; ++p) {
    if (*p != ';' && *p != '\0') continue;
    if (p > start && !MaskSet.Add(std::string(start, p).c_str(), 0))
      return false;
    if (*p == '\0') return true;
    start = p + 1;
  }
} catch (const std::bad_alloc&) {
  return false;
}

bool MaskLine(std::string& line) try {
  line = "file mask: ";
  for (int32_t i = 0; i < MaskSet.Count; ++i) {
    line += MaskSet.Names[i];
    line += ';';
  }
  return true;
} catch (const std::bad_alloc&) {
  return false;
}

bool ShowMasks() {
  std::string line;
  if (!MaskLine(line)) return false;
  PrintLine(line);
  return true;
}

bool TakeMasks(const char* maskString) {
  if (SplitMasks(maskString)) return true;
  ReportFailure(StandardOutput(), ERROR_NOT_ENOUGH_MEMORY, maskString);
  return false;
}

bool BeginReport(const char* maskString) {
  if (ShowWalk && !ShowMasks()) {
    ReportFailure(StandardOutput(), ERROR_NOT_ENOUGH_MEMORY, maskString);
    return false;
  }
  // Out at once, whatever the buffering: a report that cannot be written at
  // all then stops the run before its first file.
  return FlushReport();
}

void DropRootSeparator(std::string& folder) {
  if (!folder.empty() && folder.back() == PathSeparator) folder.pop_back();
}

void EndIfInterrupted() {
  // The walk stopped between two files: what was printed is what happened.
  if (!InterruptRequested()) return;
  // The interrupt gives the status; a lost report is still told.
  if (!FlushReport()) ShowLostReport();
  EndAsInterrupted();
}

bool WalkCurrentFolder(const char* maskString, const FileAction& action,
                       int threads, int threadsForWaits) {
  if (!TakeMasks(maskString)) return false;
  std::string folder;
  if (!GetCurrentFolder(folder)) {
    PrintLine("Error-can't get current folder!");
    return false;
  }
  DropRootSeparator(folder);
  if (!BeginReport(maskString)) return false;
  WalkFolder(folder, action, threads, threadsForWaits);
  // Before an interrupt ends the process too: what was written goes to the
  // disk, and the journal that covered it goes.
  FinishJournal();
  EndIfInterrupted();
  return true;
}

int Run(const char* maskString) {
  // What a run stopped before its end left part-written is put back first,
  // whatever this run is to repair.
  RestoreStoppedRuns(StandardOutput());
  // A report lost on the way is told, and gives the status, at the end.
  if (!WalkCurrentFolder(maskString, RepairAction, FileThreadsWanted(),
                         FileThreadsForWaits()))
    return 1;
  // A report that stopped short has no summary, as after an interrupt.
  if (ReportIntact())
    PrintFormatted("replaced %d files.\n", int(RewrittenCount));
  return 0;
}

int FinishRun(int status) {
  if (FlushReport()) return status;
  ShowLostReport();
  return ReportLostStatus;
}
