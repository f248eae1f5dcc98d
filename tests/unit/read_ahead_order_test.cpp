// The order of listing ahead: which folder is read next, which reads are
// kept within the limits, and which the walk's coming lets go. A fault here
// has the thread read folders the walk has passed, hold more than its
// measure, or hand the walk a read it never finished.
#include "support/read_ahead_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Order = ReadAheadOrder<std::string>;

std::vector<Order::Named> Folders(const std::vector<std::string>& paths) {
  std::vector<Order::Named> named;
  for (const std::string& path : paths)
    named.push_back(std::make_shared<Order::Folder>(path));
  return named;
}

// The paths Next gives, each read and kept with `bytes`, until it gives none.
std::vector<std::string> ReadAll(Order& order, size_t bytes = 1) {
  std::vector<std::string> read;
  std::vector<Order::Named> none;
  while (Order::Named folder = order.Next()) {
    read.push_back(folder->Path);
    folder->Got = "entries of " + folder->Path;
    order.Done(folder, true, bytes, none);
  }
  return read;
}

const Order::Limits Roomy = {32, 1000, 4096};

TEST(ReadAheadOrderTest, NearestFirstAndDeeperBeforeTheNextSibling) {
  Order order(Roomy);
  std::vector<Order::Named> top = Folders({"/t/a", "/t/b"});
  order.Name(top);
  Order::Named a = order.Next();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Path, "/t/a");
  EXPECT_EQ(a->Is, Order::State::Reading);
  // Named by the walk meanwhile: it comes to them before the rest.
  std::vector<Order::Named> walk = Folders({"/u"});
  order.Name(walk);
  std::vector<Order::Named> below = Folders({"/t/a/x", "/t/a/y"});
  order.Done(a, true, 1, below);
  EXPECT_EQ(a->Is, Order::State::Read);
  EXPECT_EQ(ReadAll(order),
            (std::vector<std::string>{"/u", "/t/a/x", "/t/a/y", "/t/b"}));
}

TEST(ReadAheadOrderTest, TheWalkTakesAReadAndPassesOverTheNearerOnes) {
  Order order(Roomy);
  std::vector<Order::Named> named = Folders({"/a", "/b", "/c"});
  order.Name(named);
  ReadAll(order);
  Order::Named b = order.Take("/b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Got, "entries of /b");
  EXPECT_TRUE(named[0]->Dropped);
  EXPECT_TRUE(named[1]->Dropped);
  EXPECT_FALSE(named[2]->Dropped);
  // Passed over: no longer waiting, read or not.
  EXPECT_FALSE(order.Take("/a"));
  EXPECT_TRUE(order.Take("/c"));
}

TEST(ReadAheadOrderTest, NoneForAFolderNeverNamedOrNotYetRead) {
  Order order(Roomy);
  std::vector<Order::Named> named = Folders({"/a", "/b"});
  order.Name(named);
  EXPECT_FALSE(order.Take("/elsewhere"));
  EXPECT_FALSE(named[0]->Dropped);
  Order::Named a = order.Next();
  // Still being read: not waited for, and its read is not kept once over.
  EXPECT_FALSE(order.Take("/a"));
  std::vector<Order::Named> below = Folders({"/a/x"});
  order.Done(a, true, 1, below);
  EXPECT_EQ(a->Is, Order::State::Gone);
  EXPECT_EQ(ReadAll(order), std::vector<std::string>{"/b"});
  // A read that failed is never handed to the walk.
  Order failing(Roomy);
  std::vector<Order::Named> one = Folders({"/f"});
  failing.Name(one);
  std::vector<Order::Named> none;
  failing.Done(failing.Next(), false, 0, none);
  EXPECT_FALSE(failing.Take("/f"));
}

TEST(ReadAheadOrderTest, ReadsKeptWithinTheFoldersAndTheBytes) {
  struct Case {
    const char* Name;
    Order::Limits Limits;
    size_t BytesEach;
    size_t ReadFirst;
  };
  const Case cases[] = {
      {"two folders", {2, 1000, 4096}, 10, 2},
      {"25 bytes", {32, 25, 4096}, 10, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Order order(c.Limits);
    std::vector<Order::Named> named = Folders({"/a", "/b", "/c", "/d", "/e"});
    order.Name(named);
    EXPECT_EQ(ReadAll(order, c.BytesEach).size(), c.ReadFirst);
    EXPECT_FALSE(order.HasRoom());
    // The walk's take of the first gives its room back.
    EXPECT_TRUE(order.Take("/a"));
    EXPECT_TRUE(order.HasRoom());
    EXPECT_EQ(ReadAll(order, c.BytesEach).size(), 1u);
  }
}

TEST(ReadAheadOrderTest, WorthWakingOnceHalfTheReadsAreTaken) {
  Order order({4, 1000, 4096});
  std::vector<Order::Named> named = Folders({"/a", "/b", "/c", "/d"});
  order.Name(named);
  ReadAll(order);
  EXPECT_FALSE(order.WorthWaking());
  order.Take("/a");
  EXPECT_FALSE(order.WorthWaking());
  order.Take("/b");
  EXPECT_TRUE(order.WorthWaking());
  // Half the bytes held is still too many.
  Order heavy({32, 100, 4096});
  std::vector<Order::Named> two = Folders({"/a", "/b"});
  heavy.Name(two);
  ReadAll(heavy, 50);
  heavy.Take("/a");
  EXPECT_FALSE(heavy.WorthWaking());
}

TEST(ReadAheadOrderTest, TheFarthestLetGoBeyondTheMostNamed) {
  Order order({32, 1000, 3});
  std::vector<Order::Named> first = Folders({"/a", "/b"});
  order.Name(first);
  std::vector<Order::Named> nearer = Folders({"/x", "/y"});
  order.Name(nearer);
  EXPECT_TRUE(first[1]->Dropped);
  EXPECT_FALSE(first[0]->Dropped);
  EXPECT_EQ(ReadAll(order), (std::vector<std::string>{"/x", "/y", "/a"}));
}

TEST(ReadAheadOrderTest, ClearLetsEveryFolderGo) {
  Order order({1, 1000, 4096});
  std::vector<Order::Named> named = Folders({"/a", "/b"});
  order.Name(named);
  ReadAll(order);
  EXPECT_FALSE(order.HasRoom());
  order.Clear();
  EXPECT_TRUE(named[0]->Dropped);
  EXPECT_TRUE(named[1]->Dropped);
  EXPECT_TRUE(order.HasRoom());
  EXPECT_FALSE(order.Next());
  EXPECT_FALSE(order.Take("/a"));
}

}  // namespace
