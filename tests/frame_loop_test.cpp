#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "frame_limit.h"
#include "frame_source.h"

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
  EXPECT_EQ(frameLimit(std::nullopt), 300);
}

// Yields `count` samples; those whose index is in `withoutImage` carry none.
class FakeSource : public FrameSource {
 public:
  FakeSource(int64_t count, std::vector<int64_t> withoutImage) : count_(count), withoutImage_(std::move(withoutImage)) {}
  bool next(Sample& sample) override {
    if (taken_ == count_) return false;
    bool image = std::find(withoutImage_.begin(), withoutImage_.end(), taken_) == withoutImage_.end();
    sample.hasImage = image;
    sample.image = image ? ImageView{pixel_, 1, 1, 4} : ImageView{};
    ++taken_;
    return true;
  }
  int64_t taken_ = 0;

 private:
  int64_t count_;
  std::vector<int64_t> withoutImage_;
  uint8_t pixel_[4] = {};
};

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
    int64_t counted = forEachFrame(source, c.limit, [&](int64_t index, const ImageView& image) {
      EXPECT_NE(image.pixels, nullptr);
      analysed.push_back(index);
    });
    EXPECT_EQ(analysed, c.analysed) << c.samples << " samples, limit " << c.limit;
    EXPECT_EQ(source.taken_, c.taken);
    EXPECT_EQ(counted, std::min(c.samples, std::max<int64_t>(c.limit, 0)));
  }
}

}  // namespace
}  // namespace facepose
