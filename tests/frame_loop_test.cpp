/*
 * Turns text into a frame limit, with 300 for whatever isn't a whole decimal number within
 * int64_t, and moves images about to check that the source is left empty and usable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "image.h"
#include "frame_limit.h"

namespace facepose {
namespace {

TEST(FrameLimit, DecimalIntegerRule) {
  struct Case {
    const char* text;
    int64_t limit;
  } cases[] = {
      {"120", 120}, {"+20", 20}, {"007", 7}, {"0", 0}, {"-5", -5}, {"-0", 0},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", 300}, {"-9223372036854775809", 300}, {"99999999999999999999999", 300},
      {"abc", 300}, {"1e3", 300}, {"12.5", 300}, {" 20", 300}, {"20 ", 300}, {"", 300}, {"+", 300},
      {"-", 300}, {"+-1", 300}, {"0x10", 300}, {"\xd9\xa3", 300},  // an Arabic-Indic digit
  };
  for (const auto& c : cases) EXPECT_EQ(frameLimit(c.text), c.limit) << '"' << c.text << '"';
  // No text at all gives the same 300 as text that can't be parsed.
  EXPECT_EQ(frameLimit(std::nullopt), 300);
}

}  // namespace
}  // namespace facepose

namespace facepose {
namespace {

// A sample's image handed on (moved out) leaves an empty image that the next
// frame can be read into.
TEST(Image, AMovedFromImageGetsMemoryOfItsOwn) {
  Image first;
  ASSERT_TRUE(first.reshape(64, 32));
  // At four bytes a pixel, a row of 64 pixels has 256 bytes, so this is the last pixel byte of the
  // image.
  first.row(31)[255] = 7;
  Image taken = std::move(first);
  EXPECT_EQ(taken.row(31)[255], 7);
  EXPECT_EQ(first.width(), 0);
  EXPECT_EQ(first.data(), nullptr);
  ASSERT_TRUE(first.reshape(16, 16));
  ASSERT_NE(first.data(), nullptr);
  first.row(15)[63] = 1;  // writable
  Image assigned;
  // The target already has memory of its own, so the move has to replace it, size included: width
  // 8 becomes 64.
  ASSERT_TRUE(assigned.reshape(8, 8));
  assigned = std::move(taken);
  EXPECT_EQ(assigned.width(), 64);
  EXPECT_EQ(taken.stride(), 0);
}

}  // namespace
}  // namespace facepose
