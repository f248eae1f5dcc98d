// A file's path as the walk hands it to a worker.
#ifndef NELVO_REPAIR_PATH_IN_HAND_H_
#define NELVO_REPAIR_PATH_IN_HAND_H_

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

// Kept in the hand-over itself where it is short, as nearly every path is:
// a path of its own on the heap would be made on the walk's thread and let
// go on a worker's, and the C library takes a lock for every block given
// back to another thread's heap, which the walk's next one then waits for.
class PathInHand {
 public:
  // False when memory for a long path could not be had.
  bool Set(const std::string& path) {
    Length = path.size();
    if (Length <= sizeof Inline) {
      std::memcpy(Inline, path.data(), Length);
      Long.clear();
      return true;
    }
    try {
      Long = path;
    } catch (const std::bad_alloc&) {
      Length = 0;
      return false;
    }
    return true;
  }

  size_t Size() const { return Length; }

  // The path in `to`, whose room is used again; false when memory for it
  // could not be had.
  bool CopyTo(std::string& to) const {
    try {
      if (Length <= sizeof Inline)
        to.assign(Inline, Length);
      else
        to = Long;
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

 private:
  size_t Length = 0;
  char Inline[240];
  std::string Long;  // a path longer than Inline holds
};

#endif  // NELVO_REPAIR_PATH_IN_HAND_H_
