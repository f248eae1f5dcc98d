#include "cli/options.h"

#include "cli/run.h"

namespace {
const char TooManyStrings[] = "Error-too many string option : %s";
const char IllegalOption[] = "Error-illegal option : %s";
}  // namespace

Options ReadOptions(int argc, const char* const* argv, bool takesKeepTimes) {
  Options options;
  options.MaskString = DefaultMaskString;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    const char* refusal = nullptr;
    if (argument[0] != '-' && argument[0] != '/') {
      refusal = TooManyStrings;
    } else if (takesKeepTimes && (argument[1] == 't' || argument[1] == 'T')) {
      options.KeepTimes = !options.KeepTimes;
    } else if ((argument[1] == 'm' || argument[1] == 'M') &&
               argument[2] == '=') {
      options.MaskString = argument + 3;
    } else {
      refusal = IllegalOption;
    }
    if (refusal) {
      options.RejectFormat = refusal;
      options.Rejected = argument;
      return options;
    }
  }
  return options;
}
