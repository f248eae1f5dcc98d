// A folder's listings as the walk reads them: its chosen files by mask, with
// the places in the report for the look-ups a listing left for later, and
// its subfolders. Each gives NO_ERROR, or the failure that ends the
// folder's visit: memory that could not be had, or a listing that could not
// be made.
#ifndef NELVO_REPAIR_FOLDER_LISTING_H_
#define NELVO_REPAIR_FOLDER_LISTING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32_types.h"
#include "repair/file_workers.h"
#include "support/name_list.h"
#include "support/output.h"

// A folder's chosen files, and where the threads are to do the files'
// look-ups that the listing left for later: each such file has a place in
// the report for what the listing would have said of it there, and until
// the look-up is done, nothing after the place is written out.
struct Chosen {
  NameList Files;
  std::vector<ReportSlot*> Places;  // one per file; null: looked up
  // Whether each file's look-up was left for later, and how many of the
  // first files have their places, if they want one.
  std::vector<unsigned char> Later;
  size_t PlacedUpTo = 0;
  // The files from this one on were never handed out: their places are
  // filled here, on the walk's thread, as the listing would have.
  int32_t HandedUpTo = 0;
};

// path made folder, the separator and name; false when memory ran short.
bool Join(std::string& path, const std::string& folder, const char* name);

// Adds to `chosen` the files of folder that mask lists and the walk takes,
// each listing's skip lines printed in their places (the walk's own lines,
// to workers.WalkReport()); the places of look-ups left for later are held
// with `workers`.
DWORD ChooseFiles(const std::string& folder, const char* mask, Chosen& chosen,
                  FileWorkers& workers);

// Fills the places of the chosen files never handed out, as their listing
// would have.
void FillPlacesLeft(const std::string& folder, Chosen& chosen,
                    FileWorkers& workers);

// The subfolders of folder the walk goes into, in the order listed; an
// entry whose name could not be had reported to `report`.
DWORD ListSubfolders(const std::string& folder, NameList& subfolders,
                     ReportSink& report);

#endif  // NELVO_REPAIR_FOLDER_LISTING_H_
