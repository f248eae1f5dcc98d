#include "support/run_state.h"

NameList MaskSet;
bool KeepTimes = false;
std::atomic<int32_t> RewrittenCount{0};
std::atomic<int32_t> NeedsRepairCount{0};
std::atomic<int32_t> FailureCount{0};
bool ShowWalk = true;
