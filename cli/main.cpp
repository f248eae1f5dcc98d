// The process entry: options first, then the run.
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/run.h"
#include "cli/run_state.h"
#include "cli/usage.h"
#include "platform/platform.h"
#include "support/command_line.h"
#include "support/failure_report.h"
#include "support/output.h"

namespace {

// Whatever the run's status, a report that could not be written whole is
// told on standard error and ends with a status of its own.
int Finish(int status) {
  if (FlushReport()) return status;
  ShowLostReport();
  return ReportLostStatus;
}

int RealMain(int argc, const char* const* argv) {
  PreparePlatform();
  const Options options = ReadOptions(argc, argv);
  if (options.RejectFormat) {
    ShowUsage(options.RejectFormat, options.Rejected);
    return Finish(1);
  }
  KeepTimes = options.KeepTimes;
  return Finish(Run(options.MaskString));
}

}  // namespace

int main(int argc, char** argv) {
  // Where the platform gives the command line whole, it is split here by
  // nelvo's one rule, whatever the C runtime made of it.
  std::vector<std::string> split;
  std::vector<const char*> arguments(argv, argv + argc);
  if (const char* line = WholeCommandLine()) {
    split = SplitCommandLine(line);
    arguments.clear();
    for (const std::string& argument : split)
      arguments.push_back(argument.c_str());
  }
  return RealMain(int(arguments.size()), arguments.data());
}
