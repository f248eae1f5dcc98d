// When a file handed out may start: beside the others while the files and
// bytes in hand leave room, once some are done when they do not, and alone
// when it is larger than the budget or listed before in its folder.
#include "repair/work_budget.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

const WorkBudget Budget = {4, 100, 50};

struct Case {
  const char* Name;
  InHand Now;
  uint64_t Size;
  uint64_t Text;
  bool Alone;
  StartAs Expected;
};

class WorkBudgetTest : public ::testing::TestWithParam<Case> {};

TEST_P(WorkBudgetTest, StartsAsTheBudgetSays) {
  const Case& c = GetParam();
  EXPECT_EQ(HowToStart(Budget, c.Now, c.Size, c.Text, c.Alone), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, WorkBudgetTest,
    ::testing::Values(
        Case{"FirstFile", {0, 0, 0}, 10, 10, false, StartAs::Worker},
        Case{"EmptyFileBesideOthers",
             {3, 100, 0},
             0,
             10,
             false,
             StartAs::Worker},
        Case{
            "FillsTheBytesExactly", {3, 60, 0}, 40, 10, false, StartAs::Worker},
        Case{"OneByteTooMany", {3, 60, 0}, 41, 10, false, StartAs::Wait},
        Case{"EveryPlaceTaken", {4, 0, 0}, 0, 10, false, StartAs::Wait},
        Case{"ReportKeptBackFull", {1, 0, 45}, 0, 10, false, StartAs::Wait},
        Case{"ReportRoomExactly", {1, 0, 40}, 0, 10, false, StartAs::Worker},
        Case{"LongPathWithNothingInHand",
             {0, 0, 0},
             0,
             500,
             false,
             StartAs::Worker},
        Case{"AsLargeAsTheBudget", {0, 0, 0}, 100, 10, false, StartAs::Worker},
        Case{"LargerThanTheBudgetWithNothingInHand",
             {0, 0, 0},
             101,
             10,
             false,
             StartAs::Alone},
        Case{"LargerThanTheBudgetWaitsForAll",
             {1, 1, 0},
             101,
             10,
             false,
             StartAs::Wait},
        Case{"ListedBeforeWithNothingInHand",
             {0, 0, 0},
             1,
             10,
             true,
             StartAs::Alone},
        Case{"ListedBeforeWaitsForAll", {1, 0, 0}, 1, 10, true, StartAs::Wait}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.Name; });

}  // namespace
