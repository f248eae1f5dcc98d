#include "repair/file_contents.h"

#include <cstdint>
#include <new>

#include "support/failure_report.h"

namespace {

bool ReadAll(HANDLE file, unsigned char* to, size_t length) {
  while (length > 0) {
    const DWORD want = DWORD(length < LargestCall ? length : LargestCall);
    DWORD got = 0;
    if (!ReadFile(file, to, want, &got, nullptr)) return false;
    if (got != want) {
      SetLastError(ERROR_HANDLE_EOF);
      return false;
    }
    to += got;
    length -= got;
  }
  return true;
}

bool Refuse(DWORD code, const std::string& path) {
  ReportFailure(code, path);
  return false;
}

}  // namespace

bool ReadContents(HANDLE file, const std::string& path,
                  FileContents& contents) {
  if (GetFileType(file) != FILE_TYPE_DISK)
    return Refuse(ERROR_NOT_SUPPORTED, path);

  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return Refuse(GetLastError(), path);
  if (size.QuadPart < 0 || uint64_t(size.QuadPart) > 0xFFFFFFFFu)
    return Refuse(ERROR_FILE_TOO_LARGE, path);
  const size_t length = size_t(size.QuadPart);

  contents.Data.reset(new (std::nothrow) unsigned char[length]);
  if (!contents.Data) return Refuse(ERROR_NOT_ENOUGH_MEMORY, path);
  if (!ReadAll(file, contents.Data.get(), length))
    return Refuse(GetLastError(), path);
  contents.Length = length;
  return true;
}
