// The threads that do the walk's chosen files behind it, while the walk
// lists on ahead, and the report kept in the walk's order all the same:
// each file's lines are printed in its place once it is done, the walk's
// own lines where the walk printed them.
#ifndef NELVO_REPAIR_FILE_WORKERS_H_
#define NELVO_REPAIR_FILE_WORKERS_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_threads.h"
#include "repair/file_turn.h"
#include "repair/path_in_hand.h"
#include "repair/walk_folder.h"
#include "repair/work_budget.h"
#include "support/output.h"
#include "support/report_slots.h"
#include "support/wait_watch.h"

// What a run may hold in its workers' hands at once. A file of more bytes
// than this is done alone, on the walk's thread, as a run of one thread
// does every file: the largest file costs what it always did.
extern const WorkBudget FileWorkBudget;

class FileWorkers : private ReportSink {
 public:
  // Files handed out to the threads at once.
  static constexpr size_t HandFor = 16;

  // Starts up to `count` threads, each doing `action` on the files handed
  // to it, and up to `forWaits` once Pace finds the files waiting for the
  // disk rather than the processors.
  FileWorkers(int count, int forWaits, const FileAction& action);
  // Finish.
  ~FileWorkers();
  FileWorkers(const FileWorkers&) = delete;
  FileWorkers& operator=(const FileWorkers&) = delete;

  // Whether files are to be handed out: without threads, the walk does its
  // files itself.
  bool Running() const { return Wanted; }

  // Where the walk's own prints go, asked afresh for each: while files may
  // be in hand (from the start, with threads asked for, or once they grow,
  // until Finish), into the report after the files handed out before them;
  // else straight to standard output.
  ReportSink& WalkReport();

  // A file done here, on the walk's thread, as a run without threads does
  // each: the action's Do, sampled as the threads sample theirs, its lines
  // where the walk's own go.
  void DoHere(const std::string& path, bool listedBefore);

  // Called by the walk after each file it hands out or does itself: once
  // enough files are sampled, whether they waited for the disk rather than
  // the processors, and in that case the threads grow to the count for
  // waits, once. True when they just grew: the files from here on are
  // handed out.
  bool Pace();

  // Hands the file at path (listed with size bytes, in `folder`) over, once
  // the budget has room for it; the walk's thread waits until then. `alone`
  // asks for it to be done after every file handed before it and before any
  // after it: a name listed twice in its folder. A file done alone is done
  // here, on the walk's thread, before this returns. False when the report
  // can no longer be written or an interrupt came: nothing more is to be
  // handed out. `listedBefore` is the action's (FileAction::Do).
  // `place`, unless null, is the file's place for its look-up, which the
  // listing left for later (HoldPlaces): the size is then not known yet.
  // `taken`: whether the file was taken over, its place with it, which is
  // then filled here whatever comes; a file not taken keeps its place the
  // caller's to fill (FillPlacesLeft).
  bool Hand(const std::string& path, uint64_t size,
            std::shared_ptr<const ListedFolder> folder, bool alone,
            bool listedBefore, ReportSlot* place, bool& taken);

  // Places in the report, after everything so far, in order, for what the
  // listing would have said of the files whose look-up it left for later:
  // of the `count` files, those `wanted`. False when memory for one could
  // not be had: that place and those after it stay null. Every place held
  // is filled, by a thread that does the file or by LookUp.
  bool HoldPlaces(ReportSlot** places, const unsigned char* wanted,
                  size_t count);

  // The file's look-up, on this thread: what the listing would have said
  // of it in its place, which is then done. Whether it is a file to do, and
  // its size. With `opened`, the action is to be done on the file next,
  // here, and `*opened` gets the handle its look-up opened it with for an
  // action that OpensToInspect (LookUpChosenFile), the caller's to close.
  bool LookUp(const std::string& path, ReportSlot* place, uint64_t& size,
              HANDLE* opened = nullptr);

  // A place that cannot be filled: done, with the report not whole.
  void LosePlace(ReportSlot* place);

  // Sets every file handed out so far going: the walk calls it before it
  // turns to anything else, such as the next folder's listing.
  void Release();

  // Every file handed out done and reported, the threads ended, and the
  // walk's own prints to standard output again.
  void Finish();

 private:
  struct Job {
    PathInHand Path;
    uint64_t Size = 0;
    std::shared_ptr<const ListedFolder> Folder;
    ReportSlot* Place = nullptr;
    ReportSlot* Slot = nullptr;
    bool ListedBefore = false;
  };

  // The walk's own prints: after everything handed out before them.
  void Take(const char* text, size_t length) override;

  // What a file on a worker waits with: the worker's pool and file.
  struct Turn final : FileTurn {
    Turn(FileWorkers* workers, ReportSlot* slot)
        : Workers(workers), Slot(slot) {}
    void AfterEarlierFiles() override;
    void AfterEarlierRoom() override;
    void RoomTaken() override;
    bool RoomIsShort(uint64_t free, uint64_t newLength) override;
    bool BesideOthers() override { return true; }
    bool RoomForLines(size_t pathLength) override {
      return Slot->MakeRoom(size_t(TextFor(pathLength)));
    }
    FileWorkers* Workers;
    ReportSlot* Slot;
  };

  void Work();
  // `path`: the thread's room for the job's path; `sample`: whether the
  // file is one of those sampled for its waits.
  void Do(Job& job, bool start, std::string& path, bool sample);
  // Waits, with the lock, until every file before slot is done, or with
  // roomToo has taken its room.
  void WaitForEarlier(const ReportSlot* slot, bool roomToo);
  // Takes the bytes of a file whose size its thread has just learnt, once
  // those in hand leave room for them, or every file before it is done:
  // files whose sizes the walk could not give stay within the budget too,
  // and a file larger than the budget is started once nothing before it is
  // in hand, and no file after it takes its bytes until it is done.
  void TakeBytes(const ReportSlot* slot, uint64_t size);
  // Takes them at once where they fit within the budget.
  bool TakeBytesIfRoom(uint64_t size);
  // Wakes the threads waiting in turn, for a file done or its room taken.
  void WakeTurnWaiters();
  // Whether an idle thread is to be woken for the jobs waiting, and the
  // wake-up itself; call with Lock held.
  bool WakeWanted() const;
  void Wake();
  // Waits, with hold on Lock, until a file is done, writing the report out.
  void WaitForDone(std::unique_lock<std::mutex>& hold);
  // Hands the pending files to the threads as the budget lets it, waiting
  // for room; false once nothing more is to be handed out.
  bool Push();
  // Writes out the slots done at the head of the report; call without Lock.
  void WriteReady();
  // The action on the file, its prints to its slot; `opened` as the
  // action's Do takes it.
  void DoInSlot(const std::string& path, bool listedBefore, ReportSlot* slot,
                FileTurn& turn, bool sample, HANDLE opened);
  // The action on the file, its prints to `report`, sampled for its waits
  // with `sample`.
  void DoSampled(const std::string& path, bool listedBefore, FileTurn& turn,
                 ReportSink& report, bool sample, HANDLE opened);
  // A file done by the walk itself, with nothing else in hand, its lines
  // to a slot of its own; call without Lock.
  void DoOnTheWalk(const std::string& path, bool listedBefore,
                   ReportSlot* place);
  // Fills the places of the pending files from `next` on, which are never
  // to be handed out; call without Lock.
  void FillPlacesFrom(size_t next);
  // False, none left running, when fewer than two could be started.
  bool StartThreads();
  // The threads grown to the count for waits, or to be so at their start.
  void Grow();
  void StopThreads();
  bool Stopping() const;

  FileAction Action;
  WorkBudget Budget;
  std::mutex Lock;
  std::condition_variable Handed;  // a job waits, or the end has come
  std::condition_variable Done;    // files are done, for the walk
  std::condition_variable Turned;  // a file is done or its room taken
  // The jobs handed to the threads and not yet taken, in a ring of as many
  // as may be in hand: made once, so that no job's room is made on the
  // walk's thread and given back on a worker's.
  std::vector<Job> Jobs;
  size_t JobsHead = 0;
  size_t JobsWaiting = 0;
  // The path of a job the walk's thread does itself, its room used again.
  std::string WalkPath;
  // Handed over by the walk and not yet to the threads: the walk's own.
  std::vector<Job> Pending;
  ReportSlots Slots;
  // What is in hand, the walk's lines waiting aside; lowered by a thread
  // that is done with a file without the lock, which every thread would
  // else take once more for every file.
  std::atomic<int32_t> FilesInHand{0};
  std::atomic<uint64_t> BytesInHand{0};
  std::atomic<uint64_t> TextInHand{0};
  int ThreadCount = 0;  // asked for; changed under Lock once they run
  int ForWaits = 0;     // asked for once the files wait; 0 once grown
  // Files sampled for their waits since the last judgement, and of those
  // the ones that waited; the walk's own files done, for its sampling.
  std::atomic<uint32_t> FilesSampled{0};
  std::atomic<uint32_t> FilesWaited{0};
  uint64_t DoneHere = 0;
  int Idle = 0;                        // threads waiting for a job
  std::atomic<bool> WalkWaits{false};  // for files to be done
  std::atomic<int> TurnWaiters{0};     // threads waiting on Turned
  // Files done so far, and as the walk's thread last wrote the report out;
  // whether the walk has put lines behind a file since.
  std::atomic<uint64_t> Finished{0};
  uint64_t FinishedSeen = 0;
  bool WalkTextAdded = false;
  bool Closing = false;
  // Set once the walk's thread has found the report refused.
  std::atomic<bool> ReportLost{false};
  // Whether the walk's own prints come here (WalkReport).
  bool WalkLinesHere = false;
  // Whether files are handed out: asked for more than one thread, and not
  // found unable to start two.
  bool Wanted = false;
  std::vector<std::thread> Threads;
};

#endif  // NELVO_REPAIR_FILE_WORKERS_H_
