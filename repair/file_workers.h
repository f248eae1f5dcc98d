// The threads that do the walk's chosen files behind it, while the walk
// lists on ahead, and the report kept in the walk's order all the same:
// each file's lines are printed in its place once it is done, the walk's
// own lines where the walk printed them.
#ifndef NELVO_REPAIR_FILE_WORKERS_H_
#define NELVO_REPAIR_FILE_WORKERS_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_threads.h"
#include "repair/walk_folder.h"
#include "repair/work_budget.h"
#include "support/output.h"
#include "support/report_slots.h"

// What a run may hold in its workers' hands at once. A file of more bytes
// than this is done alone, on the walk's thread, as a run of one thread
// does every file: the largest file costs what it always did.
extern const WorkBudget FileWorkBudget;

// Whether the file in hand, about to be written, is to be left as it was
// because an interrupt came: on the walk's own thread, yes, as the one file
// in hand; on a worker's, no: every file a worker has taken is finished, so
// that the report is the walk's own up to the interrupt.
bool LeavesFileInHand();

class FileWorkers : private ReportSink {
 public:
  // Starts up to `count` threads, each doing `action` on the files handed
  // to it. The walk's thread's prints go to the report in their turn from
  // now until the workers are finished.
  FileWorkers(int count, FileAction action);
  // Finish.
  ~FileWorkers();
  FileWorkers(const FileWorkers&) = delete;
  FileWorkers& operator=(const FileWorkers&) = delete;

  // Whether any thread was started: without one, the walk does its files
  // itself.
  bool Running() const { return !Threads.empty(); }

  // Hands the file at path (listed with size bytes, in `folder`) over, once
  // the budget has room for it; the walk's thread waits until then. `alone`
  // asks for it to be done after every file handed before it and before any
  // after it: a name listed twice in its folder. A file done alone is done
  // here, on the walk's thread, before this returns. False when the report
  // can no longer be written or an interrupt came: nothing more is to be
  // handed out.
  bool Hand(std::string path, uint64_t size,
            std::shared_ptr<const ListedFolder> folder, bool alone);

  // Every file handed out done and reported, the threads ended, and the
  // walk's thread's prints to standard output again.
  void Finish();

 private:
  struct Job {
    std::string Path;
    uint64_t Size;
    std::shared_ptr<const ListedFolder> Folder;
    ReportSlot* Slot;
  };

  // The walk's own prints: after everything handed out before them.
  void Take(const char* text, size_t length) override;

  // What an open on a worker waits with: the worker's pool and file.
  struct Turn {
    FileWorkers* Workers;
    const ReportSlot* Slot;
  };

  void Work();
  static void WaitTurn(void* turn);
  // Writes out the slots done at the head of the report; call without Lock.
  void WriteReady();
  bool Stopping() const;

  FileAction Action;
  WorkBudget Budget;
  std::mutex Lock;
  std::condition_variable Handed;  // a job waits, or the end has come
  std::condition_variable Done;    // a file is done
  std::deque<Job> Jobs;
  ReportSlots Slots;
  InHand Now{0, 0, 0};  // the walk's lines waiting aside
  bool Closing = false;
  // Set once the walk's thread has found the report refused.
  std::atomic<bool> ReportLost{false};
  ReportSink* WalkSink = nullptr;
  std::vector<std::thread> Threads;
};

#endif  // NELVO_REPAIR_FILE_WORKERS_H_
