// nelvo-check's process entry: its options, then the check.
#include "cli/arguments.h"
#include "cli/check_options.h"
#include "cli/check_run.h"
#include "cli/run.h"
#include "cli/usage.h"
#include "platform/process.h"

namespace {

int RealMain(int argc, const char* const* argv) {
  PreparePlatform();
  const CheckOptions options = ReadCheckOptions(argc, argv);
  if (options.RejectFormat) {
    ShowCheckUsage(options.RejectFormat, options.Rejected);
    return FinishRun(CheckFailed);
  }
  return FinishRun(RunCheck(options));
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  ReadArguments(argc, argv, arguments);
  return RealMain(int(arguments.Values.size()), arguments.Values.data());
}
