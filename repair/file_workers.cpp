#include "repair/file_workers.h"

#include <new>
#include <system_error>
#include <utility>

#include "platform/platform.h"

// Enough files in hand that the workers seldom wait for the walk; few
// enough bytes that a run of workers holds no more than a few times what
// the largest file done in one block ever held.
const WorkBudget FileWorkBudget = {256, uint64_t(32) << 20, 1 << 20};

namespace {

thread_local bool OnWorker = false;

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

bool LeavesFileInHand() {
  return !OnWorker && InterruptRequested();
}

FileWorkers::FileWorkers(int count, FileAction action)
    : Action(action), Budget(FileWorkBudget) {
  if (count < 2) return;
  if (FilesInHandMost() < Budget.Files) Budget.Files = FilesInHandMost();
  try {
    Threads.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
      Threads.emplace_back(&FileWorkers::Work, this);
  } catch (const std::bad_alloc&) {
  } catch (const std::system_error&) {
    // Fewer threads than asked, or none: the walk does its files itself.
  }
  // One thread alone would only stand in for the walk's.
  if (Threads.size() == 1) Finish();
  if (Running()) WalkSink = SendReportTo(this);
}

FileWorkers::~FileWorkers() {
  Finish();
}

bool FileWorkers::Stopping() const {
  return ReportLost || InterruptRequested();
}

void FileWorkers::Take(const char* text, size_t length) {
  bool added;
  {
    std::lock_guard<std::mutex> hold(Lock);
    // After a file that never started the report has ended.
    if (Slots.Ended()) return;
    if (!Slots.Waiting()) {
      // Nothing before it is waiting: straight out, as a print goes.
      WriteReport(text, length);
      return;
    }
    added = Slots.AddWalkText(text, length);
  }
  if (!added) NoteReportLost(ERROR_NOT_ENOUGH_MEMORY);
  WriteReady();
}

void FileWorkers::WriteReady() {
  std::string ready;
  bool lost = false;
  {
    std::lock_guard<std::mutex> hold(Lock);
    Slots.TakeReady(ready, lost);
  }
  if (lost) NoteReportLost(ERROR_NOT_ENOUGH_MEMORY);
  WriteReport(ready.data(), ready.size());
  if (!ReportIntact()) {
    std::lock_guard<std::mutex> hold(Lock);
    ReportLost = true;
  }
}

bool FileWorkers::Hand(std::string path, uint64_t size,
                       std::shared_ptr<const ListedFolder> folder, bool alone) {
  const uint64_t text = TextFor(path.size());
  std::unique_lock<std::mutex> hold(Lock);
  for (;;) {
    if (Stopping()) return false;
    const InHand now{Now.Files, Now.Bytes, Now.Text + Slots.WalkText()};
    switch (HowToStart(Budget, now, size, text, alone)) {
      case StartAs::Worker: {
        ReportSlot* slot = Slots.AddFile();
        if (!slot) {
          hold.unlock();
          NoteReportLost(ERROR_NOT_ENOUGH_MEMORY);
          return false;
        }
        try {
          Jobs.push_back(Job{std::move(path), size, std::move(folder), slot});
        } catch (const std::bad_alloc&) {
          slot->Is = ReportSlot::State::Dropped;
          hold.unlock();
          NoteReportLost(ERROR_NOT_ENOUGH_MEMORY);
          return false;
        }
        ++Now.Files;
        Now.Bytes += size;
        Now.Text += text;
        hold.unlock();
        Handed.notify_one();
        WriteReady();
        return true;
      }
      case StartAs::Alone:
        // Nothing is in hand, so everything before it is written out.
        hold.unlock();
        WriteReady();
        SendReportTo(WalkSink);
        Action(path);
        SendReportTo(this);
        return !Stopping();
      case StartAs::Wait:
        Done.wait(hold);
        hold.unlock();
        WriteReady();
        hold.lock();
        break;
    }
  }
}

void FileWorkers::WaitTurn(void* context) {
  const Turn& turn = *static_cast<const Turn*>(context);
  FileWorkers& workers = *turn.Workers;
  std::unique_lock<std::mutex> hold(workers.Lock);
  workers.Done.wait(hold,
                    [&] { return workers.Slots.AllDoneBefore(turn.Slot); });
}

void FileWorkers::Work() {
  OnWorker = true;
  for (;;) {
    std::unique_lock<std::mutex> hold(Lock);
    Handed.wait(hold, [this] { return Closing || !Jobs.empty(); });
    if (Jobs.empty()) return;
    Job job = std::move(Jobs.front());
    Jobs.pop_front();
    // Taken up after an interrupt, or once the report is lost, a file is
    // not started, and the report ends before it.
    const bool start = !Stopping();
    hold.unlock();
    if (start) {
      SlotSink sink(job.Slot);
      Turn turn{this, job.Slot};
      SendReportTo(&sink);
      OpenThrough(std::move(job.Folder), WaitTurn, &turn);
      Action(job.Path);
      OpenThrough(nullptr, nullptr, nullptr);
      SendReportTo(nullptr);
    }
    job.Folder.reset();
    hold.lock();
    job.Slot->Is = start ? ReportSlot::State::Done : ReportSlot::State::Dropped;
    --Now.Files;
    Now.Bytes -= job.Size;
    Now.Text -= TextFor(job.Path.size());
    hold.unlock();
    Done.notify_all();
  }
}

void FileWorkers::Finish() {
  if (Threads.empty()) return;
  {
    std::unique_lock<std::mutex> hold(Lock);
    while (Now.Files > 0) {
      Done.wait(hold);
      hold.unlock();
      WriteReady();
      hold.lock();
    }
    Closing = true;
  }
  Handed.notify_all();
  for (std::thread& thread : Threads) thread.join();
  Threads.clear();
  WriteReady();
  SendReportTo(WalkSink);
}
