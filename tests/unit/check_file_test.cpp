// nelvo-check's look at a file read in blocks: the same answer as a look at
// the whole file, wherever the blocks end, and on real files at the real
// block's edges; and what the report says of what it found.
#include "repair/check_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/paths.h"
#include "support/failure_report.h"
#include "support/run_state.h"
#include "tests/unit/kept_takes.h"

namespace fs = std::filesystem;

namespace {

struct SearchCase {
  const char* Name;
  std::string Bytes;
  std::vector<size_t> Blocks;  // the sizes of all blocks but the last
  bool LoneCr;
};

void PrintTo(const SearchCase& c, std::ostream* os) {
  *os << c.Name;
}

const unsigned char* At(const std::string& s, size_t offset) {
  return reinterpret_cast<const unsigned char*>(s.data()) + offset;
}

std::string S(const char* bytes, size_t n) {
  return std::string(bytes, n);
}

// What the search finds in the blocks given, the rest of the file being the
// last; the search is not asked for more once it has found a lone CR.
bool SearchInBlocks(const std::string& bytes,
                    const std::vector<size_t>& sizes) {
  LoneCrSearch search;
  size_t at = 0;
  for (size_t size : sizes) {
    if (search.Take(At(bytes, at), size)) return true;
    at += size;
  }
  return search.Take(At(bytes, at), bytes.size() - at) || search.End();
}

class LoneCrSearchTest : public testing::TestWithParam<SearchCase> {};

TEST_P(LoneCrSearchTest, FindsWhatTheWholeLookFinds) {
  const SearchCase& c = GetParam();
  EXPECT_EQ(SearchInBlocks(c.Bytes, c.Blocks), c.LoneCr);
  EXPECT_EQ(NeedsRepair(At(c.Bytes, 0), c.Bytes.size()), c.LoneCr);
}

// UTF-16 LE: a byte-order mark and the units of text.
std::string U16(const std::string& text) {
  std::string out = "\xFF\xFE";
  for (char c : text) out += std::string(1, c) + '\0';
  return out;
}

std::string U16Be(const std::string& text) {
  std::string out = "\xFE\xFF";
  for (char c : text) out += std::string(1, '\0') + c;
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, LoneCrSearchTest,
    testing::Values(
        SearchCase{"empty_file", "", {}, false},
        SearchCase{"one_cr", "\r", {}, true},
        SearchCase{"one_cr_after_an_empty_block", "\r", {0}, true},
        SearchCase{"cr_lf_whole", "abc\r\n", {}, false},
        SearchCase{
            "cr_ends_a_block_lf_begins_the_next", "abc\r\ndef", {4}, false},
        SearchCase{
            "cr_ends_a_block_lf_is_the_last_block", "abc\r\n", {4}, false},
        SearchCase{
            "cr_ends_a_block_text_begins_the_next", "abc\rxdef", {4}, true},
        SearchCase{"cr_ends_the_file_with_a_block", "abcdefg\r", {4, 4}, true},
        SearchCase{"cr_ends_the_file_mid_block", "abcdef\r", {4}, true},
        SearchCase{"cr_lf_pairs_across_every_edge",
                   "abc\r\nbc\r\nbc\r\n",
                   {4, 4, 4},
                   false},
        SearchCase{"lone_cr_only_in_the_last_block",
                   "abc\r\ndefghij\rk",
                   {4, 4},
                   true},
        SearchCase{
            "cr_ends_a_block_cr_begins_the_next", "abc\r\r\nxy", {4}, true},
        // A block that begins as a byte-order mark would is still bytes:
        // the file's first block decides. As UTF-16, "\r\0" "\n\0" is a
        // CR LF pair.
        SearchCase{"mark_in_a_later_block",
                   S("abcd\xFF\xFE\r\0\n\0zz", 12),
                   {4, 4},
                   true},
        SearchCase{"utf16_cr_unit_ends_a_block_lf_begins_the_next",
                   U16("ab\r\nc"),
                   {4, 4},
                   false},
        SearchCase{"utf16_cr_unit_ends_a_block_text_follows",
                   U16("ab\rxc"),
                   {4, 4},
                   true},
        SearchCase{"utf16_cr_unit_ends_the_file", U16("ab\r"), {4, 4}, true},
        // Bytes short of a unit after a CR unit end the file there.
        SearchCase{
            "utf16_cr_unit_then_half_a_unit", U16("ab\r") + "\n", {4, 4}, true},
        SearchCase{"utf16_be_cr_unit_ends_a_block_lf_follows",
                   U16Be("ab\r\n"),
                   {4, 4},
                   false},
        SearchCase{"utf16_be_cr_unit_ends_a_block_text_follows",
                   U16Be("ab\rx"),
                   {4, 4},
                   true},
        SearchCase{"utf32_cr_unit_ends_a_block_lf_follows",
                   S("\xFF\xFE\0\0\r\0\0\0\n\0\0\0", 12),
                   {8},
                   false},
        SearchCase{"utf32_cr_unit_ends_a_block_text_follows",
                   S("\xFF\xFE\0\0\r\0\0\0x\0\0\0", 12),
                   {8},
                   true}),
    [](const testing::TestParamInfo<SearchCase>& info) {
      return std::string(info.param.Name);
    });

// Real files read through the platform, with the block the look reads in:
// their lone CRs, and the CRs they do not have, lie at its edges.
class LookAtFileTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto stamp =
        std::chrono::steady_clock::now().time_since_epoch().count();
    Path = fs::temp_directory_path() /
           ("nelvo_look_" + std::to_string(stamp) + ".txt");
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove(Path, ignored);
  }

  FileLook::Kind Look(const std::string& bytes) {
    std::ofstream(Path, std::ios::binary) << bytes;
    const FileLook look = LookAtFile(Path.string());
    EXPECT_EQ(look.Code, DWORD(NO_ERROR));
    return look.Found;
  }

  fs::path Path;
};

const size_t B = CheckBlockBytes;

TEST_F(LookAtFileTest, EmptyFileIsClean) {
  EXPECT_EQ(Look(""), FileLook::Clean);
}

TEST_F(LookAtFileTest, FileOfOneCrNeedsRepair) {
  EXPECT_EQ(Look("\r"), FileLook::NeedsRepair);
}

TEST_F(LookAtFileTest, CrLfAcrossTheBlockEdgeIsClean) {
  EXPECT_EQ(Look(std::string(B - 1, 'a') + "\r\n" + std::string(100, 'b')),
            FileLook::Clean);
}

TEST_F(LookAtFileTest, CrAtTheBlockEdgeBeforeTextNeedsRepair) {
  EXPECT_EQ(Look(std::string(B - 1, 'a') + "\rb"), FileLook::NeedsRepair);
}

TEST_F(LookAtFileTest, CrEndingAFileOfOneWholeBlockNeedsRepair) {
  EXPECT_EQ(Look(std::string(B - 1, 'a') + "\r"), FileLook::NeedsRepair);
}

TEST_F(LookAtFileTest, LfAloneAfterAWholeBlockEndingInCrIsClean) {
  EXPECT_EQ(Look(std::string(B - 1, 'a') + "\r\n"), FileLook::Clean);
}

TEST_F(LookAtFileTest, LoneCrInTheThirdBlockNeedsRepair) {
  std::string bytes(2 * B + 7, 'a');
  for (size_t i = 0; i + 1 < bytes.size(); i += 100)
    bytes.replace(i, 2, "\r\n");
  bytes[2 * B + 3] = '\r';
  EXPECT_EQ(Look(bytes), FileLook::NeedsRepair);
  bytes[2 * B + 4] = '\n';
  EXPECT_EQ(Look(bytes), FileLook::Clean);
}

TEST_F(LookAtFileTest, Utf16CrUnitEndingABlockBeforeLfIsClean) {
  // The mark and B / 2 - 2 units fill the first block up to its last unit,
  // the CR; the LF unit begins the next.
  std::string bytes = "\xFF\xFE";
  for (size_t i = 0; i < B / 2 - 2; ++i) bytes += S("a\0", 2);
  bytes += S("\r\0\n\0b\0", 6);
  ASSERT_EQ(bytes.substr(B - 2, 2), S("\r\0", 2));
  EXPECT_EQ(Look(bytes), FileLook::Clean);
}

TEST_F(LookAtFileTest, MissingFileFails) {
  const FileLook look = LookAtFile(Path.string());
  EXPECT_EQ(look.Found, FileLook::Failed);
  EXPECT_NE(look.Code, DWORD(NO_ERROR));
}

// What the look found, said to the report target handed to the file's work,
// whole lines, and nothing to standard output.
const std::string Looked = std::string("top") + PathSeparator + "a.txt";

struct ReportLookCase {
  const char* Name;
  FileLook Look;
  bool Again;
  std::vector<std::string> Lines;  // each Take
  int NeedsRepair;
  int Failures;
};

void PrintTo(const ReportLookCase& c, std::ostream* os) {
  *os << c.Name;
}

class ReportLookTest : public testing::TestWithParam<ReportLookCase> {};

TEST_P(ReportLookTest, SaysWhatTheLookFoundToTheTargetGiven) {
  const ReportLookCase& c = GetParam();
  ShowWalk = true;
  const int32_t needsBefore = NeedsRepairCount.load();
  const int32_t failuresBefore = FailureCount.load();
  KeptTakes kept;

  testing::internal::CaptureStdout();
  ReportLook(Looked, c.Look, c.Again, kept);
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(kept.Takes, c.Lines);
  EXPECT_EQ(out, "");
  EXPECT_EQ(NeedsRepairCount.load() - needsBefore, c.NeedsRepair);
  EXPECT_EQ(FailureCount.load() - failuresBefore, c.Failures);
}

std::string ReportLookName(const testing::TestParamInfo<ReportLookCase>& info) {
  return info.param.Name;
}

INSTANTIATE_TEST_SUITE_P(
    Looks, ReportLookTest,
    testing::Values(
        ReportLookCase{"Clean", {FileLook::Clean, NO_ERROR}, false, {}, 0, 0},
        ReportLookCase{"NeedsRepair",
                       {FileLook::NeedsRepair, NO_ERROR},
                       false,
                       {"needs repair: " + Looked + "\n"},
                       1,
                       0},
        // Listed before: nelvo would have repaired it by now.
        ReportLookCase{"NeedsRepairAgain",
                       {FileLook::NeedsRepair, NO_ERROR},
                       true,
                       {},
                       0,
                       0},
        ReportLookCase{"GrownTooLarge",
                       {FileLook::TooLarge, NO_ERROR},
                       false,
                       {"skip too large file : a.txt\n"},
                       0,
                       0},
        ReportLookCase{"Failed",
                       {FileLook::Failed, ErrorChangedWhileRead},
                       false,
                       {"File changed while being read : " + Looked + "\n"},
                       0,
                       1}),
    ReportLookName);

}  // namespace
