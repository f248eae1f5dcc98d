// nelvo-check's look at one file: whether nelvo would rewrite it, found
// without changing anything of it.
#ifndef NELVO_REPAIR_CHECK_FILE_H_
#define NELVO_REPAIR_CHECK_FILE_H_

#include <cstddef>
#include <string>

#include "platform/win32_types.h"
#include "repair/line_ends.h"
#include "repair/walk_folder.h"
#include "support/output.h"

// A file larger than this is read this many bytes at a time, so that the
// look holds the same memory whatever the file's size; a smaller one is read
// whole, with one call, as before. A whole number of 4-byte units, as
// LoneCrSearch needs. From the page cache any block from 64 KiB to 4 MiB
// reads a large file as fast; the larger ones make fewer calls, which count
// where each is a round trip (FUSE and network file systems), and 1 MiB is
// still little beside the memory a run holds anyway.
constexpr size_t CheckBlockBytes = size_t(1) << 20;

// Whether a file holds a lone CR, as NeedsRepair finds in the whole, looked
// for in the blocks the file is read in, one after another: the file's first
// block decides its units, and a CR unit at a block's end is told by the
// next block's first unit, or is lone at the file's end.
class LoneCrSearch {
 public:
  // The file's next block. The first holds the file's first four bytes, or
  // the whole file; each but the last a whole number of four bytes. True
  // once a lone CR is found: nothing after it need be read.
  bool Take(const unsigned char* data, size_t length);

  // Whether the file, ending after the blocks taken, holds a lone CR.
  bool End() const { return Found || CrAtEnd; }

 private:
  TextUnits Units = {1, false};
  bool Started = false;
  bool CrAtEnd = false;  // the last block ended on a CR unit, not yet told
  bool Found = false;
};

// What the look at one file found, for the report to say in its place.
struct FileLook {
  enum Kind { Clean, NeedsRepair, TooLarge, Failed };
  Kind Found;
  DWORD Code;  // a failure's
};

// Opens and reads the file at path, up to its first lone CR, and closes it;
// prints nothing and counts nothing (ReportLook says what it found).
// `opened`: the file opened so already (LookUpToInspect), now this call's.
FileLook LookAtFile(const std::string& path,
                    HANDLE opened = INVALID_HANDLE_VALUE);

// Reports what the look at path found: "needs repair: PATH", counted in
// NeedsRepairCount, when it holds a lone CR; the failure when it could not
// be read; the skip line of a file that has grown too large; nothing when
// it holds nothing to repair; each line to `report`. A file handed over
// `again` (listed before in its folder's visit) is one that nelvo would by
// then have repaired: looked at again, as nelvo would, but not named again.
void ReportLook(const std::string& path, const FileLook& look, bool again,
                ReportSink& report);

// Looks at the file and reports it to `report`, one after the other.
void CheckFile(const std::string& path, ReportSink& report);

// The walk's action for nelvo-check: LookAtFile and ReportLook, on whichever
// thread does the file.
extern const FileAction CheckAction;

#endif  // NELVO_REPAIR_CHECK_FILE_H_
