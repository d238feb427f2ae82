#include "face_decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace facepose::blazeface {
namespace {

// A scored box from its edges.
FaceBox edges(double left, double top, double right, double bottom, float score) {
  return FaceBox{Box{left, top, right - left, bottom - top}, score};
}

TEST(FaceDecode, AnchorLayout) {
  // The shipped size: a 16x16 grid, two anchors a cell, row-major; then 8x8,
  // six a cell. Centres in input pixels.
  std::vector<Anchor> a = anchorsFor(256, 256);
  ASSERT_EQ(a.size(), 896u);
  EXPECT_EQ(fineAnchorCount(256, 256), 512);
  EXPECT_FLOAT_EQ(a[0].x, 8);
  EXPECT_FLOAT_EQ(a[0].y, 8);
  EXPECT_FLOAT_EQ(a[1].x, 8);
  EXPECT_FLOAT_EQ(a[2].x, 24);
  EXPECT_FLOAT_EQ(a[32].y, 24);
  EXPECT_FLOAT_EQ(a[512].x, 16);
  EXPECT_FLOAT_EQ(a[512 + 6].x, 48);
  EXPECT_FLOAT_EQ(a[895].x, 240);
  EXPECT_FLOAT_EQ(a[895].y, 240);
  // Any other size: the same grids, as many cells as fit.
  a = anchorsFor(448, 256);
  EXPECT_EQ(fineAnchorCount(448, 256), 28 * 16 * 2);
  ASSERT_EQ(a.size(), static_cast<size_t>(28 * 16 * 2 + 14 * 8 * 6));
  EXPECT_FLOAT_EQ(a[2 * 27].x, 27 * 16 + 8);  // last cell of the first row
  EXPECT_FLOAT_EQ(a[2 * 28].y, 24);           // first cell of the second row
  EXPECT_FLOAT_EQ(a.back().x, 13 * 32 + 16);
  EXPECT_FLOAT_EQ(a.back().y, 7 * 32 + 16);
}

TEST(FaceDecode, ScoreIsClippedSigmoid) {
  EXPECT_FLOAT_EQ(scoreFromLogit(0), 0.5f);
  EXPECT_NEAR(scoreFromLogit(2), 1 / (1 + std::exp(-2.0)), 1e-6);
  EXPECT_EQ(scoreFromLogit(1e9f), scoreFromLogit(100));
  EXPECT_EQ(scoreFromLogit(-1e9f), scoreFromLogit(-100));
}

TEST(FaceDecode, DecodeMapsModelPixelsToTheFrame) {
  const std::vector<Anchor> anchors = anchorsFor(256, 256);
  std::vector<float> logits(anchors.size(), -10.0f);
  std::vector<float> reg(anchors.size() * kRegressorsPerAnchor, 0.0f);
  // Anchor 34: fine grid cell (1, 1), centre (24, 24) model pixels.
  const int i = 34;
  logits[i] = 3.0f;
  reg[i * kRegressorsPerAnchor + 0] = 4;   // centre x + 4
  reg[i * kRegressorsPerAnchor + 1] = -2;  // centre y - 2
  reg[i * kRegressorsPerAnchor + 2] = 16;  // width
  reg[i * kRegressorsPerAnchor + 3] = 20;  // height
  // A 512x256 region at (100, 50), letterboxed: scale 0.5, 64 px bars above.
  InputPlacement p{0.5, 0.5, 0, 64, 100, 50};
  std::vector<FaceBox> boxes = decode(logits.data(), reg.data(), anchors, 0.5f, p);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_DOUBLE_EQ(boxes[0].box.x, (28 - 8) / 0.5 + 100);
  EXPECT_DOUBLE_EQ(boxes[0].box.right(), (28 + 8) / 0.5 + 100);
  EXPECT_DOUBLE_EQ(boxes[0].box.y, (22 - 10 - 64) / 0.5 + 50);
  EXPECT_DOUBLE_EQ(boxes[0].box.bottom(), (22 + 10 - 64) / 0.5 + 50);
  EXPECT_FLOAT_EQ(boxes[0].score, scoreFromLogit(3.0f));
  EXPECT_TRUE(decode(logits.data(), reg.data(), anchors, 0.99f, p).empty());
}

TEST(FaceDecode, WeightedNmsBlendsOverlapsAndKeepsTheRest) {
  std::vector<FaceBox> in{
      edges(0, 0, 10, 10, 0.6f),
      edges(2, 0, 12, 10, 0.9f),        // overlaps the first by 8/12
      edges(100, 100, 110, 110, 0.7f),  // separate
  };
  std::vector<FaceBox> out = weightedNms(in, 0.3f);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0].score, 0.9f);
  EXPECT_NEAR(out[0].box.x, (2 * 0.9 + 0 * 0.6) / 1.5, 1e-6);
  EXPECT_NEAR(out[0].box.right(), (12 * 0.9 + 10 * 0.6) / 1.5, 1e-6);
  EXPECT_FLOAT_EQ(out[1].score, 0.7f);
  EXPECT_DOUBLE_EQ(out[1].box.x, 100);
  EXPECT_TRUE(weightedNms({}, 0.3f).empty());
}

TEST(FaceDecode, NestedBoxesAreOneFace) {
  // A small box around the centre of a larger, better one: one face. A box
  // beside it, even touching, stays.
  std::vector<FaceBox> in{
      edges(40, 40, 60, 60, 0.6f),    // centre (50, 50) inside the next
      edges(0, 0, 100, 100, 0.9f),
      edges(90, 0, 190, 100, 0.8f),   // centre (140, 50): outside the first box
      edges(10, 10, 200, 200, 0.5f),  // holds the better boxes' centres
      edges(300, 0, 400, 100, 0.4f),  // apart from all
  };
  std::vector<FaceBox> out = dropNested(in);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FLOAT_EQ(out[0].score, 0.9f);
  EXPECT_FLOAT_EQ(out[1].score, 0.8f);
  EXPECT_FLOAT_EQ(out[2].score, 0.4f);
  // The better box wins whichever is larger.
  out = dropNested({edges(0, 0, 100, 100, 0.5f), edges(40, 40, 60, 60, 0.9f)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0].score, 0.9f);
}

}  // namespace
}  // namespace facepose::blazeface
