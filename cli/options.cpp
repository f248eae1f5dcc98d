#include "cli/options.h"

#include "cli/run.h"
#include "platform/paths.h"

namespace {

const char TooManyStrings[] = "Error-too many string option : %s";
const char IllegalOption[] = "Error-illegal option : %s";

// Where "/" does not start every option, a path such as /tmp/docs must not
// be read as -t: only the exact spellings of the options are taken.
bool IsOption(const char* argument) {
  if (argument[0] == '-') return true;
  if (argument[0] != '/') return false;
  if (SlashStartsAnyOption) return true;
  const char letter = argument[1];
  return ((letter == 't' || letter == 'T') && argument[2] == '\0') ||
         ((letter == 'm' || letter == 'M') && argument[2] == '=');
}

}  // namespace

Options ReadOptions(int argc, const char* const* argv) {
  Options options;
  options.MaskString = DefaultMaskString;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    const char* refusal = nullptr;
    if (!IsOption(argument)) {
      refusal = TooManyStrings;
    } else if (argument[1] == 't' || argument[1] == 'T') {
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
