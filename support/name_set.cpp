#include "support/name_set.h"

#include <functional>

size_t NameSet::Find(std::string_view name, size_t hash) const {
  const size_t mask = Slots.size() - 1;
  size_t at = hash & mask;
  while (Slots[at].At != 0 && NameIn(Slots[at]) != name) at = (at + 1) & mask;
  return at;
}

void NameSet::Grow() {
  std::vector<Slot> old(Slots.empty() ? 32 : Slots.size() * 2);
  old.swap(Slots);
  for (const Slot& slot : old)
    if (slot.At != 0)
      Slots[Find(NameIn(slot), std::hash<std::string_view>()(NameIn(slot)))] =
          slot;
}

bool NameSet::Add(std::string_view name) {
  if ((Count + 1) * 2 > Slots.size()) Grow();
  const size_t hash = std::hash<std::string_view>()(name);
  const size_t at = Find(name, hash);
  if (Slots[at].At != 0) return false;
  const size_t start = Names.size();
  Names.append(name.data(), name.size());
  Slots[at] = Slot{start + 1, name.size()};
  ++Count;
  return true;
}

void NameSet::Clear() {
  if (Count == 0) return;
  Count = 0;
  // A folder of many names leaves no table that every folder after it
  // would pay to clear.
  if (Slots.size() > 4096) {
    std::vector<Slot>().swap(Slots);
    std::string().swap(Names);
    return;
  }
  Names.clear();
  for (Slot& slot : Slots) slot = Slot{};
}
