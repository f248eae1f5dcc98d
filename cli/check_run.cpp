#include "cli/check_run.h"

#include <string>

#include "cli/run.h"
#include "platform/file_threads.h"
#include "platform/last_error.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "repair/check_file.h"
#include "repair/restore_stopped.h"
#include "repair/walk_folder.h"
#include "support/failure_report.h"
#include "support/output.h"
#include "support/run_state.h"

namespace {

// One path the user named. A file is taken as the walk takes the entries it
// lists, whatever its name: a link is not followed, and a file that is not
// a plain one is skipped by attribute.
void CheckPath(const char* named) {
  std::string path;
  if (!FullPath(named, path))
    return ReportFailure(StandardOutput(), GetLastError(), named);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return ReportFailure(StandardOutput(), GetLastError(), path);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    DropRootSeparator(path);
    return WalkFolder(path, CheckAction, FileThreadsWanted(),
                      FileThreadsForWaits());
  }
  if ((attributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL)) &&
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return CheckFile(path, StandardOutput());
  if (ShowWalk)
    PrintPathLine(StandardOutput(), "skip file by attribute : ", path.c_str());
}

bool CheckPaths(const CheckOptions& options) {
  if (!TakeMasks(options.MaskString) || !BeginReport(options.MaskString))
    return false;
  for (int i = 0; i < options.PathCount && ReportIntact(); ++i) {
    CheckPath(options.Paths[i]);
    EndIfInterrupted();
  }
  return true;
}

}  // namespace

// The check's files are looked at and reported on the run's threads, as
// nelvo's are rewritten, each file's lines in its place in the report; the
// walk tells each file whether its name was listed before in its folder
// (a name listed twice is named once).
int RunCheck(const CheckOptions& options) {
  ShowWalk = !options.Quiet;
  // nelvo puts a stopped run's files back before anything else; until it
  // has, what the check finds may be a file half written.
  const bool journalWaits = StoppedRunWaits();
  if (journalWaits)
    PrintLine("an interrupted run's files wait to be put back: run nelvo");
  const bool walked =
      options.PathCount == 0
          ? WalkCurrentFolder(options.MaskString, CheckAction,
                              FileThreadsWanted(), FileThreadsForWaits())
          : CheckPaths(options);
  if (!walked) return CheckFailed;
  // A report that stopped short has no summary, as after an interrupt.
  if (ReportIntact())
    PrintFormatted("%d files need repair.\n", int(NeedsRepairCount));
  // A file that could not be read may need repair too: "none" would be a
  // promise the check cannot make.
  if (FailureCount > 0 || journalWaits) return CheckFailed;
  return NeedsRepairCount > 0 ? CheckNeedsRepair : CheckClean;
}
