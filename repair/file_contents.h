// A chosen file's bytes, read through its open handle after the checks that
// the repair and the look share, so that both meet the same files.
#ifndef NELVO_REPAIR_FILE_CONTENTS_H_
#define NELVO_REPAIR_FILE_CONTENTS_H_

#include <cstddef>
#include <memory>
#include <string>

#include "platform/win32_types.h"
#include "repair/aligned_block.h"
#include "support/output.h"

// Large enough that every ordinary file is read and written with one call,
// small enough for any Win32 byte count.
constexpr size_t LargestCall = size_t(1) << 30;

// Reads length bytes from the file's position; a file that ends before them
// fails with ERROR_HANDLE_EOF.
bool ReadAll(HANDLE file, unsigned char* to, size_t length);

// Reads up to length bytes from the file's position; got is how many there
// were before its end.
bool ReadUpTo(HANDLE file, unsigned char* to, size_t length, size_t& got);

enum class Readable { Yes, TooLarge, Failed };

// Whether the file that file holds open is one to read: a disk file below
// 4 GiB (TooLarge: one that has reached 4 GiB since it was listed, which
// gets the line its listing would have given it now). size is the length
// the handle gives it; Failed leaves the error as the last error.
Readable FileToRead(HANDLE file, LARGE_INTEGER& size);

struct FileContents {
  std::unique_ptr<unsigned char[], AlignedRelease> Data;
  size_t Length = 0;
};

// Reads the file that file holds open, as it is now: a disk file below
// 4 GiB, for which memory can be had, whose bytes read are the whole file
// once the read is over (else ErrorChangedWhileRead is reported). False
// once the failure (or the skip line of a file grown too large) is reported
// with path, to `report`.
bool ReadContents(HANDLE file, const std::string& path, FileContents& contents,
                  ReportSink& report);

#endif  // NELVO_REPAIR_FILE_CONTENTS_H_
