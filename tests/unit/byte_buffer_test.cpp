#include "repair/byte_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace {
std::string Contents(const ByteBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.Start),
                     buffer.Length());
}
}  // namespace

TEST(ByteBufferTest, ResetToZeroGivesAValidEmptyBlock) {
  ByteBuffer buffer;
  ASSERT_TRUE(buffer.Reset(0));
  EXPECT_NE(buffer.Start, nullptr);
  EXPECT_EQ(buffer.Length(), 0u);
  EXPECT_EQ(buffer.Cur, buffer.End);
}

TEST(ByteBufferTest, PutGrowsByOneStepAndKeepsWhatWasStored) {
  ByteBuffer buffer;
  ASSERT_TRUE(buffer.Reset(3));
  for (char c : std::string("abcd")) ASSERT_TRUE(buffer.Put(c));
  EXPECT_EQ(buffer.Capacity, 3 + ByteBuffer::GrowthStep);
  EXPECT_EQ(Contents(buffer), "abcd");
}

TEST(ByteBufferTest, ResetDropsTheOldOutput) {
  ByteBuffer buffer;
  buffer.Reset(4);
  buffer.Put('x');
  ASSERT_TRUE(buffer.Reset(8));
  EXPECT_EQ(buffer.Length(), 0u);
  EXPECT_EQ(buffer.Capacity, 8u);
}

TEST(ByteBufferTest, AppendFillsTheBlockThenGrowsByWholeStepsInOneGo) {
  ByteBuffer buffer;
  ASSERT_TRUE(buffer.Reset(4));
  const std::string first = "abc";
  ASSERT_TRUE(buffer.Append(
      reinterpret_cast<const unsigned char*>(first.data()), first.size()));
  EXPECT_EQ(buffer.Capacity, 4u);
  const std::string second(2 * ByteBuffer::GrowthStep + 2, 'x');
  ASSERT_TRUE(buffer.Append(
      reinterpret_cast<const unsigned char*>(second.data()), second.size()));
  // One byte was left, so two steps and a byte more are wanted: three steps.
  EXPECT_EQ(buffer.Capacity, 4 + 3 * ByteBuffer::GrowthStep);
  EXPECT_EQ(Contents(buffer), first + second);
  ASSERT_TRUE(buffer.Append(nullptr, 0));
  EXPECT_EQ(buffer.Length(), first.size() + second.size());
}

TEST(ByteBufferTest, AppendOfNothingToANewBufferStoresNothing) {
  ByteBuffer buffer;
  EXPECT_TRUE(buffer.Append(nullptr, 0));
  EXPECT_EQ(buffer.Start, nullptr);
}
