#include "cli/entry.h"

#include "cli/arguments.h"
#include "cli/run.h"
#include "platform/process.h"

int CommandMain(int argc, char** argv, CommandBody body) {
  Arguments arguments;
  ReadArguments(argc, argv, arguments);
  PreparePlatform();
  return FinishRun(body(int(arguments.Values.size()), arguments.Values.data()));
}
