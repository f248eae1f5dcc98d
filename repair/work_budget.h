// When a file handed out by the walk may start: the files and bytes that
// may be in the workers' hands at once. Plain logic, no thread and no lock.
#ifndef NELVO_REPAIR_WORK_BUDGET_H_
#define NELVO_REPAIR_WORK_BUDGET_H_

#include <cstdint>

struct WorkBudget {
  // Files in hand at once: each holds a slot of the report.
  int32_t Files;
  // Their bytes, by the sizes the listings gave. A file of more is done
  // alone, so that a run never holds more than the budget and one file.
  uint64_t Bytes;
};

// What is in the workers' hands now.
struct InHand {
  int32_t Files;
  uint64_t Bytes;
};

enum class StartAs {
  Worker,  // now, beside the others
  Wait,    // once some of those in hand are done
  Alone,   // now, with nothing else in hand, and nothing else until done
};

// `alone` asks for the file to be done with nothing beside it: a file
// listed before in the same folder, which is done once the earlier one is
// finished.
StartAs HowToStart(const WorkBudget& budget, const InHand& now, uint64_t size,
                   bool alone);

#endif  // NELVO_REPAIR_WORK_BUDGET_H_
