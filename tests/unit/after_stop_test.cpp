#include "repair/after_stop.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const unsigned char* Bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

struct Found {
  const char* Name;
  std::string Original;
  std::string Now;
  FoundAfterStop Is;
};

// "ab\rcd\ref" repairs to "ab\r\ncd\r\nef", its first changed byte the 4th.
const std::string Text = "ab\rcd\ref";
const std::string Fixed = "ab\r\ncd\r\nef";

TEST(AfterStopTest, TellsWhatAWriteCanLeaveFromAChange) {
  const Found cases[] = {
      {"untouched", Text, Text, FoundAfterStop::AsItWas},
      {"written whole", Text, Fixed, FoundAfterStop::Repaired},
      // Lengthened, nothing written yet: the new bytes are zeros.
      {"lengthened", Text, Text + std::string(2, '\0'),
       FoundAfterStop::PartWritten},
      // The repaired bytes over the lengthened original from the start,
      // part-way: the original's bytes past them, then zeros.
      {"written to its middle", Text, "ab\r\ncd\rf" + std::string(2, '\0'),
       FoundAfterStop::PartWritten},
      // A power cut: a later block on the disk, an earlier one not.
      {"blocks out of order", Text, "ab\rcdd\r\nef",
       FoundAfterStop::PartWritten},
      // The put-back over the repaired copy, not yet cut.
      {"put back, not cut", Text, Text + "ef", FoundAfterStop::PartWritten},
      {"a byte no write made", Text, "ab\r\nXd\r\nef",
       FoundAfterStop::ChangedSince},
      {"appended to since", Text, Fixed + "more", FoundAfterStop::ChangedSince},
      {"cut since", Text, "ab\r", FoundAfterStop::ChangedSince},
      {"a zero within the original", Text,
       std::string("ab\r\0d\ref", 8) + "\0\0", FoundAfterStop::ChangedSince},
      // Nothing there to repair: only the original explains it.
      {"no lone CR", "ab\r\n", "ab\r\n", FoundAfterStop::AsItWas},
      {"no lone CR, changed", "ab\r\n", "ab\r\n\n",
       FoundAfterStop::ChangedSince},
      // UTF-16: its CR unit repaired as a unit.
      {"UTF-16 written whole",
       std::string("\xFF\xFE"
                   "a\0\r\0b\0",
                   8),
       std::string("\xFF\xFE"
                   "a\0\r\0\n\0b\0",
                   10),
       FoundAfterStop::Repaired},
  };
  for (const Found& c : cases) {
    // The first changed byte: past the first lone CR (and its unit).
    const size_t from = c.Original.find('\r') +
                        (c.Original.compare(0, 2, "\xFF\xFE") == 0 ? 2 : 1);
    EXPECT_EQ(JudgeAfterStop(Bytes(c.Original), c.Original.size(), from,
                             Bytes(c.Now), c.Now.size()),
              c.Is)
        << c.Name;
  }
}

}  // namespace
