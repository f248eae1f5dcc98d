#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/usage.h"
#include "platform/paths.h"

namespace {

struct OptionsCase {
  std::vector<const char*> Arguments;  // after the program's name
  const char* MaskString;              // nullptr when refused
  bool KeepTimes;
  const char* ErrorLine;  // nullptr when accepted
};

void PrintTo(const OptionsCase& c, std::ostream* os) {
  for (const char* argument : c.Arguments) *os << '[' << argument << ']';
}

class ReadOptionsTest : public testing::TestWithParam<OptionsCase> {};

TEST_P(ReadOptionsTest, AcceptsOrRefuses) {
  const OptionsCase& c = GetParam();
  std::vector<const char*> argv = {"nelvo"};
  argv.insert(argv.end(), c.Arguments.begin(), c.Arguments.end());
  const Options options = ReadOptions(int(argv.size()), argv.data());
  if (c.ErrorLine) {
    ASSERT_NE(options.RejectFormat, nullptr);
    EXPECT_EQ(FormatText(options.RejectFormat, options.Rejected), c.ErrorLine);
    return;
  }
  EXPECT_EQ(options.RejectFormat, nullptr);
  EXPECT_STREQ(options.MaskString, c.MaskString);
  EXPECT_EQ(options.KeepTimes, c.KeepTimes);
}

const char* const Default = "*.txt;*.htm;*.html";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadOptionsTest,
    testing::Values(
        OptionsCase{{}, Default, false, nullptr},
        OptionsCase{{"-t"}, Default, true, nullptr},
        OptionsCase{{"-t", "-t"}, Default, false, nullptr},
        OptionsCase{{"/T"}, Default, true, nullptr},
        OptionsCase{{"-tx"}, Default, true, nullptr},
        OptionsCase{{"-m=*.c", "-M=*.h"}, "*.h", false, nullptr},
        OptionsCase{{"/m=*.c;*.h", "-t"}, "*.c;*.h", true, nullptr},
        OptionsCase{{"-m="}, "", false, nullptr},
        OptionsCase{{"-m"}, nullptr, false, "Error-illegal option : -m"},
        OptionsCase{{"-mx"}, nullptr, false, "Error-illegal option : -mx"},
        OptionsCase{{"-"}, nullptr, false, "Error-illegal option : -"},
        OptionsCase{{"-w"}, nullptr, false, "Error-illegal option : -w"},
        OptionsCase{{"from", "to"},
                    nullptr,
                    false,
                    "Error-too many string option : from"},
        OptionsCase{{""}, nullptr, false, "Error-too many string option : "},
        OptionsCase{
            {"-t", "-q", "-x"}, nullptr, false, "Error-illegal option : -q"}));

// An argument beginning with "/", read where "/" starts any option (Windows)
// and where only the exact spellings of the options are options (POSIX,
// whose absolute paths all begin with "/").
struct SlashCase {
  const char* Argument;
  OptionsCase AnySlash;
  OptionsCase ExactSlash;
};

void PrintTo(const SlashCase& c, std::ostream* os) {
  *os << '[' << c.Argument << ']';
}

class SlashArgumentTest : public testing::TestWithParam<SlashCase> {};

TEST_P(SlashArgumentTest, IsAnOptionOnlyWhereTheRuleSays) {
  const SlashCase& c = GetParam();
  const OptionsCase& expected =
      SlashStartsAnyOption ? c.AnySlash : c.ExactSlash;
  const char* argv[] = {"nelvo", c.Argument};
  const Options options = ReadOptions(2, argv);
  if (expected.ErrorLine) {
    ASSERT_NE(options.RejectFormat, nullptr);
    EXPECT_EQ(FormatText(options.RejectFormat, options.Rejected),
              expected.ErrorLine);
    return;
  }
  EXPECT_EQ(options.RejectFormat, nullptr);
  EXPECT_STREQ(options.MaskString, expected.MaskString);
  EXPECT_EQ(options.KeepTimes, expected.KeepTimes);
}

OptionsCase Accepted(const char* maskString, bool keepTimes) {
  return OptionsCase{{}, maskString, keepTimes, nullptr};
}

OptionsCase Refused(const char* errorLine) {
  return OptionsCase{{}, nullptr, false, errorLine};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlashArgumentTest,
    testing::Values(
        SlashCase{"/t", Accepted(Default, true), Accepted(Default, true)},
        SlashCase{"/T", Accepted(Default, true), Accepted(Default, true)},
        SlashCase{"/m=*.c", Accepted("*.c", false), Accepted("*.c", false)},
        SlashCase{"/M=", Accepted("", false), Accepted("", false)},
        SlashCase{"/m=/x", Accepted("/x", false), Accepted("/x", false)},
        SlashCase{"/tmp/docs", Accepted(Default, true),
                  Refused("Error-too many string option : /tmp/docs")},
        SlashCase{"/tx", Accepted(Default, true),
                  Refused("Error-too many string option : /tx")},
        SlashCase{"/T=", Accepted(Default, true),
                  Refused("Error-too many string option : /T=")},
        SlashCase{"/home/ann/docs",
                  Refused("Error-illegal option : /home/ann/docs"),
                  Refused("Error-too many string option : /home/ann/docs")},
        SlashCase{"/m", Refused("Error-illegal option : /m"),
                  Refused("Error-too many string option : /m")},
        SlashCase{"/Mx", Refused("Error-illegal option : /Mx"),
                  Refused("Error-too many string option : /Mx")},
        SlashCase{"/", Refused("Error-illegal option : /"),
                  Refused("Error-too many string option : /")}));

TEST(FormatTextTest, ALongArgumentIsKeptWhole) {
  const std::string argument(3000, 'a');
  EXPECT_EQ(FormatText("Error-illegal option : %s", argument.c_str()),
            "Error-illegal option : " + argument);
}

}  // namespace
