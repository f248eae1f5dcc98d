// The one list container: names copied in, each with a 32-bit value beside
// it, in the order they were added.
#ifndef NELVO_SUPPORT_NAME_LIST_H_
#define NELVO_SUPPORT_NAME_LIST_H_

#include <cstdint>

class NameList {
 public:
  NameList() = default;
  ~NameList();
  NameList(const NameList&) = delete;
  NameList& operator=(const NameList&) = delete;

  // Appends a copy of name; false, with the list unchanged, when memory for
  // it cannot be had.
  bool Add(const char* name, int32_t value);
  void Clear();

  int32_t Count = 0;
  int32_t Capacity = 0;
  char** Names = nullptr;
  int32_t* Values = nullptr;

 private:
  bool Grow();
};

#endif  // NELVO_SUPPORT_NAME_LIST_H_
