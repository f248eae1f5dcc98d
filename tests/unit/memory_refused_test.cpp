// Memory refused at one allocation of a run, whichever: with the files on
// four threads, the run ends as nelvo ends on any failure. No file is left
// other than as it was or exactly repaired, the count is the files the
// report names, nothing is left open and no call is misused. Every
// allocation of a whole run is refused in turn, one per run; what the
// in-memory platform allocates for itself is never refused.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "cli/run.h"
#include "repair/rewrite_file.h"
#include "repair/walk_folder.h"
#include "support/output.h"
#include "support/run_state.h"
#include "tests/unit/virtual_platform.h"

namespace {

// Allocations left before the one refused; below zero, none is refused.
// Counted on every thread.
std::atomic<long> AllocationsLeft{-1};
std::atomic<long> AllocationsMade{0};

void* Allocate(size_t size) {
  if (size == 0) size = 1;
  if (PlatformCall::Depth() == 0 && AllocationsLeft.load() >= 0) {
    ++AllocationsMade;
    if (AllocationsLeft.fetch_sub(1) == 0) return nullptr;
  }
  return std::malloc(size);
}

}  // namespace

void* operator new(size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}

namespace {

const std::string Lone = "a\rb\r";
const std::string Fine = "a\r\nb\r\n";

// The tree's files: three folders of twelve, two in three needing repair.
struct TreeFile {
  std::string Path;
  std::string Bytes;
};

std::vector<TreeFile> TreeFiles() {
  std::vector<TreeFile> files;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 12; ++j)
      files.push_back({"/top/d" + std::to_string(i) + "/f" + std::to_string(j) +
                           (j % 4 ? ".txt" : ".htm"),
                       j % 3 ? Lone : Fine});
  return files;
}

struct RunSeen {
  std::string Report;
  int32_t Count = 0;
  long Made = 0;
  bool Escaped = false;  // the refusal thrown out of the walk
};

// The tree, under two masks that list some names twice; the allocation
// numbered `refused` (from 0) is refused, or none with -1.
RunSeen Walk(VirtualPlatform& platform, long refused) {
  platform.AddFolder("/top");
  for (const TreeFile& file : TreeFiles())
    platform.AddFile(file.Path, file.Bytes);
  platform.SetThreads(4);
  MaskSet.Clear();
  RewrittenCount = 0;
  EXPECT_TRUE(SplitMasks("*.txt;*.htm;f1*"));
  testing::internal::CaptureStdout();
  AllocationsMade = 0;
  AllocationsLeft = refused < 0 ? std::numeric_limits<long>::max() : refused;
  RunSeen run;
  try {
    WalkFolder("/top", RepairAction, 4);
  } catch (const std::bad_alloc&) {
    run.Escaped = true;
  }
  AllocationsLeft = -1;
  run.Made = AllocationsMade.load();
  run.Report = testing::internal::GetCapturedStdout();
  run.Count = RewrittenCount.load();
  MaskSet.Clear();
  // Memory refused for a line kept back loses the report, which stops the
  // run from there on: the next run starts with it whole.
  ForgetReportLost();
  return run;
}

TEST(MemoryRefusedTest, EachAllocationRefusedLeavesEveryFileWhole) {
  long made;
  {
    VirtualPlatform platform;
    const RunSeen whole = Walk(platform, -1);
    made = whole.Made;
    // 24 files need repair, 12 are fine.
    ASSERT_EQ(whole.Count, 24) << whole.Report;
  }
  ASSERT_GT(made, 0) << "the run allocated nothing: nothing is refused";
  for (long refused = 0; refused < made; ++refused) {
    VirtualPlatform platform;
    const RunSeen run = Walk(platform, refused);
    EXPECT_FALSE(run.Escaped) << "allocation " << refused << " refused";
    int named = 0;
    for (const TreeFile& file : TreeFiles()) {
      const std::string bytes = platform.Bytes(file.Path);
      const bool replaced =
          run.Report.find("replaced: " + file.Path + "\n") != std::string::npos;
      named += replaced;
      EXPECT_TRUE(bytes == Fine || bytes == file.Bytes)
          << file.Path << " left damaged, allocation " << refused;
      if (replaced) {
        EXPECT_EQ(bytes, Fine) << file.Path;
      }
    }
    EXPECT_EQ(run.Count, named) << "allocation " << refused << "\n"
                                << run.Report;
    EXPECT_EQ(platform.OpenHandles(), 0) << "allocation " << refused;
    EXPECT_EQ(platform.Misuses(), std::vector<std::string>())
        << "allocation " << refused;
  }
}

}  // namespace
