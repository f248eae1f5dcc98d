// The platform's folder listing, as the walk uses it: one folder listed by
// several patterns in a row. Each listing must give what a read of its own
// would, however the backend shares its reads between them.
#include "platform/listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "platform/paths.h"
#include "platform/platform_state.h"
#include "repair/scoped_handle.h"

namespace fs = std::filesystem;

namespace {

// What one listing gives: each name with its attributes and size, in the
// listing's order.
struct Entry {
  std::string Name;
  DWORD Attributes;
  uint64_t Size;
  bool operator==(const Entry& o) const {
    return Name == o.Name && Attributes == o.Attributes && Size == o.Size;
  }
};

class ListingTest : public testing::Test {
 protected:
  void SetUp() override {
    // Each case starts from a platform that has listed nothing.
    ForgetPlatformState();
    const auto stamp =
        std::chrono::steady_clock::now().time_since_epoch().count();
    const testing::TestInfo* test =
        testing::UnitTest::GetInstance()->current_test_info();
    Folder = fs::temp_directory_path() /
             ("nelvo_listing_" + std::string(test->name()) + "_" +
              std::to_string(stamp));
    ASSERT_TRUE(fs::create_directory(Folder));
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(Folder, ignored);
  }

  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(Folder / name, std::ios::binary) << bytes;
  }

  // As a folder looks that nobody has touched for a while, which is what
  // makes a backend keep its read. Where a folder's time cannot be set (the
  // C++ library on Windows opens folders without the flag that needs) each
  // listing reads afresh, and the cases hold all the same.
  void Age(const fs::path& folder) {
    std::error_code ignored;
    fs::last_write_time(
        folder, fs::file_time_type::clock::now() - std::chrono::hours(1),
        ignored);
  }

  std::vector<Entry> List(const fs::path& folder, const char* mask) {
    std::vector<Entry> entries;
    WIN32_FIND_DATA record;
    const std::string pattern = folder.string() + PathSeparator + mask;
    ScopedListing listing(FindFirstFileA(pattern.c_str(), &record));
    if (!listing.Valid()) return entries;
    do {
      entries.push_back(
          {record.cFileName, record.dwFileAttributes,
           (uint64_t(record.nFileSizeHigh) << 32) | record.nFileSizeLow});
    } while (FindNextFileA(listing, &record));
    return entries;
  }

  static std::vector<std::string> Names(const std::vector<Entry>& entries) {
    std::vector<std::string> names;
    for (const Entry& e : entries) names.push_back(e.Name);
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path Folder;
};

TEST_F(ListingTest, AnAgedFolderChangedBetweenListingsIsReadAgain) {
  Write("a.txt", "a");
  Write("b.txt", "b");
  Write("c.doc", "c");
  Age(Folder);
  EXPECT_EQ(Names(List(Folder, "*.txt")),
            (std::vector<std::string>{"a.txt", "b.txt"}));
  Write("d.txt", "d");
  fs::remove(Folder / "a.txt");
  EXPECT_EQ(Names(List(Folder, "*.txt")),
            (std::vector<std::string>{"b.txt", "d.txt"}));
  fs::create_directory(Folder / "sub");
  const std::vector<Entry> all = List(Folder, "*.*");
  EXPECT_NE(std::find_if(all.begin(), all.end(),
                         [](const Entry& e) {
                           return e.Name == "sub" &&
                                  (e.Attributes & FILE_ATTRIBUTE_DIRECTORY);
                         }),
            all.end());
}

TEST_F(ListingTest, AFolderJustChangedIsReadAgain) {
  Write("a.txt", "a");
  EXPECT_EQ(Names(List(Folder, "*.txt")), (std::vector<std::string>{"a.txt"}));
  Write("b.txt", "b");
  EXPECT_EQ(Names(List(Folder, "*.txt")),
            (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(ListingTest, EachListingGivesTheSizeTheFileHasThen) {
  Write("a.txt", "abc");
  Age(Folder);
  ASSERT_EQ(List(Folder, "*.txt"),
            (std::vector<Entry>{{"a.txt", FILE_ATTRIBUTE_ARCHIVE, 3}}));
  // Rewritten in place, as the repair does: the folder itself is unchanged.
  std::ofstream(Folder / "a.txt", std::ios::binary | std::ios::app) << "defgh";
  EXPECT_EQ(List(Folder, "*.txt"),
            (std::vector<Entry>{{"a.txt", FILE_ATTRIBUTE_ARCHIVE, 8}}));
}

TEST_F(ListingTest, ListingsInARowGiveWhatAReadOfTheirOwnGives) {
  for (int i = 0; i < 40; ++i)
    Write("f" + std::to_string(i) + (i % 3 ? ".txt" : ".htm"),
          std::string(size_t(i), 'x'));
  fs::create_directory(Folder / "sub.txt");
  fs::create_directory(Folder / "other");
  Age(Folder);
  Age(Folder / "other");
  const char* masks[] = {"*.txt", "*.htm", "f1?.*", "*.*"};
  std::map<std::string, std::vector<Entry>> inARow;
  for (const char* mask : masks) inARow[mask] = List(Folder, mask);
  for (const char* mask : masks) {
    // Another folder listed in between: this folder's listing is its own.
    List(Folder / "other", "*.*");
    EXPECT_EQ(List(Folder, mask), inARow[mask]) << mask;
  }
  EXPECT_EQ(inARow["*.txt"].size(), 26u + 1u);  // the folder sub.txt too
  EXPECT_EQ(inARow["f1?.*"].size(), 10u);
}

}  // namespace
