#include "repair/check_file.h"

#include "cli/run_state.h"
#include "platform/platform.h"
#include "repair/file_contents.h"
#include "repair/line_ends.h"
#include "repair/scoped_handle.h"
#include "support/failure_report.h"
#include "support/output.h"

void CheckFile(const std::string& path, bool again) {
  ScopedFile file(OpenToInspect(path.c_str()));
  if (!file.Valid()) return ReportFailure(GetLastError(), path);
  FileContents contents;
  if (!ReadContents(file, path, contents)) return;
  if (again || !NeedsRepair(contents.Data.get(), contents.Length)) return;
  PrintFormatted("needs repair: %s\n", path.c_str());
  ++NeedsRepairCount;
}
