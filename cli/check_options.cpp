#include "cli/check_options.h"

#include <cstring>

#include "cli/run.h"
#include "platform/paths.h"

namespace {

const char IllegalOption[] = "Error-illegal option : %s";

bool IsLetter(char c, char letter) {
  return c == letter || c == letter - 'a' + 'A';
}

// As nelvo reads its own: where "/" does not start every option, a path
// such as /tmp/docs is a path, and only the exact spellings are options.
bool IsOption(const char* argument) {
  if (argument[0] == '-') return true;
  if (argument[0] != '/') return false;
  if (SlashStartsAnyOption) return true;
  return (IsLetter(argument[1], 'q') && argument[2] == '\0') ||
         (IsLetter(argument[1], 'm') && argument[2] == '=');
}

}  // namespace

CheckOptions ReadCheckOptions(int argc, const char* const* argv) {
  CheckOptions options;
  options.MaskString = DefaultMaskString;
  int i = 1;
  for (; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "--") == 0) {
      ++i;
      break;
    }
    if (!IsOption(argument)) break;
    if (IsLetter(argument[1], 'q')) {
      options.Quiet = true;
    } else if (IsLetter(argument[1], 'm') && argument[2] == '=') {
      options.MaskString = argument + 3;
    } else {
      options.RejectFormat = IllegalOption;
      options.Rejected = argument;
      return options;
    }
  }
  options.Paths = argv + i;
  options.PathCount = argc - i;
  return options;
}
