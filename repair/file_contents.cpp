#include "repair/file_contents.h"

#include <cstdint>
#include <new>

#include "platform/file_io.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "support/failure_report.h"
#include "support/output.h"
#include "support/run_state.h"

namespace {

bool Refuse(ReportSink& report, DWORD code, const std::string& path) {
  ReportFailure(report, code, path);
  return false;
}

}  // namespace

bool ReadUpTo(HANDLE file, unsigned char* to, size_t length, size_t& got) {
  got = 0;
  while (got < length) {
    const size_t left = length - got;
    const DWORD want = DWORD(left < LargestCall ? left : LargestCall);
    DWORD read = 0;
    if (!ReadFile(file, to + got, want, &read, nullptr)) return false;
    got += read;
    if (read < want) break;
  }
  return true;
}

bool ReadAll(HANDLE file, unsigned char* to, size_t length) {
  size_t got = 0;
  if (!ReadUpTo(file, to, length, got)) return false;
  if (got == length) return true;
  SetLastError(ERROR_HANDLE_EOF);
  return false;
}

Readable FileToRead(HANDLE file, LARGE_INTEGER& size) {
  if (GetFileType(file) != FILE_TYPE_DISK) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return Readable::Failed;
  }
  if (!GetFileSizeEx(file, &size)) return Readable::Failed;
  // A first hand-over of the file may have lengthened it past 4 GiB.
  if (size.QuadPart < 0 || uint64_t(size.QuadPart) > 0xFFFFFFFFu)
    return Readable::TooLarge;
  return Readable::Yes;
}

bool ReadContents(HANDLE file, const std::string& path, FileContents& contents,
                  ReportSink& report) {
  LARGE_INTEGER size;
  switch (FileToRead(file, size)) {
    case Readable::Yes:
      break;
    case Readable::TooLarge:
      if (ShowWalk)
        PrintPathLine(report, "skip too large file : ",
                      path.c_str() + path.rfind(PathSeparator) + 1);
      return false;
    case Readable::Failed:
      return Refuse(report, GetLastError(), path);
  }
  const size_t length = size_t(size.QuadPart);

  // The length the handle gave may be out of date by now: another program
  // may have written to the file since the open, or a network client may
  // have given the open a length it had kept (sshfs keeps one for as long
  // as its attributes last, and its reads stop there). What is repaired and
  // written back must be the whole file, so the read asks for one byte more
  // and must find the end there, and the system, asked again after the
  // read where its reads may stop short of the file's end, must give the
  // length read. A read short of the length the handle gave has met a file
  // cut shorter since.
  contents.Data.reset(NewAlignedBlock(length + 1));
  if (!contents.Data) return Refuse(report, ERROR_NOT_ENOUGH_MEMORY, path);
  size_t got = 0;
  if (!ReadUpTo(file, contents.Data.get(), length + 1, got))
    return Refuse(report, GetLastError(), path);
  if (got != length) return Refuse(report, ErrorChangedWhileRead, path);
  if (!ReadEndIsCurrent(file)) {
    LARGE_INTEGER now;
    if (!GetFileSizeNow(file, &now))
      return Refuse(report, GetLastError(), path);
    if (now.QuadPart != size.QuadPart)
      return Refuse(report, ErrorChangedWhileRead, path);
  }
  contents.Length = length;
  return true;
}
