// The process entry: options first, then the run.
#include "cli/arguments.h"
#include "cli/options.h"
#include "cli/run.h"
#include "cli/run_state.h"
#include "cli/usage.h"
#include "platform/process.h"
#include "support/failure_report.h"
#include "support/output.h"

namespace {

int RealMain(int argc, const char* const* argv) {
  PreparePlatform();
  const Options options = ReadOptions(argc, argv);
  if (options.RejectFormat) {
    ShowUsage(options.RejectFormat, options.Rejected);
    return FinishRun(1);
  }
  KeepTimes = options.KeepTimes;
  return FinishRun(Run(options.MaskString));
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  ReadArguments(argc, argv, arguments);
  return RealMain(int(arguments.Values.size()), arguments.Values.data());
}
