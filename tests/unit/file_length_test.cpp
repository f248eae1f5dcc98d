// A file's length through the platform's handle, as the rewrite uses it:
// lengthened, written, cut back. Whatever the backend does to spare calls,
// the file on disk must end as the calls made it, with the bytes between
// its old end and its new one read as zeros.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "platform/file_io.h"
#include "platform/file_open.h"
#include "platform/last_error.h"
#include "platform/platform_state.h"
#include "repair/scoped_handle.h"

namespace fs = std::filesystem;

namespace {

class FileLengthTest : public testing::Test {
 protected:
  void SetUp() override {
    // Each case starts from a platform that has listed nothing.
    ForgetPlatformState();
    const auto stamp =
        std::chrono::steady_clock::now().time_since_epoch().count();
    Path = fs::temp_directory_path() /
           ("nelvo_length_" + std::to_string(stamp) + ".txt");
    std::ofstream(Path, std::ios::binary) << Original;
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove(Path, ignored);
  }

  HANDLE Open() {
    return CreateFileA(Path.string().c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  std::string OnDisk() const {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static bool MoveTo(HANDLE file, uint64_t at) {
    LONG high = LONG(at >> 32);
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(file, LONG(DWORD(at)), &high, FILE_BEGIN);
    return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
  }

  static bool SetLength(HANDLE file, uint64_t length) {
    return MoveTo(file, length) && SetEndOfFile(file);
  }

  static bool Write(HANDLE file, const std::string& bytes) {
    DWORD put = 0;
    return WriteFile(file, bytes.data(), DWORD(bytes.size()), &put, nullptr) &&
           put == bytes.size();
  }

  const std::string Original = "one\rtwo\r";
  fs::path Path;
};

struct LengthCase {
  const char* Name;
  uint64_t LengthenTo;
  std::string Written;  // from the start, after the lengthening
  uint64_t CutTo;       // 0: no cut
  std::string Expected;
};

// Lengths within the file's first block and far beyond it.
const LengthCase Cases[] = {
    {"lengthened, nothing written", 12, "", 0,
     "one\rtwo\r" + std::string(4, '\0')},
    {"lengthened, written short of it", 12, "ONE", 0,
     "ONE\rtwo\r" + std::string(4, '\0')},
    {"lengthened, written to its end", 10, "one\r\ntwo\r\n", 0,
     "one\r\ntwo\r\n"},
    {"written past it", 9, "one\r\ntwo\r\n", 0, "one\r\ntwo\r\n"},
    {"lengthened, then cut back", 12, "", 8, "one\rtwo\r"},
    {"lengthened, written, cut back", 12, "ONE\rTWO\rXYZ", 8, "ONE\rTWO\r"},
    {"lengthened past its block, nothing written", 100000, "", 0,
     "one\rtwo\r" + std::string(100000 - 8, '\0')},
    {"lengthened past its block, written short", 100000, "ONE", 99999,
     "ONE\rtwo\r" + std::string(99999 - 8, '\0')},
};

TEST_F(FileLengthTest, FileEndsAsTheCallsMadeIt) {
  for (const LengthCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    std::ofstream(Path, std::ios::binary | std::ios::trunc) << Original;
    {
      ScopedFile file(Open());
      ASSERT_TRUE(file.Valid());
      ASSERT_TRUE(SetLength(file, c.LengthenTo));
      LARGE_INTEGER size;
      ASSERT_TRUE(GetFileSizeEx(file, &size));
      EXPECT_EQ(uint64_t(size.QuadPart), c.LengthenTo);
      ASSERT_TRUE(MoveTo(file, 0));
      ASSERT_TRUE(Write(file, c.Written));
      if (c.CutTo != 0) {
        ASSERT_TRUE(SetLength(file, c.CutTo));
      }
      EXPECT_TRUE(file.Close());
    }
    EXPECT_EQ(OnDisk(), c.Expected);
  }
}

TEST_F(FileLengthTest, BytesPastTheOldEndReadAsZeros) {
  ScopedFile file(Open());
  ASSERT_TRUE(file.Valid());
  ASSERT_TRUE(SetLength(file, 12));
  ASSERT_TRUE(MoveTo(file, 0));
  char bytes[16] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(file, bytes, sizeof bytes, &got, nullptr));
  EXPECT_EQ(std::string(bytes, got), "one\rtwo\r" + std::string(4, '\0'));
}

TEST_F(FileLengthTest, TimesSetAfterALengtheningStay) {
  // An old time, which a change made after the times were set would move.
  const auto old = fs::last_write_time(Path) - std::chrono::hours(24 * 365);
  fs::last_write_time(Path, old);
  {
    ScopedFile file(Open());
    ASSERT_TRUE(file.Valid());
    FILETIME creation, access, write;
    ASSERT_TRUE(GetFileTime(file, &creation, &access, &write));
    ASSERT_TRUE(SetLength(file, 12));
    ASSERT_TRUE(SetFileTime(file, &creation, &access, &write));
    EXPECT_TRUE(file.Close());
  }
  EXPECT_EQ(OnDisk(), Original + std::string(4, '\0'));
  EXPECT_TRUE(fs::last_write_time(Path) == old);
}

}  // namespace
