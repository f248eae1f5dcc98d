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
  // The report kept back for them and the walk's lines after them: a path
  // can be as long as the system lets a tree be deep.
  uint64_t Text;
};

// What is in the workers' hands now.
struct InHand {
  int32_t Files;
  uint64_t Bytes;
  uint64_t Text;
};

// The report a file's lines may take: its path, and a failure's text.
uint64_t TextFor(uint64_t pathLength);

enum class StartAs {
  Worker,  // now, beside the others
  Wait,    // once some of those in hand are done
  Alone,   // now, with nothing else in hand, and nothing else until done
};

// `text` is TextFor the file's path. `alone` asks for the file to be done
// with nothing beside it: a file
// listed before in the same folder, which is done once the earlier one is
// finished.
StartAs HowToStart(const WorkBudget& budget, const InHand& now, uint64_t size,
                   uint64_t text, bool alone);

#endif  // NELVO_REPAIR_WORK_BUDGET_H_
