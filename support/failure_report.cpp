#include "support/failure_report.h"

#include <cstdio>

#include "platform/last_error.h"
#include "support/output.h"
#include "support/run_state.h"

namespace {

const DWORD TextSize = 256;

// The system's text for code in a block of nelvo's own, so that a report
// needs no memory: the one it makes most often is that memory ran out.
void FillSystemText(DWORD code, char (&text)[TextSize]) {
  if (code == ErrorChangedWhileRead) {
    std::snprintf(text, TextSize, "%s", "File changed while being read");
    return;
  }
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, TextSize, nullptr);
  // Only what the system filled in is ever shown.
  if (length == 0 || length >= TextSize)
    std::snprintf(text, TextSize, "error %lu",
                  static_cast<unsigned long>(code));
  else
    text[length] = '\0';
}

// The text within one line: without the line end (and the space before it)
// that a Windows text ends with.
void TrimLineEnd(char (&text)[TextSize]) {
  size_t length = std::char_traits<char>::length(text);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == ' '))
    text[--length] = '\0';
}

}  // namespace

void ReportFailure(ReportSink& to, DWORD code, const char* path) {
  char text[TextSize];
  FillSystemText(code, text);
  // The system's text as it comes, its own line end and all; the path as
  // the report shows one.
  char lead[TextSize + sizeof " : "];
  std::snprintf(lead, sizeof lead, "%s : ", text);
  PrintPathLine(to, lead, path);
  ++FailureCount;
}

void ReportFailure(ReportSink& to, DWORD code, const std::string& path) {
  ReportFailure(to, code, path.c_str());
}

void ShowLostReport() {
  char text[TextSize];
  FillSystemText(ReportError(), text);
  TrimLineEnd(text);
  std::fprintf(stderr, "Error-can't write the report: %s\n", text);
}

void ReportDamage(ReportSink& to, DWORD code, const std::string& path) {
  char cause[TextSize];
  FillSystemText(code, cause);
  TrimLineEnd(cause);
  char lead[TextSize + sizeof "File left damaged () : "];
  std::snprintf(lead, sizeof lead, "File left damaged (%s) : ", cause);
  PrintPathLine(to, lead, path.c_str());
  ++FailureCount;
}
