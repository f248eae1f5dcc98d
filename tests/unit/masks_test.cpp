#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/run.h"
#include "support/run_state.h"

namespace {

struct MaskCase {
  const char* MaskString;
  std::vector<std::string> Masks;
  const char* Line;
};

void PrintTo(const MaskCase& c, std::ostream* os) {
  *os << '"' << c.MaskString << '"';
}

class SplitMasksTest : public testing::TestWithParam<MaskCase> {
 protected:
  void SetUp() override { MaskSet.Clear(); }
  void TearDown() override { MaskSet.Clear(); }
};

TEST_P(SplitMasksTest, GivesTheMasksInOrderAndTheirLine) {
  const MaskCase& c = GetParam();
  ASSERT_TRUE(SplitMasks(c.MaskString));
  std::vector<std::string> masks;
  for (int i = 0; i < MaskSet.Count; ++i) {
    masks.push_back(MaskSet.Names[i]);
    EXPECT_EQ(MaskSet.Values[i], 0);
  }
  EXPECT_EQ(masks, c.Masks);
  std::string line;
  ASSERT_TRUE(MaskLine(line));
  EXPECT_EQ(line, c.Line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitMasksTest,
    testing::Values(
        MaskCase{"*.txt;*.htm;*.html",
                 {"*.txt", "*.htm", "*.html"},
                 "file mask: *.txt;*.htm;*.html;"},
        MaskCase{"*.c", {"*.c"}, "file mask: *.c;"},
        MaskCase{";;*.c;;*.h;", {"*.c", "*.h"}, "file mask: *.c;*.h;"},
        MaskCase{"", {}, "file mask: "}, MaskCase{";;;", {}, "file mask: "},
        MaskCase{
            "*.txt; *.htm", {"*.txt", " *.htm"}, "file mask: *.txt; *.htm;"},
        MaskCase{
            "*.txt;*.txt", {"*.txt", "*.txt"}, "file mask: *.txt;*.txt;"}));

TEST(MaskLineTest, ALongMaskStringIsShownWhole) {
  MaskSet.Clear();
  const std::string mask(5000, 'm');
  ASSERT_TRUE(SplitMasks((mask + ";x").c_str()));
  std::string line;
  ASSERT_TRUE(MaskLine(line));
  EXPECT_EQ(line, "file mask: " + mask + ";x;");
  MaskSet.Clear();
}

}  // namespace
