#include "geometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace facepose {
namespace {

TEST(Geometry, FaceCenterTruncatesHalves) {
  struct Case {
    int64_t x, y, w, h;
    double cx, cy;
  } cases[] = {
      {10, 20, 5, 7, 12, 23}, {0, 0, 101, 1, 50, 0}, {100, 100, 50, 51, 125, 125}, {-10, -10, -5, -7, -12, -13},
  };
  for (const auto& c : cases) {
    Point p = faceCenter(c.x, c.y, c.w, c.h);
    EXPECT_EQ(p.x, c.cx);
    EXPECT_EQ(p.y, c.cy);
  }
  // Extreme boxes from a file must not overflow.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(faceCenter(kMax, 0, kMax, 0).x, static_cast<double>(kMax) * 1.5);
}

TEST(Geometry, PicturesOfSquarePixels) {
  // The side that grows is stretched; the other stays.
  const struct {
    int64_t width, height;
    double shape;
    PictureSize size;
  } cases[] = {
      {720, 540, 4.0 / 3, {960, 540}},       // HDV's shape
      {720, 576, 64.0 / 45, {1024, 576}},    // PAL 16:9 DV
      {720, 480, 10.0 / 11, {720, 528}},     // NTSC 4:3 DV: narrower pixels, a higher picture
      {540, 720, 0.75, {540, 960}},          // HDV turned a quarter
      {640, 480, 1.0, {640, 480}},           // square
      {3, 1, 0.1, {3, 10}},
      {1, 1, 0.4, {1, 3}},                   // 2.5 rounds up
      {640, 480, 0.0, {640, 480}},           // no shape known
      {640, 480, -2.0, {640, 480}},
      {640, 480, std::nan(""), {640, 480}},
  };
  for (const auto& c : cases) EXPECT_EQ(squarePixelSize(c.width, c.height, c.shape), c.size) << c.width << "x" << c.height << " " << c.shape;
}

TEST(Geometry, CityBlockDistance) {
  EXPECT_EQ(cityBlockDistance({100, 100}, 103, 104), 7.0);
  EXPECT_EQ(cityBlockDistance({125, 125}, 130.5, 140), 20.5);
}

TEST(Geometry, NoseLookup) {
  for (const char* name : {"nose", "NOSE", "Nose_tip", "the nose", "xnosex"}) EXPECT_TRUE(isNoseName(name)) << name;
  for (const char* name : {"", "nos", "n o s e", "leftEye", "noise"}) EXPECT_FALSE(isNoseName(name)) << name;
  struct K {
    std::string name;
  };
  std::vector<K> keypoints{{"leftEye"}, {"Nose"}, {"nose"}};
  EXPECT_EQ(findNose(keypoints), &keypoints[1]);
  std::vector<K> none{{"leftEye"}};
  EXPECT_EQ(findNose(none), nullptr);
}

TEST(Geometry, IntersectionOverUnion) {
  const Box a{0, 0, 10, 10};
  struct Case {
    Box b;
    double iou;
  } cases[] = {
      {{0, 0, 10, 10}, 1.0},
      {{5, 0, 10, 10}, 50.0 / 150.0},
      {{10, 0, 10, 10}, 0.0},    // touching edges share no area
      {{2, 2, 5, 5}, 25.0 / 100.0},
      {{0, 0, 0, 10}, 0.0},      // an empty box
      {{0, 0, -10, -10}, 0.0},   // a negative size is empty too
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(iou(a, c.b), c.iou) << c.b.x << "," << c.b.y << " " << c.b.w << "x" << c.b.h;
    EXPECT_DOUBLE_EQ(iou(c.b, a), c.iou);
  }
}

}  // namespace
}  // namespace facepose
