#include "support/output.h"

#include <cstdio>

// Standard output stays in the C library's text mode: on Windows every LF
// leaves the process as CR LF, as a console program's report should.

namespace {

DWORD FirstError = NO_ERROR;

// A refused write leaves its mark on the stream until the end; the code is
// taken at once, before another call can replace it.
void NoteFailure() {
  if (FirstError != NO_ERROR || !std::ferror(stdout)) return;
  FirstError = LastLibraryError();
  if (FirstError == NO_ERROR) FirstError = ERROR_WRITE_FAULT;
}

}  // namespace

void PrintLine(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  NoteFailure();
}

void PrintLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  NoteFailure();
}

void PrintFormatted(const char* format, const char* text) {
  std::printf(format, text);
  NoteFailure();
}

void PrintFormatted(const char* format, const char* first, const char* second) {
  std::printf(format, first, second);
  NoteFailure();
}

void PrintFormatted(const char* format, int number) {
  std::printf(format, number);
  NoteFailure();
}

bool ReportIntact() {
  return FirstError == NO_ERROR;
}

bool FlushReport() {
  std::fflush(stdout);
  NoteFailure();
  return ReportIntact();
}

DWORD ReportError() {
  return FirstError;
}
