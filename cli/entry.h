// What both commands' entries do around their own part: the arguments read
// as the platform hands them over, the process set up before anything is
// read or written, and the end that tells of a report not written whole.
#ifndef NELVO_CLI_ENTRY_H_
#define NELVO_CLI_ENTRY_H_

// A command's own part: its options read from the arguments and, unless
// they are refused (the usage shown), its run. Gives its exit status.
typedef int (*CommandBody)(int argc, const char* const* argv);

// main's work for either command, with body as its own part; the status to
// end the process with.
int CommandMain(int argc, char** argv, CommandBody body);

#endif  // NELVO_CLI_ENTRY_H_
