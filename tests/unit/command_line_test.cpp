#include "support/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct CommandLineCase {
  const char* Line;
  std::vector<std::string> Arguments;  // the program's name first
};

void PrintTo(const CommandLineCase& c, std::ostream* os) {
  *os << '<' << c.Line << '>';
}

class SplitCommandLineTest : public testing::TestWithParam<CommandLineCase> {};

TEST_P(SplitCommandLineTest, GivesTheArguments) {
  EXPECT_EQ(SplitCommandLine(GetParam().Line), GetParam().Arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLineTest,
    testing::Values(
        CommandLineCase{"", {""}}, CommandLineCase{"nelvo", {"nelvo"}},
        CommandLineCase{"nelvo  \t -t\t-m=*.txt  ",
                        {"nelvo", "-t", "-m=*.txt"}},
        // A mask arrives as typed: nothing is expanded.
        CommandLineCase{"nelvo -m=*.txt;*.htm ?.c",
                        {"nelvo", "-m=*.txt;*.htm", "?.c"}},
        CommandLineCase{"\"C:\\Program Files\\nelvo.exe\" -t",
                        {"C:\\Program Files\\nelvo.exe", "-t"}},
        // The program's name keeps a backslash before its closing quote.
        CommandLineCase{"\"C:\\tools\\\"nelvo -t", {"C:\\tools\\nelvo", "-t"}},
        CommandLineCase{"n \"-m=*.a b\"", {"n", "-m=*.a b"}},
        CommandLineCase{"n -m=\"*.a b\";*.c", {"n", "-m=*.a b;*.c"}},
        CommandLineCase{"n \"\" x", {"n", "", "x"}},
        // Two quotes in a section: one literal quote, and the section ends.
        CommandLineCase{"n \"a\"\"b c\"", {"n", "a\"b", "c"}},
        CommandLineCase{"n \"\"\"", {"n", "\""}},
        CommandLineCase{"n \"\"\"\"", {"n", "\""}},
        CommandLineCase{"n a\"\"b", {"n", "ab"}},
        CommandLineCase{"n \"a b", {"n", "a b"}},
        // Backslashes: literal, unless a run of them stands before a quote.
        CommandLineCase{"n a\\b\\\\c\\", {"n", "a\\b\\\\c\\"}},
        CommandLineCase{"n a\\\"b", {"n", "a\"b"}},
        CommandLineCase{"n a\\\\\"b c\"", {"n", "a\\b c"}},
        CommandLineCase{"n a\\\\\\\"b", {"n", "a\\\"b"}},
        CommandLineCase{"n \"a\\\\\" b", {"n", "a\\", "b"}},
        CommandLineCase{"n \"a\\\"\" b", {"n", "a\"", "b"}}));

}  // namespace
