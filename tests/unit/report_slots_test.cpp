// The report in the walk's order while its files are done out of it: each
// file's lines in its place, whenever it is done; the walk's lines where it
// printed them; nothing after a file that never started.
#include "support/report_slots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One step of a run: the walk prints a line, hands out a file, or a file
// (by the order it was handed out in) prints a line, is done or is dropped;
// or what is ready is written out.
struct Step {
  enum Kind { Walk, Hand, Print, Done, Drop, Write } Is;
  int File;  // for Print, Done, Drop
  const char* Text;
};

struct Case {
  const char* Name;
  std::vector<Step> Steps;
  // What each Write gives, in order, and what is written once every file is
  // done.
  std::vector<std::string> Written;
};

class ReportSlotsTest : public ::testing::TestWithParam<Case> {};

TEST_P(ReportSlotsTest, GivesTheWalksOrder) {
  ReportSlots slots;
  std::vector<ReportSlot*> files;
  std::vector<std::string> written;
  auto write = [&] {
    std::string out;
    bool lost = false;
    slots.TakeReady(out, lost);
    EXPECT_FALSE(lost);
    written.push_back(out);
  };
  for (const Step& step : GetParam().Steps) {
    switch (step.Is) {
      case Step::Walk:
        ASSERT_TRUE(
            slots.AddWalkText(step.Text, std::string(step.Text).size()));
        break;
      case Step::Hand:
        files.push_back(slots.AddFile());
        ASSERT_NE(files.back(), nullptr);
        break;
      case Step::Print:
        files[step.File]->Take(step.Text, std::string(step.Text).size());
        break;
      case Step::Done:
        files[step.File]->Is = ReportSlot::State::Done;
        break;
      case Step::Drop:
        files[step.File]->Is = ReportSlot::State::Dropped;
        break;
      case Step::Write:
        write();
        break;
    }
  }
  write();
  EXPECT_EQ(written, GetParam().Written);
  EXPECT_FALSE(slots.Waiting());
}

const Step W(const char* text) {
  return {Step::Walk, 0, text};
}
const Step H = {Step::Hand, 0, ""};
const Step P(int file, const char* text) {
  return {Step::Print, file, text};
}
const Step D(int file) {
  return {Step::Done, file, ""};
}
const Step X(int file) {
  return {Step::Drop, file, ""};
}
const Step Out = {Step::Write, 0, ""};

INSTANTIATE_TEST_SUITE_P(
    Runs, ReportSlotsTest,
    ::testing::Values(Case{"WalkLinesAloneGoAtOnce",
                           {W("a\n"), Out, W("b\n"), W("c\n")},
                           {"a\n", "b\nc\n"}},
                      Case{"FilesDoneOutOfOrderAreWrittenInOrder",
                           {H, H, H, P(2, "r3\n"), D(2), Out, P(0, "r1\n"),
                            D(0), Out, P(1, "e2\n"), P(1, "r2\n"), D(1)},
                           {"", "r1\n", "e2\nr2\nr3\n"}},
                      Case{"WalkLinesWaitForTheFilesBeforeThem",
                           {W("d1\n"), H, W("d2\n"), W("skip\n"), H, Out,
                            P(1, "r2\n"), D(1), Out, P(0, "r1\n"), D(0)},
                           {"d1\n", "", "r1\nd2\nskip\nr2\n"}},
                      Case{"ASilentFileTakesNoLine",
                           {H, D(0), W("d2\n"), H, P(1, "r\n"), D(1)},
                           {"d2\nr\n"}},
                      Case{"NothingAfterAFileThatNeverStarted",
                           {W("d1\n"), H, H, H, W("d2\n"), P(0, "r1\n"), D(0),
                            X(1), X(2), W("d3\n")},
                           {"d1\nr1\n"}},
                      Case{"AFileDoneAfterADroppedOneIsNotShown",
                           {H, H, P(1, "r2\n"), D(1), X(0)},
                           {""}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.Name; });

TEST(ReportSlots, AllDoneBeforeLooksOnlyAtEarlierFiles) {
  ReportSlots slots;
  ReportSlot* first = slots.AddFile();
  slots.AddWalkText("d\n", 2);
  ReportSlot* second = slots.AddFile();
  ReportSlot* third = slots.AddFile();
  EXPECT_TRUE(slots.AllDoneBefore(first));
  EXPECT_FALSE(slots.AllDoneBefore(second));
  third->Is = ReportSlot::State::Done;
  EXPECT_FALSE(slots.AllDoneBefore(second));
  first->Is = ReportSlot::State::Dropped;
  EXPECT_TRUE(slots.AllDoneBefore(second));
  EXPECT_FALSE(slots.AllDoneBefore(third));
  second->Is = ReportSlot::State::Done;
  EXPECT_TRUE(slots.AllDoneBefore(third));
}

TEST(ReportSlots, ALostLineIsToldWhenItsSlotIsWritten) {
  ReportSlots slots;
  ReportSlot* file = slots.AddFile();
  file->Take("r\n", 2);
  file->Lost = true;
  std::string out;
  bool lost = false;
  slots.TakeReady(out, lost);
  EXPECT_FALSE(lost) << "told before the file is done";
  file->Is = ReportSlot::State::Done;
  slots.TakeReady(out, lost);
  EXPECT_TRUE(lost);
}

}  // namespace

// A place, held for what the listing says of a file before the file is
// done, holds back the lines after it, but no file waits for it: a place
// ahead of a file may be a later file's, filled only once that file is
// taken up.
TEST(ReportSlots, PlacesHoldTheReportButNoFileWaitsForThem) {
  ReportSlots slots;
  ReportSlot* place = slots.AddPlace();
  ReportSlot* file = slots.AddFile();
  EXPECT_TRUE(slots.AllDoneBefore(file));
  file->Take("r\n", 2);
  file->Is = ReportSlot::State::Done;
  std::string out;
  bool lost = false;
  slots.TakeReady(out, lost);
  EXPECT_EQ(out, "");
  place->Take("skip\n", 5);
  place->Is = ReportSlot::State::Done;
  slots.TakeReady(out, lost);
  EXPECT_EQ(out, "skip\nr\n");
}
