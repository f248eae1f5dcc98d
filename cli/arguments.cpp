#include "cli/arguments.h"

#include "platform/process.h"
#include "support/command_line.h"

void ReadArguments(int argc, char** argv, Arguments& arguments) {
  arguments.Values.assign(argv, argv + argc);
  const char* line = WholeCommandLine();
  if (!line) return;
  arguments.Split = SplitCommandLine(line);
  arguments.Values.clear();
  for (const std::string& argument : arguments.Split)
    arguments.Values.push_back(argument.c_str());
}
