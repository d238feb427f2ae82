// How an image becomes a network's input: RGB planes scaled to -1..1, the
// image in the top-left corner and black (-1) around it.
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/core.hpp>

#include "image_input.h"

namespace facepose::detail {
namespace {

// A 2x1 BGRA image: a red pixel, then a white one.
cv::Mat redThenWhite() {
  cv::Mat bgra(1, 2, CV_8UC4);
  bgra.at<cv::Vec4b>(0, 0) = {0, 0, 255, 255};
  bgra.at<cv::Vec4b>(0, 1) = {255, 255, 255, 255};
  return bgra;
}

TEST(NetworkInput, PlanesHoldTheImageTopLeftAndBlackAround) {
  const cv::Mat image = redThenWhite();
  std::vector<float> planes(3 * 3 * 2, 0.0f);
  toPaddedRgbPlanes(image, 3, 2, planes.data());
  // Each plane: row 0 = the two pixels and one padding value, row 1 padding.
  const std::vector<float> want = {1, 1, -1, -1, -1, -1,    // red
                                   -1, 1, -1, -1, -1, -1,   // green
                                   -1, 1, -1, -1, -1, -1};  // blue
  EXPECT_EQ(planes, want);
  // Without padding the planes are the image's own size.
  std::vector<float> exact(3 * 2);
  toRgbPlanes(image, exact.data());
  EXPECT_EQ(exact, (std::vector<float>{1, 1, -1, 1, -1, 1}));
}

TEST(NetworkInput, AtScaleOneTheImageIsTakenAsItIs) {
  // A frame the network takes at its own size is not resampled, only
  // padded to the step.
  cv::Mat image(3, 5, CV_8UC4);
  cv::randu(image, 0, 256);
  cv::Mat scratch;
  std::vector<float> input;
  const ScaledInput in = makeScaledInput(image, 1.0, 4, scratch, input);
  EXPECT_EQ(in.width, 5);
  EXPECT_EQ(in.height, 3);
  EXPECT_EQ(in.paddedWidth, 8);
  EXPECT_EQ(in.paddedHeight, 4);
  ASSERT_EQ(input.size(), 3u * 8 * 4);
  std::vector<float> want(3 * 8 * 4);
  toPaddedRgbPlanes(image, 8, 4, want.data());
  EXPECT_EQ(input, want);
  EXPECT_FLOAT_EQ(input[2 * 32 + 0], image.at<cv::Vec4b>(0, 0)[0] / 127.5f - 1.0f);  // blue plane, first pixel
  EXPECT_FLOAT_EQ(input[3 * 8 + 7], -1.0f);                                         // below and right
}

}  // namespace
}  // namespace facepose::detail
