// Where the report goes when standard output is a console window: whether
// it is one (ReportGoesToConsole), and the write that gives it the report's
// text (WriteConsoleText). support/output.h decides between these and the
// C library's prints.
//
// The state kept: what standard output is, looked at on the first call and
// taken as it was then for the rest of the run.
#ifndef NELVO_PLATFORM_CONSOLE_H_
#define NELVO_PLATFORM_CONSOLE_H_

#include <cstddef>

#include "platform/win32_types.h"

// Whether standard output is a console window (Windows), which takes the
// report as text of its own rather than bytes in a code page: the report
// then goes to WriteConsoleText, one call a print, and none of it through
// the C library. False for a file, a pipe, and a POSIX terminal, which
// takes bytes as they stand. Standard output is looked at once.
bool ReportGoesToConsole();

// Writes text, length bytes in the process's code page with "\n" for a
// line end, to that console at once, whole lines to a write. NO_ERROR, or
// the system's code for the write that failed. Where there is no such
// console (POSIX), writes the bytes to standard output and flushes them.
DWORD WriteConsoleText(const char* text, size_t length);

#endif  // NELVO_PLATFORM_CONSOLE_H_
