// The one shape of a failure report: the system's own text for an error,
// " : " and the path it happened to.
#ifndef NELVO_SUPPORT_FAILURE_REPORT_H_
#define NELVO_SUPPORT_FAILURE_REPORT_H_

#include <string>

#include "platform/win32_types.h"
#include "support/output.h"

// nelvo's own failure, for which the system has neither a code nor a text:
// the file changed while it was being read (another program wrote to it,
// or a network client gave a length that was out of date), so the bytes
// read are not the whole file. Win32 leaves the codes with bit 29 set to
// programs; no errno value comes near it.
constexpr DWORD ErrorChangedWhileRead = 0x20000001;

// Needs no memory of its own: memory running out is reported this way too.
// The line goes to `to` (support/output.h), counted in FailureCount.
void ReportFailure(ReportSink& to, DWORD code, const char* path);
void ReportFailure(ReportSink& to, DWORD code, const std::string& path);

// The one line on standard error when the report could not be written:
// "Error-can't write the report: " and the system's text for ReportError.
void ShowLostReport();

// The report of a file that a failed write left neither as it was nor
// repaired: nelvo's own words, in the same shape, with the system's text
// for the error that started it.
void ReportDamage(ReportSink& to, DWORD code, const std::string& path);

#endif  // NELVO_SUPPORT_FAILURE_REPORT_H_
