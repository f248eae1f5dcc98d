// The report on standard output: nelvo's only record of what it did.
#ifndef NELVO_SUPPORT_OUTPUT_H_
#define NELVO_SUPPORT_OUTPUT_H_

#include <cstddef>
#include <string>

#include "platform/win32_types.h"

// Where prints go: standard output, or the place in the report of a file
// being done while the walk goes on ahead, or the walk's own lines kept
// behind the files handed out before them. Each print is handed its target
// by the work it reports, never looked up, so that a file's lines go with
// the file whichever thread does it. Take gets each print whole, its line
// end included, as the console would.
class ReportSink {
 public:
  virtual void Take(const char* text, size_t length) = 0;

 protected:
  ~ReportSink() = default;
};

// Standard output itself, as a sink. The prints below write to it through
// the C library where it is no console, as they go, with no memory taken
// for a line.
ReportSink& StandardOutput();

// Writes text and a line end, to standard output.
void PrintLine(const char* text);
void PrintLine(const std::string& text);

// Writes format with each "%s" replaced by the next text and each "%d" by the
// next number, to standard output; no line end is added beyond the format's
// own.
void PrintFormatted(const char* format, const char* text);
void PrintFormatted(const char* format, int number);

// Writes lead, then path as the report shows a path or a name (quoted when it
// holds a control character: support/quoted_path.h), then a line end. Takes
// no memory, so that a shortage of it can be reported too.
void PrintPathLine(ReportSink& to, const char* lead, const char* path);

// Whether every print so far reached standard output, as far as the system
// has said: to a console each print is written before it returns; to a
// file or a pipe a print is only refused when its buffer is written out,
// at the latest by FlushReport.
bool ReportIntact();

// Writes out what the prints left buffered; then as ReportIntact.
bool FlushReport();

// The system's code for the first write to standard output that failed;
// NO_ERROR while the report is intact.
DWORD ReportError();

// Writes text that the prints made, whole lines, to standard output, as the
// prints themselves would have.
void WriteReport(const char* text, size_t length);

// The report is not whole, for a cause of nelvo's own (memory for a line
// kept back could not be had): as a refused write, from now on.
void NoteReportLost(DWORD code);

// The report intact again, as at the process's start. For tests, between
// cases; a run never calls it.
void ForgetReportLost();

#endif  // NELVO_SUPPORT_OUTPUT_H_
