// The names met in one folder, each kept once, for the look a name listed
// under two masks needs: whether it was met before. A name costs no memory
// of its own: the names share one block and one table, each grown by
// doubling and kept, cleared, for the next folder.
#ifndef NELVO_SUPPORT_NAME_SET_H_
#define NELVO_SUPPORT_NAME_SET_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class NameSet {
 public:
  // True when name was not met before, and is now; false when it was.
  // Throws std::bad_alloc when memory for it cannot be had, the set as it
  // was.
  bool Add(std::string_view name);
  // Forgets every name, keeping the memory of a folder of a few.
  void Clear();

 private:
  struct Slot {
    size_t At = 0;  // one past the name's start in Names; 0: empty
    size_t Length = 0;
  };

  std::string_view NameIn(const Slot& slot) const {
    return std::string_view(Names.data() + slot.At - 1, slot.Length);
  }
  size_t Find(std::string_view name, size_t hash) const;
  void Grow();

  std::string Names;
  std::vector<Slot> Slots;  // a power of two long, never more than half full
  size_t Count = 0;
};

#endif  // NELVO_SUPPORT_NAME_SET_H_
