#include "face_decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace facepose::blazeface {
namespace {

TEST(FaceDecode, AnchorLayout) {
  const std::vector<Anchor>& a = anchors();
  ASSERT_EQ(a.size(), static_cast<size_t>(kAnchorCount));
  // 16x16 grid, two anchors a cell, row-major.
  EXPECT_FLOAT_EQ(a[0].x, 0.5f / 16);
  EXPECT_FLOAT_EQ(a[0].y, 0.5f / 16);
  EXPECT_FLOAT_EQ(a[1].x, 0.5f / 16);
  EXPECT_FLOAT_EQ(a[2].x, 1.5f / 16);
  EXPECT_FLOAT_EQ(a[32].y, 1.5f / 16);
  // Then 8x8, six a cell.
  EXPECT_FLOAT_EQ(a[kFineAnchors].x, 0.5f / 8);
  EXPECT_FLOAT_EQ(a[kFineAnchors + 6].x, 1.5f / 8);
  EXPECT_FLOAT_EQ(a[kAnchorCount - 1].x, 7.5f / 8);
  EXPECT_FLOAT_EQ(a[kAnchorCount - 1].y, 7.5f / 8);
}

TEST(FaceDecode, ScoreIsClippedSigmoid) {
  EXPECT_FLOAT_EQ(scoreFromLogit(0), 0.5f);
  EXPECT_NEAR(scoreFromLogit(2), 1 / (1 + std::exp(-2.0)), 1e-6);
  EXPECT_EQ(scoreFromLogit(1e9f), scoreFromLogit(100));
  EXPECT_EQ(scoreFromLogit(-1e9f), scoreFromLogit(-100));
}

TEST(FaceDecode, DecodeMapsModelPixelsToTheFrame) {
  std::vector<float> logits(kAnchorCount, -10.0f);
  std::vector<float> reg(static_cast<size_t>(kAnchorCount) * kRegressorsPerAnchor, 0.0f);
  // Anchor 34: fine grid cell (1, 1), centre (24, 24) model pixels.
  const int i = 34;
  logits[i] = 3.0f;
  reg[i * kRegressorsPerAnchor + 0] = 4;   // centre x + 4
  reg[i * kRegressorsPerAnchor + 1] = -2;  // centre y - 2
  reg[i * kRegressorsPerAnchor + 2] = 16;  // width
  reg[i * kRegressorsPerAnchor + 3] = 20;  // height
  // A 512x256 region at (100, 50), letterboxed: scale 0.5, 64 px bars above.
  InputPlacement p{0.5, 0.5, 0, 64, 100, 50};
  std::vector<FaceBox> boxes = decode(logits.data(), reg.data(), 0.5f, p);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_DOUBLE_EQ(boxes[0].left, (28 - 8) / 0.5 + 100);
  EXPECT_DOUBLE_EQ(boxes[0].right, (28 + 8) / 0.5 + 100);
  EXPECT_DOUBLE_EQ(boxes[0].top, (22 - 10 - 64) / 0.5 + 50);
  EXPECT_DOUBLE_EQ(boxes[0].bottom, (22 + 10 - 64) / 0.5 + 50);
  EXPECT_FLOAT_EQ(boxes[0].score, scoreFromLogit(3.0f));
  EXPECT_TRUE(decode(logits.data(), reg.data(), 0.99f, p).empty());
}

TEST(FaceDecode, Iou) {
  FaceBox a{0, 0, 10, 10, 1};
  EXPECT_DOUBLE_EQ(iou(a, a), 1.0);
  EXPECT_DOUBLE_EQ(iou(a, FaceBox{5, 0, 15, 10, 1}), 50.0 / 150.0);
  EXPECT_DOUBLE_EQ(iou(a, FaceBox{10, 0, 20, 10, 1}), 0.0);
  EXPECT_DOUBLE_EQ(iou(a, FaceBox{0, 0, 0, 0, 1}), 0.0);
}

TEST(FaceDecode, WeightedNmsBlendsOverlapsAndKeepsTheRest) {
  std::vector<FaceBox> in{
      {0, 0, 10, 10, 0.6f},
      {2, 0, 12, 10, 0.9f},      // overlaps the first by 8/12
      {100, 100, 110, 110, 0.7f},  // separate
  };
  std::vector<FaceBox> out = weightedNms(in, 0.3f);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0].score, 0.9f);
  EXPECT_NEAR(out[0].left, (2 * 0.9 + 0 * 0.6) / 1.5, 1e-6);
  EXPECT_NEAR(out[0].right, (12 * 0.9 + 10 * 0.6) / 1.5, 1e-6);
  EXPECT_FLOAT_EQ(out[1].score, 0.7f);
  EXPECT_DOUBLE_EQ(out[1].left, 100);
  EXPECT_TRUE(weightedNms({}, 0.3f).empty());
}

TEST(FaceDecode, SquareTilesAlongTheLongSide) {
  std::vector<Region> t = squareTiles(1280, 720, 720, 0.15);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].x, 0);
  EXPECT_EQ(t[1].x, 560);
  EXPECT_EQ(t[1].width, 720);
  EXPECT_EQ(t[1].height, 720);

  // 1920x1080 with 720 px tiles: three across, two down.
  t = squareTiles(1920, 1080, 720, 0.15);
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[2].x, 1200);
  EXPECT_EQ(t[3].y, 360);
  for (const Region& r : t) {
    EXPECT_LE(r.x + r.width, 1920);
    EXPECT_LE(r.y + r.height, 1080);
  }

  // Portrait frames tile downwards.
  t = squareTiles(720, 1280, 720, 0.15);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[1].y, 560);

  // Tiles never exceed the short side; a frame one tile holds needs none.
  t = squareTiles(500, 375, 720, 0.15);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[1].x, 125);
  EXPECT_EQ(t[1].width, 375);
  EXPECT_TRUE(squareTiles(700, 700, 720, 0.15).empty());
  EXPECT_TRUE(squareTiles(0, 0, 720, 0.15).empty());
}

TEST(FaceDecode, NeighboursShareAtLeastTheOverlap) {
  // 3 tiles of 720 on 1920 share 120 px; asking for more adds a tile.
  EXPECT_EQ(squareTiles(1920, 720, 720, 0.15).size(), 3u);
  EXPECT_EQ(squareTiles(1920, 720, 720, 0.2).size(), 4u);
}

TEST(FaceDecode, TilesOnlyWhereTheyEnlargeFaces) {
  EXPECT_EQ(faceTiles(1280, 720, 720, 1.5, 0.15, 12).size(), 2u);
  EXPECT_EQ(faceTiles(1920, 1080, 720, 1.5, 0.15, 12).size(), 6u);
  // 4:3 frames gain only 1.33 from tiles of their short side.
  EXPECT_TRUE(faceTiles(768, 576, 720, 1.5, 0.15, 12).empty());
  EXPECT_TRUE(faceTiles(500, 375, 720, 1.5, 0.15, 12).empty());
  // 4:3 but large: 720 px tiles gain enough.
  EXPECT_EQ(faceTiles(1600, 1200, 720, 1.5, 0.15, 12).size(), 6u);
}

TEST(FaceDecode, TileCountIsCapped) {
  // 4K would need 28 tiles of 720 px; larger tiles keep it within 12.
  std::vector<Region> t = faceTiles(3840, 2160, 720, 1.5, 0.15, 12);
  EXPECT_LE(t.size(), 12u);
  EXPECT_GE(t.size(), 2u);
  for (const Region& r : t) {
    EXPECT_LE(r.x + r.width, 3840);
    EXPECT_LE(r.y + r.height, 2160);
  }
  // A long strip would need 47 squares of its height: whole frame only.
  EXPECT_TRUE(faceTiles(4000, 100, 720, 1.5, 0.15, 12).empty());
  EXPECT_EQ(faceTiles(1000, 100, 720, 1.5, 0.15, 12).size(), 12u);
}

TEST(FaceDecode, BoxesAtInnerTileEdgesAreRecognised) {
  const Region left{0, 0, 720, 720};
  // Frame edges do not count.
  EXPECT_FALSE(touchesInnerEdge(FaceBox{0, 0, 50, 50, 1}, left, 1280, 720, 5));
  EXPECT_TRUE(touchesInnerEdge(FaceBox{680, 100, 718, 140, 1}, left, 1280, 720, 5));
  EXPECT_FALSE(touchesInnerEdge(FaceBox{600, 100, 700, 140, 1}, left, 1280, 720, 5));
  const Region right{560, 0, 720, 720};
  EXPECT_TRUE(touchesInnerEdge(FaceBox{562, 100, 600, 140, 1}, right, 1280, 720, 5));
  EXPECT_FALSE(touchesInnerEdge(FaceBox{1200, 100, 1280, 140, 1}, right, 1280, 720, 5));
}

}  // namespace
}  // namespace facepose::blazeface
