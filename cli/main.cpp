// The process entry: options first, then the run.
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/run.h"
#include "cli/run_state.h"
#include "cli/usage.h"
#include "platform/platform.h"
#include "support/command_line.h"

namespace {

int RealMain(int argc, const char* const* argv) {
  PreparePlatform();
  const Options options = ReadOptions(argc, argv);
  if (options.RejectFormat) {
    ShowUsage(options.RejectFormat, options.Rejected);
    return 1;
  }
  KeepTimes = options.KeepTimes;
  return Run(options.MaskString.c_str());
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
