// The undo journal over the in-memory platform: a file is written only
// once its entry is in, a run that ends leaves none, and a file a write
// left damaged is put back by the next run from what its entry kept.
#include "repair/undo_journal.h"

#include <gtest/gtest.h>

#include <string>

#include "repair/restore_stopped.h"
#include "repair/rewrite_file.h"
#include "support/output.h"
#include "tests/unit/virtual_tree_test.h"

namespace {

const char* const Path = "/top/a.txt";
const std::string Original = "ab\rcd\ref";
const std::string Repaired = "ab\r\ncd\r\nef";

class UndoJournalTest : public VirtualTreeTest {};

TEST_F(UndoJournalTest, NoEntryNoWrite) {
  Platform.AddFile(Path, Original);
  Platform.RefuseJournalFolder(AccessDenied);
  const std::string report =
      Report([] { RewriteFile(Path, StandardOutput()); });
  EXPECT_EQ(report, "text of error 13 : /top/a.txt\n");
  EXPECT_EQ(Platform.Bytes(Path), Original);
  EXPECT_EQ(RewrittenCount.load(), 0);
}

TEST_F(UndoJournalTest, ARunThatEndsLeavesNoJournal) {
  Platform.AddFile(Path, Original);
  const std::string report =
      Report([] { RewriteFile(Path, StandardOutput()); });
  EXPECT_EQ(report, "replaced: /top/a.txt\n");
  // The entry was there while the file was written.
  ASSERT_EQ(Platform.Journals().size(), 1u);
  EXPECT_NE(Platform.Journals().begin()->second.find(Path), std::string::npos);
  FinishJournal();
  EXPECT_TRUE(Platform.Journals().empty());
}

TEST_F(UndoJournalTest, ADamagedFileIsPutBackByTheNextRun) {
  Platform.AddFile(Path, Original);
  // The write stops at byte 4 and the put-back fails: the file is left
  // neither as it was nor repaired.
  Platform.Add(Fault{Call::Write, Path, ERROR_DISK_FULL, 4, 0});
  Platform.Add(Fault{Call::PutBack, Path, 5, 0, 0});
  const std::string report =
      Report([] { RewriteFile(Path, StandardOutput()); });
  ASSERT_EQ(report.compare(0, 18, "File left damaged "), 0) << report;
  const std::string damaged = Platform.Bytes(Path);
  ASSERT_NE(damaged, Original);
  ASSERT_NE(damaged, Repaired);
  FinishJournal();
  // Its entry stays, for the next run to put it back.
  ASSERT_EQ(Platform.Journals().size(), 1u);
  ForgetJournal();
  Platform.ClearFaults();
  const std::string restored =
      Report([] { RestoreStoppedRuns(StandardOutput()); });
  EXPECT_EQ(restored, "restored after an interrupted run: /top/a.txt\n");
  EXPECT_EQ(Platform.Bytes(Path), Original);
  EXPECT_TRUE(Platform.Journals().empty());
}

TEST_F(UndoJournalTest, AFileChangedSinceIsLeftAndItsBytesKept) {
  Platform.AddFile(Path, Original);
  Platform.Add(Fault{Call::Write, Path, ERROR_DISK_FULL, 4, 0});
  Platform.Add(Fault{Call::PutBack, Path, 5, 0, 0});
  Report([] { RewriteFile(Path, StandardOutput()); });
  FinishJournal();
  ForgetJournal();
  Platform.ClearFaults();
  // Another program wrote the file since.
  Platform.AddFile(Path, "someone else's");
  const std::string report =
      Report([] { RestoreStoppedRuns(StandardOutput()); });
  EXPECT_NE(report.find("changed since an interrupted run, left as it is"),
            std::string::npos)
      << report;
  EXPECT_EQ(Platform.Bytes(Path), "someone else's");
  // The original's bytes from the first change on, kept beside it.
  const auto journals = Platform.Journals();
  ASSERT_EQ(journals.size(), 1u);
  EXPECT_NE(journals.begin()->first.find(".kept"), std::string::npos);
  EXPECT_EQ(journals.begin()->second, Original.substr(3));
}

}  // namespace
