// The walk's side of the workers: files handed out within the budget, a
// few at a time, the places held for look-ups left for later, a file done
// alone on the walk's thread, and the walk's own lines kept in turn.
#include <chrono>
#include <mutex>
#include <new>
#include <utility>

#include "platform/process.h"
#include "repair/file_workers.h"
#include "repair/lock_soon.h"
#include "repair/scoped_handle.h"

void FileWorkers::Take(const char* text, size_t length) {
  // After the files handed out before it.
  Push();
  bool added;
  {
    const std::unique_lock<std::mutex> hold = LockSoon(Lock);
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
  WalkTextAdded = true;
  WriteReady();
}

void FileWorkers::WriteReady() {
  // Nothing to write unless a file has been done since the last look, or
  // the walk has put lines behind one.
  const uint64_t finished = Finished.load();
  if (finished == FinishedSeen && !WalkTextAdded) return;
  FinishedSeen = finished;
  WalkTextAdded = false;
  std::string ready;
  bool lost = false;
  {
    const std::unique_lock<std::mutex> hold = LockSoon(Lock);
    Slots.TakeReady(ready, lost);
  }
  if (lost) NoteReportLost(ERROR_NOT_ENOUGH_MEMORY);
  WriteReport(ready.data(), ready.size());
  if (!ReportIntact()) ReportLost = true;
}

void FileWorkers::Release() {
  Push();
}

bool FileWorkers::HoldPlaces(ReportSlot** places, const unsigned char* wanted,
                             size_t count) {
  // After the files handed out before them.
  Push();
  const std::unique_lock<std::mutex> hold = LockSoon(Lock);
  for (size_t i = 0; i < count; ++i)
    if (wanted[i] && !(places[i] = Slots.AddPlace())) return false;
  return true;
}

void FileWorkers::LosePlace(ReportSlot* place) {
  place->Lost = true;
  place->Is = ReportSlot::State::Done;
  ++Finished;
}

void FileWorkers::FillPlacesFrom(size_t next) {
  uint64_t size = 0;
  for (; next < Pending.size(); ++next) {
    if (!Pending[next].Place) continue;
    if (Pending[next].Path.CopyTo(WalkPath))
      LookUp(WalkPath, Pending[next].Place, size);
    else
      LosePlace(Pending[next].Place);
  }
}

bool FileWorkers::Hand(const std::string& path, uint64_t size,
                       std::shared_ptr<const ListedFolder> folder, bool alone,
                       bool listedBefore, ReportSlot* place, bool& taken) {
  taken = false;
  if (Stopping()) return false;
  if (!alone) {
    try {
      Pending.emplace_back();
    } catch (const std::bad_alloc&) {
      NoteReportLost(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
    Job& job = Pending.back();
    if (!job.Path.Set(path)) {
      Pending.pop_back();
      NoteReportLost(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
    job.Size = size;
    job.Folder = std::move(folder);
    job.Place = place;
    job.Slot = nullptr;
    job.ListedBefore = listedBefore;
    // From here on its place is filled by Push, or FillPlacesFrom.
    taken = true;
    // Handed out a few at a time, and the report written out as often:
    // each costs the walk the lock that every thread takes.
    if (Pending.size() >= HandFor) {
      Push();
      WriteReady();
    }
    return !Stopping();
  }
  if (!Push()) return false;
  std::unique_lock<std::mutex> hold = LockSoon(Lock);
  while (FilesInHand.load() > 0) {
    if (Stopping()) return false;
    WaitForDone(hold);
  }
  hold.unlock();
  // Nothing is in hand: it is done with nothing beside it.
  taken = true;
  DoOnTheWalk(path, listedBefore, place);
  return !Stopping();
}

void FileWorkers::DoOnTheWalk(const std::string& path, bool listedBefore,
                              ReportSlot* place) {
  // Its lines to a slot of its own, as a worker's: a place ahead of it may
  // still wait for its look-up, and its lines must come after theirs.
  ReportSlot* slot;
  {
    const std::unique_lock<std::mutex> hold = LockSoon(Lock);
    slot = Slots.AddFile();
  }
  uint64_t size = 0;
  HANDLE opened = INVALID_HANDLE_VALUE;
  const bool chosen = !place || LookUp(path, place, size, &opened);
  ScopedFile looked(opened);
  if (!slot) {
    NoteReportLost(ERROR_NOT_ENOUGH_MEMORY);
    ReportLost = true;
    return;
  }
  // Nothing else is in hand: nothing to wait for.
  if (chosen)
    DoInSlot(path, listedBefore, slot, NoTurn(), false, looked.Release());
  slot->Is = ReportSlot::State::Done;
  ++Finished;
  WriteReady();
}

void FileWorkers::WaitForDone(std::unique_lock<std::mutex>& hold) {
  Wake();
  // A thread done with a file between the caller's look and this wait may
  // not have seen it: the wait is timed.
  WalkWaits = true;
  Done.wait_for(hold, std::chrono::milliseconds(2));
  WalkWaits = false;
  hold.unlock();
  WriteReady();
  hold.lock();
}

bool FileWorkers::Push() {
  if (Pending.empty()) return true;
  std::unique_lock<std::mutex> hold = LockSoon(Lock);
  size_t next = 0;
  while (next < Pending.size()) {
    if (Stopping()) break;
    Job& job = Pending[next];
    const uint64_t text = TextFor(job.Path.Size());
    const InHand now{FilesInHand.load(), BytesInHand.load(),
                     TextInHand.load() + Slots.WalkText()};
    StartAs start = HowToStart(Budget, now, job.Size, text, false);
    if (start == StartAs::Wait) {
      WaitForDone(hold);
      continue;
    }
    if (start == StartAs::Worker && Threads.empty()) {
      hold.unlock();
      const bool started = Wanted && StartThreads();
      hold.lock();
      // Without threads, done here as the walk does its files itself.
      if (!started) start = StartAs::Alone;
    }
    if (start == StartAs::Alone) {
      // Larger than the budget: done here, once nothing else is in hand.
      hold.unlock();
      if (job.Path.CopyTo(WalkPath)) {
        DoOnTheWalk(WalkPath, job.ListedBefore, job.Place);
      } else {
        NoteReportLost(ERROR_NOT_ENOUGH_MEMORY);
        if (job.Place) LosePlace(job.Place);
      }
      hold.lock();
      ++next;
      continue;
    }
    job.Slot = Slots.AddFile();
    const bool queued = job.Slot != nullptr;
    if (queued) {
      // Never more than the ring holds: no job is queued beyond the budget.
      Jobs[(JobsHead + JobsWaiting) % Jobs.size()] = std::move(job);
      ++JobsWaiting;
    }
    if (!queued) {
      hold.unlock();
      NoteReportLost(ERROR_NOT_ENOUGH_MEMORY);
      FillPlacesFrom(next);
      Pending.clear();
      return false;
    }
    ++FilesInHand;
    BytesInHand += job.Size;
    TextInHand += text;
    ++next;
  }
  // Woken once the lock is let go: a thread woken while it is held would
  // only wait for it, and cost the walk a second wake-up as it lets go.
  const bool wake = WakeWanted();
  hold.unlock();
  if (wake) Handed.notify_one();
  FillPlacesFrom(next);
  Pending.clear();
  return !Stopping();
}
