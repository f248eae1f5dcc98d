// A report target for tests: what the prints handed it, each Take as it
// came, so that a test sees both the lines and how they arrived.
#ifndef NELVO_TESTS_UNIT_KEPT_TAKES_H_
#define NELVO_TESTS_UNIT_KEPT_TAKES_H_

#include <cstddef>
#include <string>
#include <vector>

#include "support/output.h"

class KeptTakes final : public ReportSink {
 public:
  void Take(const char* text, size_t length) override {
    Takes.emplace_back(text, length);
  }
  std::vector<std::string> Takes;
};

#endif  // NELVO_TESTS_UNIT_KEPT_TAKES_H_
