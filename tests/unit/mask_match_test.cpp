#include "support/mask_match.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct MatchCase {
  const char* Mask;
  const char* Name;
  bool Matches;
};

void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << '"' << c.Mask << "\" against \"" << c.Name << '"';
}

class MaskMatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(MaskMatchTest, GivesTheExpectedAnswer) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(MatchesMask(c.Mask, c.Name), c.Matches);
}

// Whatever road the mask's kind takes, the answer is the table's.
TEST_P(MaskMatchTest, GivesTheSameAnswerByItsKindsRoad) {
  const MatchCase& c = GetParam();
  const std::string mask = c.Mask;
  EXPECT_EQ(MatchesMaskOfKind(mask, KindOf(mask), c.Name, std::strlen(c.Name)),
            c.Matches);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, MaskMatchTest,
    testing::Values(
        // "*" alone takes every name, the empty one too.
        MatchCase{"*", "a", true}, MatchCase{"*", ".profile", true},
        MatchCase{"*", "", true},
        // "*.*" takes every name, a dotless one too.
        MatchCase{"*.*", "readme", true}, MatchCase{"*.*", "a.b", true},
        MatchCase{"*.*", ".hidden", true}, MatchCase{"*.*", "", true},
        // A tail: the kind the default masks are.
        MatchCase{"*.txt", "a.txt", true}, MatchCase{"*.txt", ".txt", true},
        MatchCase{"*.txt", "A.TXT", true}, MatchCase{"*.TXT", "a.Txt", true},
        MatchCase{"*.txt", "a.txt.bak", false},
        MatchCase{"*.txt", "txt", false}, MatchCase{"*.txt", "a.tx", false},
        MatchCase{"*.txt", "a_txt", false}, MatchCase{"*.txt", "", false},
        MatchCase{"*.htm", "a.html", false},
        MatchCase{"*.html", "a.htm", false},
        // Case: ASCII letters only; other characters match as they are.
        MatchCase{"*.c", "a.C", true}, MatchCase{"*[1]", "a[1]", true},
        MatchCase{"*_", "a-", false}, MatchCase{"@", "`", false},
        // "?": exactly one character, any.
        MatchCase{"?", "a", true}, MatchCase{"?", "ab", false},
        MatchCase{"?", "", false}, MatchCase{"?.txt", "a.txt", true},
        MatchCase{"?.txt", "ab.txt", false}, MatchCase{"a?c", "aBc", true},
        MatchCase{"a?c", "ac", false}, MatchCase{"*?", "", false},
        MatchCase{"*?", "x", true},
        // No wildcard: the whole name, in either case.
        MatchCase{"readme.txt", "README.TXT", true},
        MatchCase{"readme.txt", "readme.txt", true},
        MatchCase{"readme.txt", "readme.tx", false},
        MatchCase{"readme.txt", "xreadme.txt", false},
        MatchCase{"readme.txt", "readme.txtx", false},
        MatchCase{"a", "", false},
        // A trailing "*": any run after the start, the empty one too.
        MatchCase{"read*", "readme", true}, MatchCase{"read*", "READ", true},
        MatchCase{"read*", "rea", false}, MatchCase{"read*", "xread", false},
        MatchCase{"a**", "a", true},
        // Several "*", where the first place a "*" could end is not the one.
        MatchCase{"*a*b*", "xaxbx", true}, MatchCase{"*a*b*", "ab", true},
        MatchCase{"*a*b*", "ba", false}, MatchCase{"*ab", "aab", true},
        MatchCase{"*aab", "aaab", true}, MatchCase{"a*b*c", "abcbc", true},
        MatchCase{"a*b*c", "acb", false}, MatchCase{"*.t*t", "a.txt", true},
        MatchCase{"*.t*t", "a.tt", true}, MatchCase{"*.t*t", "a.t", false},
        MatchCase{"**.txt", "a.txt", true},
        MatchCase{"**.txt", "a.text", false},
        MatchCase{"*.txt*", "a.txt.bak", true}));

struct KindCase {
  const char* Mask;
  MaskKind Kind;
};

void PrintTo(const KindCase& c, std::ostream* os) {
  *os << '"' << c.Mask << '"';
}

class MaskKindTest : public testing::TestWithParam<KindCase> {};

TEST_P(MaskKindTest, TakesTheShortRoadOnlyWhereThereIsOne) {
  EXPECT_EQ(KindOf(GetParam().Mask), GetParam().Kind);
}

INSTANTIATE_TEST_SUITE_P(Masks, MaskKindTest,
                         testing::Values(KindCase{"*.*", MaskKind::EveryName},
                                         KindCase{"*.txt", MaskKind::Tail},
                                         KindCase{"*", MaskKind::Tail},
                                         KindCase{"*.TXT", MaskKind::Tail},
                                         KindCase{"**.txt", MaskKind::Pattern},
                                         KindCase{"*.t?t", MaskKind::Pattern},
                                         KindCase{"*.txt*", MaskKind::Pattern},
                                         KindCase{"a*", MaskKind::Pattern},
                                         KindCase{"readme.txt",
                                                  MaskKind::Pattern},
                                         KindCase{"", MaskKind::Pattern}));

// Every name of up to four characters from a small alphabet, against the
// tail masks: the short road and MatchesMask never part.
TEST(MaskTailRoadTest, AgreesWithTheWholeMatchOnEveryShortName) {
  const char alphabet[] = {'a', 'A', '.', 't', 'T', 'x'};
  std::vector<std::string> names = {""};
  for (size_t from = 0, length = 1; length <= 4; ++length) {
    const size_t to = names.size();
    for (size_t i = from; i < to; ++i)
      for (char c : alphabet) names.push_back(names[i] + c);
    from = to;
  }
  for (const char* mask : {"*", "*.", "*a", "*.t", "*.tx", "*.txt", "*tT"}) {
    ASSERT_EQ(KindOf(mask), MaskKind::Tail) << mask;
    for (const std::string& name : names)
      ASSERT_EQ(
          MatchesMaskOfKind(mask, MaskKind::Tail, name.c_str(), name.size()),
          MatchesMask(mask, name.c_str()))
          << '"' << mask << "\" against \"" << name << '"';
  }
}

}  // namespace
