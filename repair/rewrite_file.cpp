#include "repair/rewrite_file.h"

#include <cstdint>

#include "cli/run_state.h"
#include "platform/platform.h"
#include "repair/byte_buffer.h"
#include "repair/file_contents.h"
#include "repair/line_ends.h"
#include "repair/scoped_handle.h"
#include "support/failure_report.h"
#include "support/output.h"

namespace {

bool MoveTo(HANDLE file, uint64_t position) {
  LONG high = LONG(position >> 32);
  SetLastError(NO_ERROR);
  const DWORD low =
      SetFilePointer(file, LONG(DWORD(position)), &high, FILE_BEGIN);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

bool WriteAll(HANDLE file, const unsigned char* from, size_t length) {
  while (length > 0) {
    const DWORD want = DWORD(length < LargestCall ? length : LargestCall);
    DWORD put = 0;
    if (!WriteFile(file, from, want, &put, nullptr)) return false;
    // A write that stores nothing and says nothing would loop for ever.
    if (put == 0) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    from += put;
    length -= put;
  }
  return true;
}

bool CutAt(HANDLE file, uint64_t length) {
  return MoveTo(file, length) && SetEndOfFile(file);
}

// Puts the file back as it was read. Best effort: it runs only after a write
// has already failed, and that first failure is the one reported.
void PutBack(HANDLE file, const unsigned char* original, size_t length) {
  if (MoveTo(file, 0) && WriteAll(file, original, length)) CutAt(file, length);
}

// Undoes what a failed lengthening added. A file that kept its length is
// left alone: cutting it to the length it has still moves its last-write
// time, and nothing of it was changed.
void RestoreLength(HANDLE file, size_t length) {
  LARGE_INTEGER size;
  if (GetFileSizeEx(file, &size) && uint64_t(size.QuadPart) == length) return;
  CutAt(file, length);
}

// The file takes its new length before any of its bytes change, so that a
// full disk or a size limit is met while the file is still as it was.
bool WriteRepaired(HANDLE file, const unsigned char* original,
                   size_t originalLength, const ByteBuffer& repaired) {
  if (!CutAt(file, repaired.Length())) {
    const DWORD code = GetLastError();
    RestoreLength(file, originalLength);
    SetLastError(code);
    return false;
  }
  if (!MoveTo(file, 0) || !WriteAll(file, repaired.Start, repaired.Length()) ||
      !SetEndOfFile(file)) {
    const DWORD code = GetLastError();
    PutBack(file, original, originalLength);
    SetLastError(code);
    return false;
  }
  return true;
}

struct FileTimes {
  FILETIME Creation;
  FILETIME LastAccess;
  FILETIME LastWrite;
};

}  // namespace

void RewriteFile(const std::string& path) {
  ScopedFile file(CreateFileA(
      path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.Valid()) return ReportFailure(GetLastError(), path);

  // Saved before anything reads the file, which may itself move the
  // last-access time: the read, and under Wine even GetFileType, which
  // looks at the file's first bytes.
  FileTimes times;
  DWORD timesError = NO_ERROR;
  if (KeepTimes &&
      !GetFileTime(file, &times.Creation, &times.LastAccess, &times.LastWrite))
    timesError = GetLastError();
  KeepAccessTime(file);

  FileContents contents;
  if (!ReadContents(file, path, contents)) return;
  const unsigned char* data = contents.Data.get();
  const size_t length = contents.Length;

  ByteBuffer repaired;
  switch (RepairLineEnds(data, repaired, length)) {
    case RepairResult::Unchanged:
      return;
    case RepairResult::NoMemory:
      return ReportFailure(ERROR_NOT_ENOUGH_MEMORY, path);
    case RepairResult::Repaired:
      break;
  }
  if (timesError != NO_ERROR) return ReportFailure(timesError, path);
  // Past this point the file is finished whatever comes; before it, an
  // interrupt leaves the file as it was.
  if (InterruptRequested()) return;

  if (!WriteRepaired(file, data, length, repaired)) {
    const DWORD code = GetLastError();
    // The file holds its old bytes again, but a failed lengthening may
    // already have marked it modified (ext4 does, before it checks the
    // file-size limit): with -t its times go back too.
    if (KeepTimes)
      SetFileTime(file, &times.Creation, &times.LastAccess, &times.LastWrite);
    return ReportFailure(code, path);
  }
  if (KeepTimes &&
      !SetFileTime(file, &times.Creation, &times.LastAccess, &times.LastWrite))
    return ReportFailure(GetLastError(), path);
  if (!file.Close()) return ReportFailure(GetLastError(), path);

  PrintFormatted("replaced: %s\n", path.c_str());
  ++RewrittenCount;
}

void RewriteChosenFile(const std::string& path, bool) {
  RewriteFile(path);
}
