// nelvo-check's process entry: its options, then the check.
#include "cli/check_options.h"
#include "cli/check_run.h"
#include "cli/entry.h"
#include "cli/usage.h"

namespace {

int Check(int argc, const char* const* argv) {
  const CheckOptions options = ReadCheckOptions(argc, argv);
  if (options.RejectFormat) {
    ShowCheckUsage(options.RejectFormat, options.Rejected);
    return CheckFailed;
  }
  return RunCheck(options);
}

}  // namespace

int main(int argc, char** argv) {
  return CommandMain(argc, argv, Check);
}
