#include "repair/work_budget.h"

uint64_t TextFor(uint64_t pathLength) {
  // A failure's line: the system's text (256 bytes at most), " : ", the
  // path, quoted at worst four bytes to one.
  return 4 * pathLength + 300;
}

StartAs HowToStart(const WorkBudget& budget, const InHand& now, uint64_t size,
                   uint64_t text, bool alone) {
  if (alone || size > budget.Bytes)
    return now.Files == 0 ? StartAs::Alone : StartAs::Wait;
  if (now.Files == 0) return StartAs::Worker;
  if (now.Files >= budget.Files || now.Bytes + size > budget.Bytes ||
      now.Text + text > budget.Text)
    return StartAs::Wait;
  return StartAs::Worker;
}
