// What a file done beside others waits for, so that what it takes of the
// run's shared things (the room on a disk, the other names of one file) is
// taken in the walk's order and the outcome is the one a single thread
// gives. The workers give each file its turn; a file done with nothing
// beside it has NoTurn, whose waits return at once.
#ifndef NELVO_REPAIR_FILE_TURN_H_
#define NELVO_REPAIR_FILE_TURN_H_

#include <cstddef>
#include <cstdint>

class FileTurn {
 public:
  // Returns once every file handed out before this one is done.
  virtual void AfterEarlierFiles() = 0;
  // Returns once every file handed out before this one is done or has
  // taken the room on disk that it takes (RoomTaken).
  virtual void AfterEarlierRoom() = 0;
  // This file has taken its room: a file after it may take its own. A file
  // that never says so is taken to hold room until it is done.
  virtual void RoomTaken() = 0;
  // Whether the files beside this one could take room that its lengthening
  // to newLength needs, or it theirs, with `free` bytes free: where they
  // cannot, whatever order the room is taken in gives one outcome, and the
  // file need not wait for its turn.
  virtual bool RoomIsShort(uint64_t free, uint64_t newLength) = 0;
  // Whether other files may be in hand beside this one: only then is
  // there a turn to wait for. And only a file done alone, the one file in
  // hand, is left as it was when an interrupt comes before its writes:
  // every file a worker has taken up is finished, so that the report is
  // the walk's own up to the interrupt.
  virtual bool BesideOthers() = 0;
  // Whether the report has room for the lines the file may print (its path
  // `pathLength` bytes), asked before its first byte changes. A file done
  // beside others keeps its lines in memory until their turn: one whose
  // room could not be had is left as it was, unreported, and the report
  // says it is not whole. A file with nothing beside it prints as it goes.
  virtual bool RoomForLines(size_t pathLength) = 0;

 protected:
  ~FileTurn() = default;
};

// The turn of a file with nothing beside it.
FileTurn& NoTurn();

#endif  // NELVO_REPAIR_FILE_TURN_H_
