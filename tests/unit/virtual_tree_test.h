// What every test over the in-memory platform shares: a fresh tree and run
// state per test, the report captured from standard output, and the check
// that each handle and listing was closed, once, by its own kind's call.
#ifndef NELVO_TESTS_UNIT_VIRTUAL_TREE_TEST_H_
#define NELVO_TESTS_UNIT_VIRTUAL_TREE_TEST_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/failure_report.h"
#include "support/run_state.h"
#include "tests/unit/virtual_platform.h"

class VirtualTreeTest : public testing::Test {
 protected:
  void SetUp() override {
    MaskSet.Clear();
    KeepTimes = false;
    RewrittenCount = 0;
  }

  void TearDown() override {
    MaskSet.Clear();
    EXPECT_EQ(Platform.OpenHandles(), 0) << "a handle or listing left open";
    EXPECT_EQ(Platform.Misuses(), std::vector<std::string>());
  }

  // What body printed, standard output being the report.
  template <typename Body>
  static std::string Report(Body body) {
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
  }

  VirtualPlatform Platform;
};

// The report of a failure as the in-memory platform words its errors, or
// nelvo words its own.
inline std::string Failed(DWORD code, const std::string& path) {
  if (code == ErrorChangedWhileRead)
    return "File changed while being read : " + path + "\n";
  return "text of error " + std::to_string(code) + " : " + path + "\n";
}

inline std::string Damaged(DWORD code, const std::string& path) {
  return "File left damaged (text of error " + std::to_string(code) +
         ") : " + path + "\n";
}

inline std::string Replaced(const std::string& path) {
  return "replaced: " + path + "\n";
}

#endif  // NELVO_TESTS_UNIT_VIRTUAL_TREE_TEST_H_
