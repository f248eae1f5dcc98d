#include "support/output.h"

#include <cstdio>

// Standard output stays in the C library's text mode: on Windows every LF
// leaves the process as CR LF, as a console program's report should.

void PrintLine(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
}

void PrintLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

void PrintFormatted(const char* format, const char* text) {
  std::printf(format, text);
}

void PrintFormatted(const char* format, const char* first, const char* second) {
  std::printf(format, first, second);
}

void PrintFormatted(const char* format, int number) {
  std::printf(format, number);
}
