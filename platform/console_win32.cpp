// The report's way to a console window on Windows: UTF-16 through
// WriteConsoleW, so that the console's own code page never comes into it.
// Only the console writer lives here; a file or a pipe takes the report
// through the C library.
#include <climits>
#include <memory>
#include <new>

#include "platform/console.h"
#include "support/console_text.h"

namespace {

// Units a print of the report mostly fits in, with its CRs added: the
// report that memory ran out needs none.
const size_t BlockUnits = 2048;

DWORD WriteUnits(HANDLE console, const char16_t* text, size_t length) {
  while (length > 0) {
    size_t left = ConsoleWriteLength(text, length, ConsoleWriteUnits);
    length -= left;
    while (left > 0) {
      DWORD written = 0;
      if (!WriteConsoleW(console, text, DWORD(left), &written, nullptr)) {
        const DWORD code = GetLastError();
        return code != NO_ERROR ? code : ERROR_WRITE_FAULT;
      }
      // A console that takes nothing would be asked for ever.
      if (written == 0 || written > left) return ERROR_WRITE_FAULT;
      text += written;
      left -= written;
    }
  }
  return NO_ERROR;
}

}  // namespace

bool ReportGoesToConsole() {
  // Standard output stays what it was at the start for the whole run.
  static const bool console = [] {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  }();
  return console;
}

DWORD WriteConsoleText(const char* text, size_t length) {
  if (length == 0) return NO_ERROR;
  if (length > size_t(INT_MAX) / 2) return ERROR_NOT_ENOUGH_MEMORY;
  // The process's code page is the one the text was made in: UTF-8 where
  // the manifest's setting holds, the legacy ANSI page where it does not.
  const int units =
      MultiByteToWideChar(CP_ACP, 0, text, int(length), nullptr, 0);
  if (units <= 0) return GetLastError();
  char16_t block[BlockUnits];
  std::unique_ptr<char16_t[]> large;
  char16_t* wide = block;
  // Room for a CR before every unit, however many are LFs.
  const size_t room = 2 * size_t(units);
  if (room > BlockUnits) {
    large.reset(new (std::nothrow) char16_t[room]);
    if (!large) return ERROR_NOT_ENOUGH_MEMORY;
    wide = large.get();
  }
  // The system fills the block as WCHARs, which are UTF-16 units too.
  if (MultiByteToWideChar(CP_ACP, 0, text, int(length),
                          reinterpret_cast<LPWSTR>(wide), units) != units)
    return GetLastError();
  const size_t total = AddCarriageReturns(wide, size_t(units));
  return WriteUnits(GetStdHandle(STD_OUTPUT_HANDLE), wide, total);
}
