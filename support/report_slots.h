// The report kept in the walk's order while its files are done out of it:
// one place for each file handed out, in the order the walk came to them,
// beside the walk's own lines. Plain logic with no lock and no thread: its
// owner calls it under a lock of its own.
#ifndef NELVO_SUPPORT_REPORT_SLOTS_H_
#define NELVO_SUPPORT_REPORT_SLOTS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

// A file's place in the report. Its text is written by the one thread doing
// the file, with no lock, and read only once the file is done, which that
// thread says, also without the lock.
struct ReportSlot {
  enum class State { Open, Done, Dropped };
  std::string Text;
  std::atomic<State> Is{State::Open};
  // The file has taken the room on disk it takes, or takes none: files
  // after it may take theirs (AllRoomTakenBefore). Set by its own thread.
  std::atomic<bool> RoomTaken{false};
  // Memory for a line of Text could not be had: the report is not whole.
  bool Lost = false;
  // One of the walk's own: done when made, and open to more of its lines
  // until a file's slot follows it.
  bool Walks = false;
  // A place held for what is said of a file before it is done (what its
  // listing would have said), not a file's own: files wait for the files
  // before them (AllDoneBefore), not for such places.
  bool Place = false;

  // Appends a print; on a shortage of memory notes Lost instead.
  void Take(const char* text, size_t length);
  // Room for `length` bytes of prints, which then take no memory of their
  // own; false, with Lost noted, where it could not be had.
  bool MakeRoom(size_t length);
};

class ReportSlots {
 public:
  // A file's slot at the end of the report. It stays where it is until it
  // has been given out by TakeReady.
  ReportSlot* AddFile();
  // The same for a place (ReportSlot::Place).
  ReportSlot* AddPlace();

  // One of the walk's own prints, after everything added so far; false when
  // memory for it could not be had.
  bool AddWalkText(const char* text, size_t length);

  // Whether every file's slot before `slot` is done or dropped, places
  // aside.
  bool AllDoneBefore(const ReportSlot* slot) const {
    return AllPassedBefore(slot, false);
  }
  // The same, a file that has taken its room counted as done.
  bool AllRoomTakenBefore(const ReportSlot* slot) const {
    return AllPassedBefore(slot, true);
  }

  // Moves the text of the slots done at the head into `out`, in order, and
  // lets those slots go. A dropped slot is a file that never started: the
  // report ends there, and neither it nor anything after it is ever given
  // out. `lost` is set when a slot given out is not whole.
  void TakeReady(std::string& out, bool& lost);

  // Whether a slot is still waiting to be given out, the dropped one and
  // everything after it aside.
  bool Waiting() const { return !Cut && !Slots.empty(); }

  // Whether a dropped slot has been met: nothing is to follow it.
  bool Ended() const { return Cut; }

  // The bytes of the walk's own lines still waiting.
  size_t WalkText() const { return WalkTextWaiting; }

 private:
  bool AllPassedBefore(const ReportSlot* slot, bool roomTakenPasses) const;

  std::deque<ReportSlot> Slots;
  bool Cut = false;
  size_t WalkTextWaiting = 0;
};

#endif  // NELVO_SUPPORT_REPORT_SLOTS_H_
