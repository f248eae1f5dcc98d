#include "repair/check_file.h"

#include <cstdint>
#include <memory>
#include <new>

#include "platform/file_io.h"
#include "platform/file_open.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "repair/aligned_block.h"
#include "repair/file_contents.h"
#include "repair/scoped_handle.h"
#include "support/failure_report.h"
#include "support/output.h"
#include "support/run_state.h"

namespace {

bool IsLfUnit(const unsigned char* p, TextUnits units) {
  const size_t low = units.BigEndian ? units.Width - 1 : 0;
  for (size_t i = 0; i < units.Width; ++i)
    if (p[i] != (i == low ? 10 : 0)) return false;
  return true;
}

FileLook Seen(FileLook::Kind kind) {
  return {kind, NO_ERROR};
}

FileLook Failure(DWORD code) {
  return {FileLook::Failed, code};
}

}  // namespace

bool LoneCrSearch::Take(const unsigned char* data, size_t length) {
  if (!Started) {
    Units = DetectTextUnits(data, length);
    Started = true;
  }
  if (Found) return true;
  if (CrAtEnd && length > 0) {
    // Bytes short of a unit end the file: the CR was its last whole unit.
    if (length < Units.Width || !IsLfUnit(data, Units)) return Found = true;
    CrAtEnd = false;
  }
  const unsigned char* after = AfterFirstLoneCr(data, length, Units);
  if (!after) return false;
  // A CR unit that ends the block is lone only if the file ends there too.
  if (after == data + length) {
    CrAtEnd = true;
    return false;
  }
  return Found = true;
}

FileLook LookAtFile(const std::string& path, HANDLE opened) {
  ScopedFile file(opened != INVALID_HANDLE_VALUE ? opened
                                                 : OpenToInspect(path.c_str()));
  if (!file.Valid()) return Failure(GetLastError());
  LARGE_INTEGER size;
  switch (FileToRead(file, size)) {
    case Readable::Yes:
      break;
    case Readable::TooLarge:
      return Seen(FileLook::TooLarge);
    case Readable::Failed:
      return Failure(GetLastError());
  }
  const size_t length = size_t(size.QuadPart);

  // As the repair does, the read goes on one byte past the length the
  // handle gave, and must find the end there, and the system, asked again
  // once the look is over where a read may end short of the file's end,
  // must give that length: else the file changed while it was read (or the
  // handle's length was out of date). A look that
  // stops at a lone CR has not seen the end, but has seen one: the file needs
  // the repair unless the system's length says it has changed since the
  // open, which is reported as it is for a file read to its end.
  const size_t blockBytes =
      length < CheckBlockBytes ? length + 1 : CheckBlockBytes;
  std::unique_ptr<unsigned char[], AlignedRelease> held(
      NewAlignedBlock(blockBytes));
  if (!held) return Failure(ERROR_NOT_ENOUGH_MEMORY);
  unsigned char* const block = held.get();
  LoneCrSearch search;
  bool loneCr = false;
  bool endSeen = false;
  for (size_t total = 0;;) {
    const size_t left = length + 1 - total;
    const size_t want = left < blockBytes ? left : blockBytes;
    size_t got = 0;
    if (!ReadUpTo(file, block, want, got)) return Failure(GetLastError());
    total += got;
    const bool atEnd = got < want;
    if (total > length || (atEnd && total != length))
      return Failure(ErrorChangedWhileRead);
    if (search.Take(block, got)) {
      loneCr = true;
      break;
    }
    if (atEnd) {
      loneCr = search.End();
      endSeen = true;
      break;
    }
  }
  // A read that found the end where the length said, on a file system
  // whose reads end where the file does, has seen the length as it stands.
  if (endSeen && ReadEndIsCurrent(file))
    return Seen(loneCr ? FileLook::NeedsRepair : FileLook::Clean);
  LARGE_INTEGER now;
  if (!GetFileSizeNow(file, &now)) return Failure(GetLastError());
  if (now.QuadPart != size.QuadPart) return Failure(ErrorChangedWhileRead);
  return Seen(loneCr ? FileLook::NeedsRepair : FileLook::Clean);
}

void ReportLook(const std::string& path, const FileLook& look, bool again,
                ReportSink& report) {
  switch (look.Found) {
    case FileLook::Clean:
      return;
    case FileLook::Failed:
      return ReportFailure(report, look.Code, path);
    case FileLook::TooLarge:
      if (ShowWalk)
        PrintPathLine(report, "skip too large file : ",
                      path.c_str() + path.rfind(PathSeparator) + 1);
      return;
    case FileLook::NeedsRepair:
      if (again) return;
      PrintPathLine(report, "needs repair: ", path.c_str());
      ++NeedsRepairCount;
      return;
  }
}

void CheckFile(const std::string& path, ReportSink& report) {
  ReportLook(path, LookAtFile(path), false, report);
}

const FileAction CheckAction = {
    [](const std::string& path, bool listedBefore, FileTurn&,
       ReportSink& report, HANDLE opened) {
      ReportLook(path, LookAtFile(path, opened), listedBefore, report);
    },
    true};
