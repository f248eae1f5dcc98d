// nelvo's process entry: its options, then the repair.
#include "cli/entry.h"
#include "cli/options.h"
#include "cli/run.h"
#include "cli/usage.h"
#include "support/run_state.h"

namespace {

int Repair(int argc, const char* const* argv) {
  const Options options = ReadOptions(argc, argv);
  if (options.RejectFormat) {
    ShowUsage(options.RejectFormat, options.Rejected);
    return 1;
  }
  KeepTimes = options.KeepTimes;
  return Run(options.MaskString);
}

}  // namespace

int main(int argc, char** argv) {
  return CommandMain(argc, argv, Repair);
}
