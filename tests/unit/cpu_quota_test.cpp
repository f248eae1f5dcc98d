// The processors a CPU quota leaves a process: the quota files of cgroup v2
// and v1 as the kernel words them, where the process's cgroup is under its
// hierarchy's mount, and the tightest quota of that cgroup and those above
// it.
#include "support/cpu_quota.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>

namespace {

const uint64_t NoQuota = 0;

struct QuotaCase {
  const char* Name;
  std::string Quota;   // cpu.max, or cpu.cfs_quota_us
  std::string Period;  // cpu.cfs_period_us; unused for cpu.max
  uint64_t ExpectQuota;
  uint64_t ExpectPeriod;
};

void PrintTo(const QuotaCase& c, std::ostream* os) {
  *os << c.Name;
}

std::string CaseName(const testing::TestParamInfo<QuotaCase>& info) {
  return info.param.Name;
}

void ExpectQuota(CpuQuota got, const QuotaCase& c) {
  EXPECT_EQ(got.Quota, c.ExpectQuota);
  EXPECT_EQ(got.Period, c.ExpectPeriod);
}

class CpuMaxTest : public testing::TestWithParam<QuotaCase> {};

TEST_P(CpuMaxTest, ReadsTheQuotaAsTheKernelWritesIt) {
  ExpectQuota(ParseCpuMax(GetParam().Quota), GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CpuMaxTest,
    testing::Values(
        QuotaCase{"Max", "max 100000\n", "", NoQuota, 0},
        QuotaCase{"MaxWithoutPeriod", "max\n", "", NoQuota, 0},
        QuotaCase{"HalfAProcessor", "50000 100000\n", "", 50000, 100000},
        QuotaCase{"OwnPeriod", "250000 50000\n", "", 250000, 50000},
        // The period left out is the kernel's default.
        QuotaCase{"QuotaWithoutPeriod", "150000\n", "", 150000, 100000},
        QuotaCase{"NoLineEnd", "50000 100000", "", 50000, 100000},
        QuotaCase{"Empty", "", "", NoQuota, 0},
        QuotaCase{"Letters", "fifty 100000\n", "", NoQuota, 0},
        QuotaCase{"PeriodNotACount", "50000 1e5\n", "", NoQuota, 0},
        QuotaCase{"ThreeFields", "50000 100000 7\n", "", NoQuota, 0},
        QuotaCase{"Negative", "-1 100000\n", "", NoQuota, 0},
        QuotaCase{"Signed", "+50000 100000\n", "", NoQuota, 0},
        QuotaCase{"ZeroQuota", "0 100000\n", "", NoQuota, 0},
        QuotaCase{"ZeroPeriod", "50000 0\n", "", NoQuota, 0},
        QuotaCase{"TooLarge", "184467440737095516160 100000\n", "", NoQuota,
                  0}),
    CaseName);

class CfsQuotaTest : public testing::TestWithParam<QuotaCase> {};

TEST_P(CfsQuotaTest, ReadsTheQuotaAsTheKernelWritesIt) {
  ExpectQuota(ParseCfsQuota(GetParam().Quota, GetParam().Period), GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CfsQuotaTest,
    testing::Values(
        QuotaCase{"MinusOne", "-1\n", "100000\n", NoQuota, 0},
        QuotaCase{"HalfAProcessor", "50000\n", "100000\n", 50000, 100000},
        QuotaCase{"TwoAndAHalf", "250000\n", "100000\n", 250000, 100000},
        QuotaCase{"OwnPeriod", "30000\n", "10000\n", 30000, 10000},
        QuotaCase{"QuotaNotACount", "half\n", "100000\n", NoQuota, 0},
        QuotaCase{"PeriodEmpty", "50000\n", "", NoQuota, 0},
        QuotaCase{"PeriodNegative", "50000\n", "-1\n", NoQuota, 0},
        QuotaCase{"TwoCounts", "50000 50000\n", "100000\n", NoQuota, 0}),
    CaseName);

struct ProcessorsCase {
  uint64_t Quota, Period;
  unsigned Processors;
};

TEST(CpuQuota, ProcessorsAreTheQuotaRoundedUp) {
  const unsigned most = std::numeric_limits<unsigned>::max();
  const ProcessorsCase cases[] = {
      {0, 100000, 0},  // no quota
      {50000, 0, 0},
      {1, 1000000, 1},  // less than one processor still runs
      {50000, 100000, 1},
      {100000, 100000, 1},
      {100001, 100000, 2},
      {150000, 100000, 2},
      {400000, 100000, 4},
      {30000, 10000, 3},
      {std::numeric_limits<uint64_t>::max(), 1, most},
      {uint64_t(most) * 1000 + 1, 1000, most},
  };
  for (const ProcessorsCase& c : cases)
    EXPECT_EQ(ProcessorsOfQuota(CpuQuota{c.Quota, c.Period}), c.Processors)
        << c.Quota << " over " << c.Period;
}

// /proc/self/mountinfo's lines for the usual mounts.
const char* UnifiedMount =
    "30 24 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 "
    "- cgroup2 cgroup2 rw,nsdelegate,memory_recursiveprot\n";
const char* HybridMounts =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "36 27 0:32 / /sys/fs/cgroup ro - tmpfs tmpfs ro,mode=755\n"
    "38 36 0:34 / /sys/fs/cgroup/cpuacct rw - cgroup cgroup rw,cpuacct\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu,cpuset rw - cgroup cgroup rw,cpu,cpuset\n"
    "46 36 0:42 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n";

struct FolderCase {
  const char* Name;
  std::string Cgroups;
  std::string Mounts;
  CgroupHierarchy Hierarchy;
  bool Found;
  std::string Folder;
  std::string Top;
};

void PrintTo(const FolderCase& c, std::ostream* os) {
  *os << c.Name;
}

class CgroupFolderTest : public testing::TestWithParam<FolderCase> {};

TEST_P(CgroupFolderTest, FindsTheCgroupUnderItsMount) {
  const FolderCase& c = GetParam();
  std::string folder = "unset", top = "unset";
  ASSERT_EQ(FindCgroupFolder(c.Cgroups, c.Mounts, c.Hierarchy, folder, top),
            c.Found);
  if (!c.Found) return;
  EXPECT_EQ(folder, c.Folder);
  EXPECT_EQ(top, c.Top);
}

std::string FolderCaseName(const testing::TestParamInfo<FolderCase>& info) {
  return info.param.Name;
}

const CgroupHierarchy Unified = CgroupHierarchy::Unified;
const CgroupHierarchy V1Cpu = CgroupHierarchy::V1Cpu;

INSTANTIATE_TEST_SUITE_P(
    Table, CgroupFolderTest,
    testing::Values(
        FolderCase{"Unified", "0::/user.slice/app.scope\n", UnifiedMount,
                   Unified, true, "/sys/fs/cgroup/user.slice/app.scope",
                   "/sys/fs/cgroup"},
        FolderCase{"UnifiedRoot", "0::/\n", UnifiedMount, Unified, true,
                   "/sys/fs/cgroup", "/sys/fs/cgroup"},
        FolderCase{"UnifiedWithoutItsLine", "1:cpu:/a\n", UnifiedMount, Unified,
                   false, "", ""},
        FolderCase{"UnifiedNotMounted", "0::/a\n",
                   "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n", Unified, false, "",
                   ""},
        // Hybrid: v2 mounted beside v1, the cpu controller on v1, and
        // cpuacct on a hierarchy of its own, which is not cpu's.
        FolderCase{"HybridUnified",
                   "3:cpuacct:/x\n2:cpu,cpuset:/a/b\n0::/a/b\n", HybridMounts,
                   Unified, true, "/sys/fs/cgroup/unified/a/b",
                   "/sys/fs/cgroup/unified"},
        FolderCase{"HybridCpu", "3:cpuacct:/x\n2:cpu,cpuset:/a/b\n0::/a/b\n",
                   HybridMounts, V1Cpu, true, "/sys/fs/cgroup/cpu,cpuset/a/b",
                   "/sys/fs/cgroup/cpu,cpuset"},
        FolderCase{"CpuacctIsNotCpu", "3:cpuacct:/x\n0::/\n", HybridMounts,
                   V1Cpu, false, "", ""},
        // A container without a cgroup namespace: its cgroup is the root
        // of the mount it was given.
        FolderCase{"MountRootIsTheCgroup", "4:cpu,cpuacct:/docker/abc\n",
                   "40 30 0:40 /docker/abc /sys/fs/cgroup/cpu,cpuacct ro "
                   "master:5 - cgroup cgroup rw,cpu,cpuacct\n",
                   V1Cpu, true, "/sys/fs/cgroup/cpu,cpuacct",
                   "/sys/fs/cgroup/cpu,cpuacct"},
        FolderCase{"BelowTheMountRoot", "0::/docker/abc/job\n",
                   "40 30 0:40 /docker/abc /sys/fs/cgroup ro - cgroup2 "
                   "cgroup2 rw\n",
                   Unified, true, "/sys/fs/cgroup/job", "/sys/fs/cgroup"},
        FolderCase{"MountRootOnlyAPrefixOfTheName", "0::/docker/abcd\n",
                   "40 30 0:40 /docker/abc /sys/fs/cgroup ro - cgroup2 "
                   "cgroup2 rw\n",
                   Unified, false, "", ""},
        // Of two mounts, the one whose root holds the cgroup.
        FolderCase{"SecondMountHoldsIt", "0::/b/c\n",
                   "40 30 0:40 /a /mnt/a rw - cgroup2 cgroup2 rw\n"
                   "41 30 0:40 /b /mnt/b rw - cgroup2 cgroup2 rw\n",
                   Unified, true, "/mnt/b/c", "/mnt/b"},
        FolderCase{"OutsideTheNamespace", "0::/../../other\n", UnifiedMount,
                   Unified, false, "", ""},
        FolderCase{"EscapedMountPoint", "0::/a\n",
                   "50 1 0:50 / /mnt/cg\\040two\\134x rw - cgroup2 none rw\n",
                   Unified, true, "/mnt/cg two\\x/a", "/mnt/cg two\\x"},
        FolderCase{"OptionalFieldsBeforeTheDash", "0::/a\n",
                   "50 1 0:50 / /cg rw shared:3 master:1 - cgroup2 none rw\n",
                   Unified, true, "/cg/a", "/cg"},
        FolderCase{"MountedOnTheRoot", "0::/a/b\n",
                   "50 1 0:50 / / rw - cgroup2 none rw\n", Unified, true,
                   "/a/b", "/"},
        FolderCase{"MalformedLinesSkipped", "garbage\n::\n0::/a\n",
                   std::string("nonsense\n\n40 30 0:40 / /x rw cgroup2\n") +
                       UnifiedMount,
                   Unified, true, "/sys/fs/cgroup/a", "/sys/fs/cgroup"},
        FolderCase{"PathNotAbsolute", "0::a\n", UnifiedMount, Unified, false,
                   "", ""}),
    FolderCaseName);

using Files = std::map<std::string, std::string>;

// The files of a cgroup file system kept in memory.
bool ReadFrom(const std::string& path, std::string& text, void* context) {
  const Files& files = *static_cast<const Files*>(context);
  const auto file = files.find(path);
  if (file == files.end()) return false;
  text = file->second;
  return true;
}

struct TreeCase {
  const char* Name;
  std::string Cgroups;
  std::string Mounts;
  Files Text;
  unsigned Processors;
};

void PrintTo(const TreeCase& c, std::ostream* os) {
  *os << c.Name;
}

class QuotaProcessorsTest : public testing::TestWithParam<TreeCase> {};

TEST_P(QuotaProcessorsTest, TheTightestQuotaWins) {
  const TreeCase& c = GetParam();
  Files files = c.Text;
  EXPECT_EQ(QuotaProcessors(c.Cgroups, c.Mounts, ReadFrom, &files),
            c.Processors);
}

std::string TreeCaseName(const testing::TestParamInfo<TreeCase>& info) {
  return info.param.Name;
}

const char* Deep = "0::/a/b/c\n";
const std::string Top = "/sys/fs/cgroup";

INSTANTIATE_TEST_SUITE_P(
    Table, QuotaProcessorsTest,
    testing::Values(
        TreeCase{"NoFiles", Deep, UnifiedMount, {}, 0},
        TreeCase{"MaxEverywhere",
                 Deep,
                 UnifiedMount,
                 {{Top + "/a/cpu.max", "max 100000\n"},
                  {Top + "/a/b/cpu.max", "max 100000\n"},
                  {Top + "/a/b/c/cpu.max", "max 100000\n"}},
                 0},
        TreeCase{"HalfAProcessor",
                 Deep,
                 UnifiedMount,
                 {{Top + "/a/b/c/cpu.max", "50000 100000\n"}},
                 1},
        TreeCase{"TightestAncestor",
                 Deep,
                 UnifiedMount,
                 {{Top + "/a/cpu.max", "400000 100000\n"},
                  {Top + "/a/b/cpu.max", "150000 100000\n"},
                  {Top + "/a/b/c/cpu.max", "max 100000\n"}},
                 2},
        TreeCase{"TheCgroupItselfTightest",
                 Deep,
                 UnifiedMount,
                 {{Top + "/a/cpu.max", "400000 100000\n"},
                  {Top + "/a/b/c/cpu.max", "250000 100000\n"}},
                 3},
        // A container's own cgroup is the top of the hierarchy it sees.
        TreeCase{"TheMountsTop",
                 Deep,
                 UnifiedMount,
                 {{Top + "/cpu.max", "200000 100000\n"}},
                 2},
        TreeCase{"NeitherAboveTheTopNorBelow",
                 Deep,
                 UnifiedMount,
                 {{"/sys/fs/cpu.max", "50000 100000\n"},
                  {"/sys/fs/cgroup/a/b/c/d/cpu.max", "50000 100000\n"},
                  {Top + "/a/b/cpu.max", "300000 100000\n"}},
                 3},
        TreeCase{"MalformedIsNoQuotaThere",
                 Deep,
                 UnifiedMount,
                 {{Top + "/a/cpu.max", "200000 100000\n"},
                  {Top + "/a/b/cpu.max", "half of one\n"}},
                 2},
        TreeCase{
            "V1MinusOne",
            "1:cpu:/a\n",
            HybridMounts,
            {{"/sys/fs/cgroup/cpu,cpuset/a/cpu.cfs_quota_us", "-1\n"},
             {"/sys/fs/cgroup/cpu,cpuset/a/cpu.cfs_period_us", "100000\n"}},
            0},
        TreeCase{
            "V1Quota",
            "1:cpu:/a\n",
            HybridMounts,
            {{"/sys/fs/cgroup/cpu,cpuset/cpu.cfs_quota_us", "-1\n"},
             {"/sys/fs/cgroup/cpu,cpuset/cpu.cfs_period_us", "100000\n"},
             {"/sys/fs/cgroup/cpu,cpuset/a/cpu.cfs_quota_us", "250000\n"},
             {"/sys/fs/cgroup/cpu,cpuset/a/cpu.cfs_period_us", "100000\n"}},
            3},
        TreeCase{"V1WithoutItsPeriod",
                 "1:cpu:/a\n",
                 HybridMounts,
                 {{"/sys/fs/cgroup/cpu,cpuset/a/cpu.cfs_quota_us", "50000\n"}},
                 0},
        // Hybrid: both hierarchies count; the tighter wins.
        TreeCase{
            "BothHierarchies",
            "2:cpu,cpuset:/a\n0::/a\n",
            HybridMounts,
            {{"/sys/fs/cgroup/unified/a/cpu.max", "300000 100000\n"},
             {"/sys/fs/cgroup/cpu,cpuset/a/cpu.cfs_quota_us", "50000\n"},
             {"/sys/fs/cgroup/cpu,cpuset/a/cpu.cfs_period_us", "100000\n"}},
            1},
        TreeCase{"NotInACgroup",
                 "",
                 UnifiedMount,
                 {{Top + "/cpu.max", "50000 100000\n"}},
                 0}),
    TreeCaseName);

}  // namespace
