#include "repair/file_workers.h"

#include <chrono>
#include <new>
#include <system_error>
#include <utility>

#include "platform/process.h"
#include "repair/lock_soon.h"
#include "repair/scoped_handle.h"

// Enough files in hand that the workers seldom wait for the walk; few
// enough bytes that a run of workers holds no more than a few times what
// the largest file done in one block ever held.
const WorkBudget FileWorkBudget = {256, uint64_t(32) << 20, 1 << 20};

namespace {

// A file's own prints, to its slot.
class SlotSink : public ReportSink {
 public:
  explicit SlotSink(ReportSlot* slot) : Slot(slot) {}
  void Take(const char* text, size_t length) override {
    Slot->Take(text, length);
  }

 private:
  ReportSlot* Slot;
};

}  // namespace

FileWorkers::FileWorkers(int count, int forWaits, const FileAction& action)
    : Action(action), Budget(FileWorkBudget), ForWaits(forWaits) {
  if (FilesInHandMost() < Budget.Files) Budget.Files = FilesInHandMost();
  if (count < 2) return;
  ThreadCount = count;
  Wanted = true;
  WalkLinesHere = true;
}

ReportSink& FileWorkers::WalkReport() {
  if (WalkLinesHere) return *this;
  return StandardOutput();
}

// The threads start with the first file handed out: a walk that finds none
// costs none, nor their stacks, which a small address space may not hold.
bool FileWorkers::StartThreads() {
  try {
    Jobs.resize(size_t(Budget.Files > 0 ? Budget.Files : 1));
    Threads.reserve(size_t(ThreadCount));
    for (int i = 0; i < ThreadCount; ++i)
      Threads.emplace_back(&FileWorkers::Work, this);
  } catch (const std::bad_alloc&) {
  } catch (const std::system_error&) {
    // Fewer threads than asked, or none: the walk does its files itself.
  }
  if (Threads.size() >= 2) {
    const std::unique_lock<std::mutex> hold = LockSoon(Lock);
    ThreadCount = int(Threads.size());
    return true;
  }
  // One thread alone would only stand in for the walk's; nor would more be
  // had later.
  StopThreads();
  Wanted = false;
  ForWaits = 0;
  return false;
}

void FileWorkers::DoSampled(const std::string& path, bool listedBefore,
                            FileTurn& turn, ReportSink& report, bool sample,
                            HANDLE opened) {
  if (!sample) return Action.Do(path, listedBefore, turn, report, opened);
  const uint64_t before = WaitsOfThisThread();
  Action.Do(path, listedBefore, turn, report, opened);
  if (WaitsOfThisThread() != before) ++FilesWaited;
  ++FilesSampled;
}

void FileWorkers::DoHere(const std::string& path, bool listedBefore) {
  DoSampled(path, listedBefore, NoTurn(), WalkReport(), Sampled(DoneHere++),
            INVALID_HANDLE_VALUE);
}

bool FileWorkers::Pace() {
  if (ForWaits <= (Wanted ? ThreadCount : 1)) return false;
  const uint32_t sampled = FilesSampled.load();
  if (sampled < FilesJudgedAtOnce) return false;
  // A judgement for each stretch of files, so that a tree whose first
  // folders were in the cache is judged by what it is now.
  FilesSampled -= sampled;
  const uint32_t waited = FilesWaited.exchange(0);
  if (!FilesWaitForTheDisk(sampled, waited)) return false;
  Grow();
  return true;
}

void FileWorkers::Grow() {
  if (!Wanted) {
    // The walk did its files itself until now, its prints straight to the
    // report: nothing is in hand, and they follow in their turn from here.
    Wanted = true;
    WalkLinesHere = true;
  }
  // Once: a count for waits the system would not give is not asked again.
  const int wanted = ForWaits;
  ForWaits = 0;
  if (Threads.empty()) {
    // They start with the next file handed out.
    ThreadCount = wanted;
    return;
  }
  try {
    Threads.reserve(size_t(wanted));
    while (Threads.size() < size_t(wanted))
      Threads.emplace_back(&FileWorkers::Work, this);
  } catch (const std::bad_alloc&) {
  } catch (const std::system_error&) {
    // Fewer threads than asked: those there are do the files.
  }
  const std::unique_lock<std::mutex> hold = LockSoon(Lock);
  ThreadCount = int(Threads.size());
}

FileWorkers::~FileWorkers() {
  Finish();
}

bool FileWorkers::Stopping() const {
  return ReportLost || InterruptRequested();
}

bool FileWorkers::WakeWanted() const {
  // One at a time: a thread woken passes the rest on, so that the walk does
  // not pay a system call for each thread it wakes.
  return Idle > 0 && JobsWaiting > 0;
}

void FileWorkers::Wake() {
  if (WakeWanted()) Handed.notify_one();
}

bool FileWorkers::LookUp(const std::string& path, ReportSlot* place,
                         uint64_t& size, HANDLE* opened) {
  if (opened) *opened = INVALID_HANDLE_VALUE;
  SlotSink sink(place);
  const bool chosen = LookUpChosenFile(
      path, size, sink, Action.OpensToInspect ? opened : nullptr);
  place->Is = ReportSlot::State::Done;
  // For the walk's thread to look at the report again.
  ++Finished;
  return chosen;
}

void FileWorkers::DoInSlot(const std::string& path, bool listedBefore,
                           ReportSlot* slot, FileTurn& turn, bool sample,
                           HANDLE opened) {
  SlotSink sink(slot);
  DoSampled(path, listedBefore, turn, sink, sample, opened);
}

void FileWorkers::Work() {
  // A few jobs taken at once when many wait: the lock every thread takes is
  // what they would otherwise wait for. Each is done in turn and said to be
  // done at once, so that a file waiting for the ones before it (its Turn)
  // never waits for one taken after it.
  const size_t most = 8;
  Job taken[most];
  // The thread's own room for the paths, used again from file to file, and
  // the files it has done, for its sampling.
  std::string path;
  uint64_t done = 0;
  for (;;) {
    size_t count = 0;
    bool start = false;
    bool wake = false;
    {
      std::unique_lock<std::mutex> hold = LockSoon(Lock);
      ++Idle;
      Handed.wait(hold, [this] { return Closing || JobsWaiting > 0; });
      --Idle;
      if (JobsWaiting == 0) return;
      const size_t share = JobsWaiting / size_t(ThreadCount);
      count = share < 1 ? 1 : share > most ? most : share;
      for (size_t i = 0; i < count; ++i) {
        taken[i] = std::move(Jobs[JobsHead]);
        JobsHead = (JobsHead + 1) % Jobs.size();
        --JobsWaiting;
      }
      // Taken up after an interrupt, or once the report is lost, a file is
      // not started, and the report ends before it; taken up before, it is
      // finished, whatever comes. Taken in the walk's order, under the lock,
      // the files started are the first ones handed out.
      start = !Stopping();
      wake = WakeWanted();
    }
    if (wake) Handed.notify_one();
    for (size_t i = 0; i < count; ++i)
      Do(taken[i], start, path, Sampled(done++));
  }
}

void FileWorkers::Do(Job& job, bool start, std::string& path, bool sample) {
  Turn turn(this, job.Slot);
  OpenThrough(std::move(job.Folder));
  // A file not started is still looked up: the look-up changes nothing,
  // and its place, before the files taken up ahead of this one, must say
  // what the listing would have for their lines to follow.
  bool chosen = job.Path.CopyTo(path);
  ScopedFile looked(INVALID_HANDLE_VALUE);
  if (!chosen) {
    job.Slot->Lost = true;
    if (job.Place) LosePlace(job.Place);
  } else if (job.Place) {
    uint64_t size = 0;
    HANDLE opened = INVALID_HANDLE_VALUE;
    chosen = LookUp(path, job.Place, size, start ? &opened : nullptr);
    looked.Reset(opened);
    if (chosen && start) {
      TakeBytes(job.Slot, size);
      job.Size = size;
    }
  }
  if (start && chosen)
    DoInSlot(path, job.ListedBefore, job.Slot, turn, sample, looked.Release());
  OpenThrough(nullptr);
  job.Folder.reset();
  TextInHand -= TextFor(job.Path.Size());
  job.Slot->Is = start ? ReportSlot::State::Done : ReportSlot::State::Dropped;
  const uint64_t quarter = Budget.Bytes / 4;
  const uint64_t bytesLeft = BytesInHand -= job.Size;
  const int32_t left = --FilesInHand;
  ++Finished;
  WakeTurnWaiters();
  // The walk is woken for a few files done at once, each wake-up a system
  // call; it then hands out a few: when none is left, every HandFor files,
  // and when the bytes in hand fall below a quarter of the budget, once, as
  // they fall (not for every small file done below it: a walk that waits
  // for room among the files would then wake for each one).
  const bool bytesFell = bytesLeft < quarter && bytesLeft + job.Size >= quarter;
  if (WalkWaits.load() &&
      (left == 0 || left % int32_t(HandFor) == 0 || bytesFell)) {
    const std::unique_lock<std::mutex> hold = LockSoon(Lock);
    Done.notify_one();
  }
}

void FileWorkers::StopThreads() {
  {
    const std::unique_lock<std::mutex> hold = LockSoon(Lock);
    Closing = true;
  }
  Handed.notify_all();
  for (std::thread& thread : Threads) thread.join();
  Threads.clear();
}

void FileWorkers::Finish() {
  if (!Wanted) {
    WalkLinesHere = false;
    return;
  }
  Push();
  if (!Threads.empty()) {
    std::unique_lock<std::mutex> hold = LockSoon(Lock);
    while (FilesInHand.load() > 0) WaitForDone(hold);
  }
  StopThreads();
  Wanted = false;
  FinishedSeen = ~uint64_t(0);
  WriteReady();
  WalkLinesHere = false;
}
