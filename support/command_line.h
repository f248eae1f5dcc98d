// A command line given as one string, split into its arguments by the one
// rule nelvo reads on every platform and with every C runtime.
#ifndef NELVO_SUPPORT_COMMAND_LINE_H_
#define NELVO_SUPPORT_COMMAND_LINE_H_

#include <string>
#include <vector>

// The program's name first, up to the first space or tab outside double
// quotes, its quotes dropped. Then the arguments: runs of spaces and tabs
// separate them outside double-quoted sections; a double quote opens or
// closes a section and is not kept; inside a section two double quotes in a
// row give one literal double quote and close the section; backslashes are
// literal except in a run just before a double quote, where 2n of them give
// n backslashes and the quote opens or closes a section, and 2n + 1 give n
// backslashes and a literal double quote. Nothing is expanded.
std::vector<std::string> SplitCommandLine(const char* line);

#endif  // NELVO_SUPPORT_COMMAND_LINE_H_
