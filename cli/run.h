// The run: from a mask string to the summary line.
#ifndef NELVO_CLI_RUN_H_
#define NELVO_CLI_RUN_H_

#include <string>

extern const char DefaultMaskString[];

// The exit status when the report could not be written whole.
const int ReportLostStatus = 2;

// Walks the current folder with the masks of maskString and prints the
// summary, unless the report stopped short. The exit status: 0 after a walk,
// 1 when there is nothing to walk, ReportLostStatus when not even the mask
// line could be written.
int Run(const char* maskString);

// Appends each non-empty ";"-separated mask of s to MaskSet, in order; false
// when memory for one cannot be had.
bool SplitMasks(const char* s);

// "file mask: " and each mask of MaskSet followed by ";"; false when memory
// for it cannot be had.
bool MaskLine(std::string& line);
bool ShowMasks();

#endif  // NELVO_CLI_RUN_H_
