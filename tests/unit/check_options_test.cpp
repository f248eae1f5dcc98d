#include "cli/check_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/usage.h"
#include "platform/paths.h"

namespace {

const char* const Default = "*.txt;*.htm;*.html";

struct CheckCase {
  std::vector<const char*> Arguments;  // after the program's name
  const char* MaskString;              // when accepted
  bool Quiet;
  std::vector<std::string> Paths;
  const char* ErrorLine;  // nullptr when accepted
};

void PrintTo(const CheckCase& c, std::ostream* os) {
  for (const char* argument : c.Arguments) *os << '[' << argument << ']';
}

class ReadCheckOptionsTest : public testing::TestWithParam<CheckCase> {};

TEST_P(ReadCheckOptionsTest, AcceptsOrRefuses) {
  const CheckCase& c = GetParam();
  std::vector<const char*> argv = {"nelvo-check"};
  argv.insert(argv.end(), c.Arguments.begin(), c.Arguments.end());
  const CheckOptions options = ReadCheckOptions(int(argv.size()), argv.data());
  if (c.ErrorLine) {
    ASSERT_NE(options.RejectFormat, nullptr);
    EXPECT_EQ(FormatText(options.RejectFormat, options.Rejected), c.ErrorLine);
    return;
  }
  EXPECT_EQ(options.RejectFormat, nullptr);
  EXPECT_STREQ(options.MaskString, c.MaskString);
  EXPECT_EQ(options.Quiet, c.Quiet);
  const std::vector<std::string> paths(options.Paths,
                                       options.Paths + options.PathCount);
  EXPECT_EQ(paths, c.Paths);
}

CheckCase Accepted(std::vector<const char*> arguments, const char* maskString,
                   bool quiet, std::vector<std::string> paths = {}) {
  return CheckCase{std::move(arguments), maskString, quiet, std::move(paths),
                   nullptr};
}

CheckCase Refused(std::vector<const char*> arguments, const char* errorLine) {
  return CheckCase{std::move(arguments), nullptr, false, {}, errorLine};
}

// -t is refused as nelvo refuses an unknown letter: the check keeps every
// time, so there is none to ask for.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCheckOptionsTest,
    testing::Values(
        Accepted({}, Default, false), Accepted({"-q"}, Default, true),
        Accepted({"-Q"}, Default, true),
        Accepted({"-m=*.c", "/M=*.h"}, "*.h", false),
        Accepted({"-m=", "-q"}, "", true),
        Refused({"-t"}, "Error-illegal option : -t"),
        Refused({"-m=*.c", "-tx"}, "Error-illegal option : -tx"),
        Refused({"-w"}, "Error-illegal option : -w"),
        Refused({"-m"}, "Error-illegal option : -m"),
        Refused({"-"}, "Error-illegal option : -"),
        Refused({"---"}, "Error-illegal option : ---"),
        Refused({"-q", "-x", "a.txt"}, "Error-illegal option : -x"),
        // The first argument that is no option starts the paths: what
        // follows it is a path too, an option's spelling included.
        Accepted({"word"}, Default, false, {"word"}),
        Accepted({""}, Default, false, {""}),
        Accepted({"-q", "a.txt", "docs", "-m=*.c"}, Default, true,
                 {"a.txt", "docs", "-m=*.c"}),
        // "--" ends the options, once: a second one is a path.
        Accepted({"--"}, Default, false),
        Accepted({"-q", "--", "-t", "--", "-q"}, Default, true,
                 {"-t", "--", "-q"}),
        Accepted({"-m=*.md", "--", "-x.txt"}, "*.md", false, {"-x.txt"})));

// Where "/" starts any option (Windows) and where only the exact spellings
// are options (POSIX, whose absolute paths all begin with "/").
TEST(ReadCheckOptionsSlashTest, IsAnOptionOnlyWhereTheRuleSays) {
  struct {
    const char* Argument;
    CheckCase AnySlash, ExactSlash;
  } cases[] = {
      {"/q", Accepted({}, Default, true), Accepted({}, Default, true)},
      {"/m=*.c", Accepted({}, "*.c", false), Accepted({}, "*.c", false)},
      {"/tmp/docs", Refused({}, "Error-illegal option : /tmp/docs"),
       Accepted({}, Default, false, {"/tmp/docs"})},
      {"/qx", Accepted({}, Default, true),
       Accepted({}, Default, false, {"/qx"})},
      {"/t", Refused({}, "Error-illegal option : /t"),
       Accepted({}, Default, false, {"/t"})},
      {"/T", Refused({}, "Error-illegal option : /T"),
       Accepted({}, Default, false, {"/T"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Argument);
    const CheckCase& expected =
        SlashStartsAnyOption ? c.AnySlash : c.ExactSlash;
    const char* argv[] = {"nelvo-check", c.Argument};
    const CheckOptions options = ReadCheckOptions(2, argv);
    if (expected.ErrorLine) {
      ASSERT_NE(options.RejectFormat, nullptr);
      EXPECT_EQ(FormatText(options.RejectFormat, options.Rejected),
                expected.ErrorLine);
      continue;
    }
    EXPECT_EQ(options.RejectFormat, nullptr);
    EXPECT_STREQ(options.MaskString, expected.MaskString);
    EXPECT_EQ(options.Quiet, expected.Quiet);
    EXPECT_EQ(std::vector<std::string>(options.Paths,
                                       options.Paths + options.PathCount),
              expected.Paths);
  }
}

}  // namespace
