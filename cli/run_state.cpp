#include "cli/run_state.h"

NameList MaskSet;
bool KeepTimes = false;
int32_t RewrittenCount = 0;
