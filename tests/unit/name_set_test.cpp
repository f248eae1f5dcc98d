#include "support/name_set.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

// Each name is new once and met before after that, whatever the names
// around it: names that differ only in letter case or length, a prefix, the
// empty name.
TEST(NameSetTest, EachNameIsNewOnce) {
  const std::vector<std::string> names = {"a.txt", "A.txt", "a.txt.",
                                          "a.tx",  "",      "a.txt\xe9"};
  NameSet set;
  for (const std::string& name : names) EXPECT_TRUE(set.Add(name)) << name;
  for (const std::string& name : names) EXPECT_FALSE(set.Add(name)) << name;
}

// Through many growths of the table and of the block the names share, every
// name added is still found, and names differing in one byte stay apart.
TEST(NameSetTest, KeepsEveryNameThroughGrowth) {
  NameSet set;
  const int count = 50000;
  for (int i = 0; i < count; ++i)
    ASSERT_TRUE(set.Add("file" + std::to_string(i) + ".txt")) << i;
  for (int i = 0; i < count; ++i)
    ASSERT_FALSE(set.Add("file" + std::to_string(i) + ".txt")) << i;
  EXPECT_TRUE(set.Add("file" + std::to_string(count) + ".txt"));
}

// After Clear, every name is new again, for the next folder: after a folder
// of few names and after one of many.
TEST(NameSetTest, ClearForgetsEveryName) {
  for (const int count : {3, 20000}) {
    NameSet set;
    for (int i = 0; i < count; ++i) set.Add(std::to_string(i));
    set.Clear();
    for (int i = 0; i < count; ++i)
      ASSERT_TRUE(set.Add(std::to_string(i))) << count << " " << i;
    EXPECT_FALSE(set.Add("0"));
  }
}
