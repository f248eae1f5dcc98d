#include "cli/check_run.h"

#include "cli/run.h"
#include "cli/run_state.h"
#include "repair/check_file.h"
#include "support/output.h"

int RunCheck(const char* maskString) {
  if (!WalkCurrentFolder(maskString, CheckFile)) return CheckFailed;
  // A report that stopped short has no summary, as after an interrupt.
  if (ReportIntact())
    PrintFormatted("%d files need repair.\n", int(NeedsRepairCount));
  // A file that could not be read may need repair too: "none" would be a
  // promise the check cannot make.
  if (FailureCount > 0) return CheckFailed;
  return NeedsRepairCount > 0 ? CheckNeedsRepair : CheckClean;
}
