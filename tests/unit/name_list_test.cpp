#include "support/name_list.h"

#include <gtest/gtest.h>

#include <string>

TEST(NameListTest, EleventhAddGrowsByTenAndKeepsEntriesInOrder) {
  NameList list;
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(list.Add(("name" + std::to_string(i)).c_str(), i * 7));
  EXPECT_EQ(list.Capacity, 10);
  ASSERT_TRUE(list.Add("eleventh", -1));
  EXPECT_EQ(list.Count, 11);
  EXPECT_EQ(list.Capacity, 20);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(std::string(list.Names[i]), "name" + std::to_string(i));
    EXPECT_EQ(list.Values[i], i * 7);
  }
  EXPECT_STREQ(list.Names[10], "eleventh");
  EXPECT_EQ(list.Values[10], -1);
  EXPECT_EQ(list.Names[11], nullptr);  // unused slots hold nothing
}

TEST(NameListTest, KeepsDuplicatesAndEmptyNames) {
  NameList list;
  list.Add("*.txt", 0);
  list.Add("*.txt", 0);
  list.Add("", 5);
  ASSERT_EQ(list.Count, 3);
  EXPECT_STREQ(list.Names[0], "*.txt");
  EXPECT_STREQ(list.Names[1], "*.txt");
  EXPECT_STREQ(list.Names[2], "");
  EXPECT_EQ(list.Values[2], 5);
}

TEST(NameListTest, StoresACopyOfTheName) {
  NameList list;
  char name[] = "a.txt";
  list.Add(name, 0);
  name[0] = 'z';
  EXPECT_STREQ(list.Names[0], "a.txt");
}

TEST(NameListTest, ClearLeavesTheListAsNew) {
  NameList list;
  list.Clear();
  EXPECT_EQ(list.Count, 0);
  EXPECT_EQ(list.Capacity, 0);
  for (int i = 0; i < 25; ++i) list.Add("x", i);
  list.Clear();
  EXPECT_EQ(list.Count, 0);
  EXPECT_EQ(list.Capacity, 0);
  EXPECT_EQ(list.Names, nullptr);
  EXPECT_EQ(list.Values, nullptr);
  list.Add("again", 3);
  EXPECT_EQ(list.Count, 1);
  EXPECT_EQ(list.Capacity, 10);
  EXPECT_STREQ(list.Names[0], "again");
}
