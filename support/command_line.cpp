#include "support/command_line.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

std::vector<std::string> SplitCommandLine(const char* line) {
  std::vector<std::string> arguments;
  const char* p = line;
  std::string name;
  // A path may hold backslashes before a closing quote ("C:\dir\"): the
  // program's name takes its quotes alone.
  for (bool quoted = false; *p && (quoted || !IsBlank(*p)); ++p) {
    if (*p == '"')
      quoted = !quoted;
    else
      name += *p;
  }
  arguments.push_back(name);
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (*p == '\0') return arguments;
    std::string argument;
    bool quoted = false;
    while (*p && (quoted || !IsBlank(*p))) {
      if (*p == '\\') {
        size_t run = 0;
        while (*p == '\\') {
          ++run;
          ++p;
        }
        argument.append(*p == '"' ? run / 2 : run, '\\');
        if (*p != '"') continue;
        if (run % 2 == 1) {
          argument += '"';
          ++p;
          continue;
        }
      }
      if (*p == '"') {
        if (quoted && p[1] == '"') {
          argument += '"';
          ++p;
        }
        quoted = !quoted;
        ++p;
        continue;
      }
      argument += *p++;
    }
    arguments.push_back(argument);
  }
}
