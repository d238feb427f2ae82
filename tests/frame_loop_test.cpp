#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "image.h"
#include "fake_source.h"
#include "frame_limit.h"
#include "frame_source.h"

namespace facepose {
namespace {

using testing::FakeSource;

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
  EXPECT_EQ(frameLimit(std::nullopt), 300);
}

TEST(FrameLoop, LimitIsTestedAfterTakingASample) {
  struct Case {
    int64_t samples, limit;
    std::vector<int64_t> withoutImage;
    std::vector<int64_t> analysed;
    int64_t taken;
  } cases[] = {
      {5, 300, {}, {0, 1, 2, 3, 4}, 5},      // ends with the stream
      {5, 3, {}, {0, 1, 2}, 4},              // one more sample taken and dropped
      {5, 0, {}, {}, 1},                     // zero: the first sample is taken, nothing analysed
      {5, -5, {}, {}, 1},
      {5, 300, {2}, {0, 1, 3, 4}, 5},        // a sample without an image counts but is skipped
      {5, 3, {1}, {0, 2}, 4},
      {0, 300, {}, {}, 0},
  };
  for (const auto& c : cases) {
    FakeSource source(c.samples, c.withoutImage);
    std::vector<int64_t> analysed;
    LoopEnd end = forEachFrame(source, c.limit, [&](int64_t index, const ImageView& image) {
      EXPECT_EQ(testing::indexIn(image), index);
      analysed.push_back(index);
    });
    EXPECT_EQ(analysed, c.analysed) << c.samples << " samples, limit " << c.limit;
    EXPECT_EQ(source.taken, c.taken);
    EXPECT_EQ(end.samples, std::min(c.samples, std::max<int64_t>(c.limit, 0)));
    EXPECT_FALSE(end.readError);
  }
}

TEST(FrameLoop, AFailedReadIsToldApartFromTheEnd) {
  FakeSource source(10, {}, 4);
  std::vector<int64_t> analysed;
  LoopEnd end = forEachFrame(source, 300, [&](int64_t index, const ImageView&) { analysed.push_back(index); });
  EXPECT_EQ(analysed, (std::vector<int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(end.samples, 4);
  ASSERT_TRUE(end.readError);
  EXPECT_EQ(end.readError->message, "reading failed: Input/output error");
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
  first.row(31)[255] = 7;
  Image taken = std::move(first);
  EXPECT_EQ(taken.row(31)[255], 7);
  EXPECT_EQ(first.width(), 0);
  EXPECT_EQ(first.data(), nullptr);
  ASSERT_TRUE(first.reshape(16, 16));
  ASSERT_NE(first.data(), nullptr);
  first.row(15)[63] = 1;  // writable
  Image assigned;
  ASSERT_TRUE(assigned.reshape(8, 8));
  assigned = std::move(taken);
  EXPECT_EQ(assigned.width(), 64);
  EXPECT_EQ(taken.stride(), 0);
}

}  // namespace
}  // namespace facepose
