// What a refused command line gets: its error line and the usage text.
#ifndef NELVO_CLI_USAGE_H_
#define NELVO_CLI_USAGE_H_

#include <string>

// format with its one "%s" replaced by text, however long text is: the error
// line as ShowUsage prints it. Empty when memory for it cannot be had.
std::string FormatText(const char* format, const char* text);

void ShowUsage(const char* format, const char* text);
// The same for nelvo-check, with its own usage text.
void ShowCheckUsage(const char* format, const char* text);

#endif  // NELVO_CLI_USAGE_H_
