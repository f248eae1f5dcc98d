#include "support/journal_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class BytesReader : public JournalReader {
 public:
  explicit BytesReader(const std::vector<unsigned char>& bytes)
      : Bytes(bytes) {}
  bool ReadAt(uint64_t offset, unsigned char* into, size_t length) override {
    if (offset + length > Bytes.size()) return false;
    std::memcpy(into, Bytes.data() + offset, length);
    return true;
  }

 private:
  const std::vector<unsigned char>& Bytes;
};

struct Made {
  JournalEntry Entry;
  std::string Tail;
};

Made Entry(uint64_t id, const std::string& path, const std::string& tail,
           bool keepTimes) {
  Made made;
  made.Entry.Id = id;
  made.Entry.Key = {7, 1000 + id, 3};
  made.Entry.From = 5 * id;
  made.Entry.OriginalLength = made.Entry.From + tail.size();
  made.Entry.RepairedLength = made.Entry.OriginalLength + 2;
  made.Entry.HeadHash = 0x1234 + id;
  made.Entry.Times[0][0] = 11;
  made.Entry.Times[2][1] = uint64_t(1) << 63;
  made.Entry.KeepTimes = keepTimes;
  made.Entry.TimesKnown = !keepTimes;
  made.Entry.Path = path;
  made.Tail = tail;
  return made;
}

// The journal the writer makes: each record's head, tail and end.
std::vector<unsigned char> Journal(const std::vector<Made>& entries,
                                   std::vector<size_t>& ends) {
  std::vector<unsigned char> bytes;
  for (const Made& made : entries) {
    const std::vector<unsigned char> head = EntryRecordHead(made.Entry);
    const auto* tail = reinterpret_cast<const unsigned char*>(made.Tail.data());
    unsigned char end[EntryRecordEndSize];
    EntryRecordEnd(
        BytesHash(tail, made.Tail.size(), BytesHash(head.data(), head.size())),
        end);
    bytes.insert(bytes.end(), head.begin(), head.end());
    bytes.insert(bytes.end(), tail, tail + made.Tail.size());
    bytes.insert(bytes.end(), end, end + sizeof end);
    ends.push_back(bytes.size());
  }
  return bytes;
}

JournalContents Read(const std::vector<unsigned char>& bytes) {
  BytesReader reader(bytes);
  JournalContents contents;
  EXPECT_TRUE(ReadJournal(reader, bytes.size(), contents));
  return contents;
}

const std::vector<Made> Three = {
    Entry(1, "/docs/a.txt", "\rtail one\r", false),
    Entry(2, "/docs/sub/b.htm", std::string(70000, '\r'), true),
    Entry(3, "/docs/\xC3\xA9t\xC3\xA9.txt", "", false),
};

TEST(JournalRecordTest, EntriesComeBackAsTheyWereWritten) {
  std::vector<size_t> ends;
  const std::vector<unsigned char> bytes = Journal(Three, ends);
  const JournalContents contents = Read(bytes);
  EXPECT_TRUE(contents.Whole);
  EXPECT_FALSE(contents.Later);
  ASSERT_EQ(contents.Open.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const JournalEntry& got = contents.Open[i];
    const JournalEntry& want = Three[i].Entry;
    EXPECT_EQ(got.Id, want.Id);
    EXPECT_TRUE(got.Key == want.Key);
    EXPECT_EQ(got.OriginalLength, want.OriginalLength);
    EXPECT_EQ(got.RepairedLength, want.RepairedLength);
    EXPECT_EQ(got.From, want.From);
    EXPECT_EQ(got.HeadHash, want.HeadHash);
    EXPECT_EQ(std::memcmp(got.Times, want.Times, sizeof got.Times), 0);
    EXPECT_EQ(got.KeepTimes, want.KeepTimes);
    EXPECT_EQ(got.TimesKnown, want.TimesKnown);
    EXPECT_EQ(got.Path, want.Path);
    // The tail is where the entry says, byte for byte.
    ASSERT_LE(got.TailAt + Three[i].Tail.size(), bytes.size());
    EXPECT_EQ(std::memcmp(bytes.data() + got.TailAt, Three[i].Tail.data(),
                          Three[i].Tail.size()),
              0);
  }
}

// A power cut may end the journal anywhere: every entry whole before the
// cut is read, none after it, and the journal is said not to be whole.
TEST(JournalRecordTest, CutAnywhereKeepsTheEntriesBeforeTheCut) {
  const std::vector<Made> entries = {Entry(1, "/a.txt", "\rxy", false),
                                     Entry(2, "/b.txt", "\r\r", true)};
  std::vector<size_t> ends;
  const std::vector<unsigned char> bytes = Journal(entries, ends);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    const std::vector<unsigned char> cutShort(bytes.begin(),
                                              bytes.begin() + long(cut));
    const JournalContents contents = Read(cutShort);
    size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= cut) ++whole;
    EXPECT_EQ(contents.Open.size(), whole) << "cut at " << cut;
    EXPECT_EQ(contents.Whole, cut == 0 || cut == ends[0]) << "cut at " << cut;
  }
}

// A byte changed anywhere in an entry (the disk gave back garbage there)
// ends the journal before that entry.
TEST(JournalRecordTest, ADamagedEntryEndsTheJournal) {
  std::vector<size_t> ends;
  const std::vector<unsigned char> bytes = Journal(Three, ends);
  for (size_t at = ends[0]; at < ends[1]; at += 97) {
    std::vector<unsigned char> damaged = bytes;
    damaged[at] ^= 0x40;
    const JournalContents contents = Read(damaged);
    ASSERT_EQ(contents.Open.size(), 1u) << "byte " << at;
    EXPECT_EQ(contents.Open[0].Id, 1u);
    EXPECT_FALSE(contents.Whole);
  }
}

TEST(JournalRecordTest, ALaterBuildsEntryIsSaidSo) {
  std::vector<size_t> ends;
  std::vector<unsigned char> bytes = Journal(Three, ends);
  bytes[ends[0] + 4] = 2;  // the second entry's version
  const JournalContents contents = Read(bytes);
  EXPECT_TRUE(contents.Later);
  EXPECT_EQ(contents.Open.size(), 1u);
}

}  // namespace
