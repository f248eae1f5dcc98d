// The run state: what the options, the run, the walk and the rewrite share
// for the length of the process. It sits below all of them, so that the
// walk and the rewrite reach it without reaching up to the command line.
#ifndef NELVO_SUPPORT_RUN_STATE_H_
#define NELVO_SUPPORT_RUN_STATE_H_

#include <atomic>
#include <cstdint>

#include "support/name_list.h"

extern NameList MaskSet;
extern bool KeepTimes;
// The counts are raised by whichever thread did the file.
extern std::atomic<int32_t> RewrittenCount;
// nelvo-check's: the files that nelvo would rewrite.
extern std::atomic<int32_t> NeedsRepairCount;
// Every failure reported, of a file or of the walk.
extern std::atomic<int32_t> FailureCount;
// Whether the walk's own lines are shown: the masks, each folder, each file
// skipped. nelvo-check -q leaves them out.
extern bool ShowWalk;

#endif  // NELVO_SUPPORT_RUN_STATE_H_
