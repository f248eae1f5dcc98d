// nelvo-check's run: the walk with a look at each file, and its summary.
#ifndef NELVO_CLI_CHECK_RUN_H_
#define NELVO_CLI_CHECK_RUN_H_

// The exit statuses: CI reads them.
enum CheckStatus {
  CheckClean = 0,        // no file needs repair
  CheckNeedsRepair = 1,  // some file does
  CheckFailed = 2,       // command line refused, no current folder, or a
                         // failure reported (a file that could not be read)
};

int RunCheck(const char* maskString);

#endif  // NELVO_CLI_CHECK_RUN_H_
