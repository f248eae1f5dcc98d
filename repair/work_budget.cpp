#include "repair/work_budget.h"

StartAs HowToStart(const WorkBudget& budget, const InHand& now, uint64_t size,
                   bool alone) {
  if (alone || size > budget.Bytes)
    return now.Files == 0 ? StartAs::Alone : StartAs::Wait;
  if (now.Files >= budget.Files || now.Bytes + size > budget.Bytes)
    return StartAs::Wait;
  return StartAs::Worker;
}
