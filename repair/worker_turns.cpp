// What a file on a worker waits for: its turn among the files handed out
// before it (their being done, or their room on disk taken) and its bytes
// within the budget. Every wait is for files before it, and the first file
// not done never waits, so that the run always goes on.
#include <cstdint>
#include <mutex>

#include "repair/file_workers.h"
#include "repair/lock_soon.h"

void FileWorkers::Turn::AfterEarlierFiles() {
  Workers->WaitForEarlier(Slot, false);
}

void FileWorkers::Turn::AfterEarlierRoom() {
  Workers->WaitForEarlier(Slot, true);
}

bool FileWorkers::Turn::RoomIsShort(uint64_t free, uint64_t newLength) {
  // Beside this file the others in hand hold no more than the budget (no
  // file after it past the budget starts while it is in hand), and each
  // takes at most twice its bytes: its whole repaired length, were every
  // byte a lone CR, where the writes take it.
  const uint64_t most = 2 * (Workers->Budget.Bytes + newLength);
  return free < most;
}

void FileWorkers::Turn::RoomTaken() {
  Slot->RoomTaken = true;
  Workers->WakeTurnWaiters();
}

void FileWorkers::WaitForEarlier(const ReportSlot* slot, bool roomToo) {
  std::unique_lock<std::mutex> hold = LockSoon(Lock);
  ++TurnWaiters;
  Turned.wait(hold, [&] {
    return roomToo ? Slots.AllRoomTakenBefore(slot) : Slots.AllDoneBefore(slot);
  });
  --TurnWaiters;
}

bool FileWorkers::TakeBytesIfRoom(uint64_t size) {
  uint64_t now = BytesInHand.load();
  while (now + size <= Budget.Bytes)
    if (BytesInHand.compare_exchange_weak(now, now + size)) return true;
  return false;
}

void FileWorkers::TakeBytes(const ReportSlot* slot, uint64_t size) {
  // Most files fit: they cost no lock, which every thread takes.
  if (TakeBytesIfRoom(size)) return;
  std::unique_lock<std::mutex> hold = LockSoon(Lock);
  ++TurnWaiters;
  // The first file not done never waits here, so the run goes on: each
  // file waits only for files before it, or for bytes that files will give
  // back as they are done.
  bool taken = false;
  Turned.wait(hold, [&] {
    if (TakeBytesIfRoom(size)) return taken = true;
    return Slots.AllDoneBefore(slot);
  });
  --TurnWaiters;
  if (!taken) BytesInHand += size;
}

void FileWorkers::WakeTurnWaiters() {
  if (TurnWaiters.load() == 0) return;
  const std::unique_lock<std::mutex> hold = LockSoon(Lock);
  Turned.notify_all();
}
