// The run state: what the options, the run and the rewrite share for the
// length of the process.
#ifndef NELVO_CLI_RUN_STATE_H_
#define NELVO_CLI_RUN_STATE_H_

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

#endif  // NELVO_CLI_RUN_STATE_H_
