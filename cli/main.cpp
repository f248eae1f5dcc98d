// The process entry: options first, then the run.
#include "cli/options.h"
#include "cli/run.h"
#include "cli/run_state.h"
#include "cli/usage.h"
#include "platform/platform.h"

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
  return RealMain(argc, argv);
}
