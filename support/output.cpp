#include "support/output.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/console.h"
#include "platform/last_error.h"
#include "support/quoted_path.h"

// Standard output stays in the C library's text mode: on Windows every LF
// leaves the process as CR LF, as a console program's report should.

namespace {

// Standard output is written by one thread, but a print that memory ran
// short for may be noted by any.
std::atomic<DWORD> FirstError{NO_ERROR};

void NoteConsoleWrite(DWORD code) {
  DWORD none = NO_ERROR;
  if (code != NO_ERROR) FirstError.compare_exchange_strong(none, code);
}

// A refused write leaves its mark on the stream until the end; the code is
// taken at once, before another call can replace it.
void NoteFailure() {
  if (FirstError.load() != NO_ERROR || !std::ferror(stdout)) return;
  const DWORD code = LastLibraryError();
  NoteConsoleWrite(code == NO_ERROR ? DWORD(ERROR_WRITE_FAULT) : code);
}

// Standard output as the prints' sink: a print made whole is one write,
// to a console as text of its own, else through the C library.
class StandardOutputSink final : public ReportSink {
 public:
  void Take(const char* text, size_t length) override {
    if (ReportGoesToConsole())
      return NoteConsoleWrite(WriteConsoleText(text, length));
    std::fwrite(text, 1, length, stdout);
    NoteFailure();
  }
};

StandardOutputSink Out;

// Whether prints to `to` are made whole before they go: to standard output
// that is no console they go through the C library as they are made.
bool Whole(const ReportSink& to) {
  return &to != &Out || ReportGoesToConsole();
}

// A print to a console is made whole before it goes, and goes in one
// write: the C library would hand it over a character at a time, and a
// character of a name could arrive in parts. A print mostly fits the
// block, so that the report that memory ran out needs none.
const size_t ConsoleBlockSize = 1024;

// A line of length bytes and its line end: the block on the stack, or one
// taken for it; null when none could be had.
class ConsoleLine {
 public:
  explicit ConsoleLine(size_t length) : Length(length) {
    if (Length + 1 > sizeof Block)
      Large.reset(new (std::nothrow) char[Length + 1]);
  }
  char* Start() { return Length + 1 > sizeof Block ? Large.get() : Block; }
  // Ends the line made in Start() and writes it to `to`.
  void Write(ReportSink& to) {
    Start()[Length] = '\n';
    to.Take(Start(), Length + 1);
  }

 private:
  char Block[ConsoleBlockSize];
  std::unique_ptr<char[]> Large;
  size_t Length;
};

void WholeLine(ReportSink& to, const char* text, size_t length) {
  ConsoleLine line(length);
  if (!line.Start()) return NoteConsoleWrite(ERROR_NOT_ENOUGH_MEMORY);
  std::memcpy(line.Start(), text, length);
  line.Write(to);
}

template <typename... Values>
void WholeFormatted(ReportSink& to, const char* format, Values... values) {
  char block[ConsoleBlockSize];
  const int length = std::snprintf(block, sizeof block, format, values...);
  if (length < 0) return NoteConsoleWrite(ERROR_WRITE_FAULT);
  if (size_t(length) < sizeof block) return to.Take(block, size_t(length));
  std::unique_ptr<char[]> whole(new (std::nothrow) char[size_t(length) + 1]);
  if (!whole) return NoteConsoleWrite(ERROR_NOT_ENOUGH_MEMORY);
  std::snprintf(whole.get(), size_t(length) + 1, format, values...);
  to.Take(whole.get(), size_t(length));
}

void WritePiece(const char* piece, size_t length, void*) {
  std::fwrite(piece, 1, length, stdout);
}

void CountPiece(const char*, size_t length, void* context) {
  *static_cast<size_t*>(context) += length;
}

void CopyPiece(const char* piece, size_t length, void* context) {
  char** to = static_cast<char**>(context);
  std::memcpy(*to, piece, length);
  *to += length;
}

// The shown path is measured first, so that the line is made in one block.
void WholePathLine(ReportSink& to, const char* lead, const char* path) {
  size_t length = std::strlen(lead);
  QuotePath(path, CountPiece, &length);
  ConsoleLine line(length);
  if (!line.Start()) return NoteConsoleWrite(ERROR_NOT_ENOUGH_MEMORY);
  char* end = line.Start();
  CopyPiece(lead, std::strlen(lead), &end);
  QuotePath(path, CopyPiece, &end);
  line.Write(to);
}

}  // namespace

ReportSink& StandardOutput() {
  return Out;
}

void PrintLine(const char* text) {
  if (Whole(Out)) return WholeLine(Out, text, std::strlen(text));
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  NoteFailure();
}

void PrintLine(const std::string& text) {
  if (Whole(Out)) return WholeLine(Out, text.data(), text.size());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  NoteFailure();
}

void PrintFormatted(const char* format, const char* text) {
  if (Whole(Out)) return WholeFormatted(Out, format, text);
  std::printf(format, text);
  NoteFailure();
}

void PrintFormatted(const char* format, int number) {
  if (Whole(Out)) return WholeFormatted(Out, format, number);
  std::printf(format, number);
  NoteFailure();
}

void PrintPathLine(ReportSink& to, const char* lead, const char* path) {
  if (Whole(to)) return WholePathLine(to, lead, path);
  std::fputs(lead, stdout);
  QuotePath(path, WritePiece, nullptr);
  std::fputc('\n', stdout);
  NoteFailure();
}

bool ReportIntact() {
  return FirstError.load() == NO_ERROR;
}

bool FlushReport() {
  std::fflush(stdout);
  NoteFailure();
  return ReportIntact();
}

DWORD ReportError() {
  return FirstError.load();
}

void WriteReport(const char* text, size_t length) {
  if (length == 0) return;
  if (!ReportGoesToConsole()) {
    std::fwrite(text, 1, length, stdout);
    return NoteFailure();
  }
  // To a console a line to a write, as each print goes.
  while (length > 0) {
    const char* end = static_cast<const char*>(std::memchr(text, '\n', length));
    const size_t line = end ? size_t(end - text) + 1 : length;
    NoteConsoleWrite(WriteConsoleText(text, line));
    text += line;
    length -= line;
  }
}

void NoteReportLost(DWORD code) {
  NoteConsoleWrite(code);
}

void ForgetReportLost() {
  FirstError = NO_ERROR;
}
