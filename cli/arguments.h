// The arguments a command reads, the same on every platform and runtime.
#ifndef NELVO_CLI_ARGUMENTS_H_
#define NELVO_CLI_ARGUMENTS_H_

#include <string>
#include <vector>

struct Arguments {
  std::vector<std::string> Split;  // owns them where nelvo split the line
  std::vector<const char*> Values;
};

// Where the platform gives the command line whole, it is split by nelvo's
// one rule, whatever the C runtime made of it; elsewhere argv as it came.
void ReadArguments(int argc, char** argv, Arguments& arguments);

#endif  // NELVO_CLI_ARGUMENTS_H_
