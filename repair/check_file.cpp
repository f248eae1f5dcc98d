#include "repair/check_file.h"

#include <new>
#include <unordered_set>

#include "cli/run_state.h"
#include "platform/file_open.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "repair/file_contents.h"
#include "repair/line_ends.h"
#include "repair/scoped_handle.h"
#include "support/failure_report.h"
#include "support/output.h"

namespace {

// The names of the folder being looked at that were handed over already:
// the walk hands a folder's files over one after another, so a name seen
// since its first file came under an earlier mask. Kept here, not in the
// walk, so that nelvo's own walk pays nothing for it.
struct HandedInFolder {
  std::string Folder;
  std::unordered_set<std::string> Names;
};

HandedInFolder Handed;

// Whether path was handed over earlier in its folder's visit; a failure
// when memory for the note cannot be had.
bool HandedBefore(const std::string& path, bool& again) try {
  const size_t cut = path.rfind(PathSeparator);
  const size_t folderLength = cut == std::string::npos ? 0 : cut;
  if (Handed.Folder.compare(0, std::string::npos, path, 0, folderLength) != 0) {
    Handed.Folder.assign(path, 0, folderLength);
    Handed.Names.clear();
  }
  again = !Handed.Names.insert(path.substr(folderLength)).second;
  return true;
} catch (const std::bad_alloc&) {
  return false;
}

}  // namespace

void CheckFile(const std::string& path) {
  bool again = false;
  if (MaskSet.Count > 1 && !HandedBefore(path, again))
    return ReportFailure(ERROR_NOT_ENOUGH_MEMORY, path);
  ScopedFile file(OpenToInspect(path.c_str()));
  if (!file.Valid()) return ReportFailure(GetLastError(), path);
  FileContents contents;
  if (!ReadContents(file, path, contents)) return;
  if (again || !NeedsRepair(contents.Data.get(), contents.Length)) return;
  PrintPathLine("needs repair: ", path.c_str());
  ++NeedsRepairCount;
}
