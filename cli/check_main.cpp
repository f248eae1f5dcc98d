// nelvo-check's process entry: the options nelvo takes but -t, then the
// check.
#include "cli/check_run.h"
#include "cli/options.h"
#include "cli/usage.h"
#include "platform/platform.h"

namespace {

int RealMain(int argc, const char* const* argv) {
  PreparePlatform();
  const Options options = ReadOptions(argc, argv, false);
  if (options.RejectFormat) {
    ShowCheckUsage(options.RejectFormat, options.Rejected);
    return CheckFailed;
  }
  return RunCheck(options.MaskString.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  return RealMain(argc, argv);
}
