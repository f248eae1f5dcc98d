// The folder walk: a folder and, depth first, every folder below it.
#ifndef NELVO_REPAIR_WALK_FOLDER_H_
#define NELVO_REPAIR_WALK_FOLDER_H_

#include <cstdint>
#include <string>

#include "platform/win32_types.h"
#include "repair/file_turn.h"
#include "support/output.h"

// What the walk does with each file it chooses: nelvo's rewrite, or
// nelvo-check's look. A folder's files are handed over in the walk's order,
// and a file listed under two masks is handed over twice, the second time
// once the first is done.
struct FileAction {
  // What the file needs; its prints, to `report`, are the file's lines in
  // the report. `listedBefore`: the file was handed over earlier in the
  // same visit of its folder, under an earlier mask, and that one is done.
  // `turn`: what the file waits for among the files done beside it (NoTurn
  // without). `opened`: the file as its look-up opened it for the look
  // (only to an action that OpensToInspect), now Do's to look through and
  // close; or INVALID_HANDLE_VALUE.
  void (*Do)(const std::string& path, bool listedBefore, FileTurn& turn,
             ReportSink& report, HANDLE opened);
  // Whether Do begins with the file's OpenToInspect: the look-up a listing
  // left for later, made just before it on the same thread, may then open
  // the file for it (LookUpToInspect).
  bool OpensToInspect = false;
};

// For a file whose listing left its look-up for later (on POSIX, where it
// costs a call of its own, when threads do the files): looks it up as the
// listing would have, with the listing's skip line for it where it is not a
// file to do, printed to `report`. Whether it is one, and its size. With
// `opened`, the file is to be opened for a look next, and `*opened` gets it
// so opened where the look-up opened it (LookUpToInspect), the caller's to
// close; else INVALID_HANDLE_VALUE.
bool LookUpChosenFile(const std::string& path, uint64_t& size,
                      ReportSink& report, HANDLE* opened = nullptr);

// folder never ends with the path separator. `threads` is how many threads
// may do the chosen files at once (platform/file_threads.h), and
// `threadsForWaits` how many once the files are found to wait for the disk
// rather than the processors (FileWorkers::Pace): with more than one, the
// walk hands each file to one of them and lists on ahead, and the report is
// the same, line for line, as with one. The action's Do is then called on
// several threads at once, each file's on one, and must be safe so.
void WalkFolder(const std::string& folder, const FileAction& action,
                int threads = 1, int threadsForWaits = 1);

#endif  // NELVO_REPAIR_WALK_FOLDER_H_
