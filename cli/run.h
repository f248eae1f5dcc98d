// The run: from a mask string to the summary line.
#ifndef NELVO_CLI_RUN_H_
#define NELVO_CLI_RUN_H_

#include <string>

#include "repair/walk_folder.h"

extern const char DefaultMaskString[];

// The exit status when the report could not be written whole.
const int ReportLostStatus = 2;

// The run of either command up to its summary: the masks of maskString
// split, the current folder found, the mask line shown (unless ShowWalk is
// off) and the folder walked with action on each chosen file. False, its
// one line printed, when there is nothing to walk. An interrupt noted on the
// way ends the process here, without a summary. `threads` and
// `threadsForWaits` as WalkFolder.
bool WalkCurrentFolder(const char* maskString, const FileAction& action,
                       int threads = 1, int threadsForWaits = 1);

// Its steps, for a run over other folders than the current one.
// The masks of maskString split into MaskSet; false, the failure reported,
// when memory for them cannot be had.
bool TakeMasks(const char* maskString);
// The mask line, unless ShowWalk is off, and the report so far written
// out; false when the report cannot be written, or memory for the line
// cannot be had.
bool BeginReport(const char* maskString);
// A root ("C:\", "/") loses its separator, so that every path built from it
// has exactly one.
void DropRootSeparator(std::string& folder);
// Ends the process, without a summary, when an interrupt has been noted.
void EndIfInterrupted();

// nelvo's run: the repair and its summary. The exit status: 0 after a walk,
// 1 when there is nothing to walk.
int Run(const char* maskString);

// Whatever the status a command ends with, a report that could not be
// written whole is told on standard error and ends with ReportLostStatus.
int FinishRun(int status);

// Appends each non-empty ";"-separated mask of s to MaskSet, in order; false
// when memory for one cannot be had.
bool SplitMasks(const char* s);

// "file mask: " and each mask of MaskSet followed by ";"; false when memory
// for it cannot be had.
bool MaskLine(std::string& line);
bool ShowMasks();

#endif  // NELVO_CLI_RUN_H_
