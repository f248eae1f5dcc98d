// The number of threads NELVO_WORKERS asks for: a plain decimal number from
// 1 to the most a run is given, and nothing else.
#include "support/worker_count.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* Text;
  int Expected;
};

class WorkerCountTest : public ::testing::TestWithParam<Case> {};

TEST_P(WorkerCountTest, ReadsOnlyAPlainCount) {
  EXPECT_EQ(WorkersAsked(GetParam().Text), GetParam().Expected)
      << (GetParam().Text ? GetParam().Text : "(none)");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WorkerCountTest,
    ::testing::Values(Case{nullptr, 0}, Case{"", 0}, Case{"1", 1}, Case{"8", 8},
                      Case{"064", 64}, Case{"64", 64}, Case{"65", 0},
                      Case{"0", 0}, Case{"-2", 0}, Case{"+2", 0}, Case{" 2", 0},
                      Case{"2 ", 0}, Case{"2x", 0},
                      Case{"99999999999999999999", 0}));

}  // namespace
