#include "support/failure_report.h"

#include "cli/run_state.h"
#include "support/output.h"

std::string SystemErrorText(DWORD code) {
  char text[256];
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  // Only what the system filled in is ever shown.
  if (length == 0 || length >= sizeof text)
    return "error " + std::to_string(code);
  return std::string(text, length);
}

void ReportFailure(DWORD code, const std::string& path) {
  PrintFormatted("%s : %s\n", SystemErrorText(code).c_str(), path.c_str());
  ++FailureCount;
}
