// The pure parts of the face networks beside BlazeFace: FaceBoxes' anchors
// and decoding, the full-range detector's passes and decoding, the SSD
// network's and RetinaFace's decoding, and how the faces of several networks become one list.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "face_decode.h"
#include "fake_detectors.h"
#include "faceboxes.h"
#include "full_range_face.h"
#include "merged_faces.h"
#include "retinaface.h"
#include "ssd_face.h"
#include "detection/inference.h"

namespace facepose {
namespace {

TEST(FaceBoxes, AnchorLayoutAndClipping) {
  // 128x128: 4x4 cells of 32 px with 16 + 4 + 1 anchors each, then 2x2 cells
  // of 64 px and one cell of 128 px, one anchor each.
  const std::vector<faceboxes::AnchorBox> a = faceboxes::anchorsFor(128, 128);
  ASSERT_EQ(a.size(), 16u * 21 + 4 + 1);
  // The first cell's first 32 px anchor is centred at (4, 4), clipped to
  // [0, 20] on both axes; the pattern runs down a column first.
  EXPECT_FLOAT_EQ(a[0].cx, 10);
  EXPECT_FLOAT_EQ(a[0].w, 20);
  EXPECT_FLOAT_EQ(a[1].cx, 10);
  EXPECT_FLOAT_EQ(a[1].cy, 14);  // centre (4, 12): [0, 28] down
  EXPECT_FLOAT_EQ(a[1].h, 28);
  EXPECT_FLOAT_EQ(a[4].cy, 10);  // next column: centre (12, 4)
  EXPECT_FLOAT_EQ(a[4].cx, 14);
  // The cell's 64 px anchors (2x2, offsets of 8) and its 128 px anchor.
  EXPECT_FLOAT_EQ(a[16].cx, 20);  // centre 8: [0, 40]
  EXPECT_FLOAT_EQ(a[20].w, 80);   // 128 px at 16: [0, 80]
  EXPECT_FLOAT_EQ(a[20].cx, 40);
  // The second cell of the first row starts at index 21, centred at x = 48.
  EXPECT_FLOAT_EQ(a[21 + 20].cx, 56);  // 128 px at 48: [0, 112]
  // The 512 px anchor of the one 128 px cell covers the whole input.
  EXPECT_FLOAT_EQ(a.back().cx, 64);
  EXPECT_FLOAT_EQ(a.back().w, 128);
}

TEST(FaceBoxes, DecodeScoresAndBoxes) {
  const std::vector<faceboxes::AnchorBox> anchors = {{50, 60, 32, 32}, {100, 100, 64, 64}};
  // Anchor 0: face logit 2 above background (p = 0.88), no offset. Anchor 1:
  // even (p = 0.5), moved 1/10 of its size down and right, twice as wide.
  const float logits[] = {0, 2, 1, 1};
  const float enc[] = {0, 0, 0, 0, 1, 1, 0, 5 * std::log(2.0f)};
  blazeface::InputPlacement half;
  half.scaleX = half.scaleY = 2;  // the image was enlarged twice
  std::vector<blazeface::FaceBox> got = faceboxes::decode(logits, enc, anchors, 0.6f, half);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NEAR(got[0].score, 1 / (1 + std::exp(-2.0)), 1e-6);
  EXPECT_DOUBLE_EQ(got[0].box.x, 17);
  EXPECT_DOUBLE_EQ(got[0].box.y, 22);
  EXPECT_DOUBLE_EQ(got[0].box.w, 16);
  got = faceboxes::decode(logits, enc, anchors, 0.5f, blazeface::InputPlacement{});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NEAR(got[1].box.centre().x, 106.4, 1e-4);
  EXPECT_NEAR(got[1].box.centre().y, 106.4, 1e-4);
  EXPECT_NEAR(got[1].box.w, 128, 1e-3);
  EXPECT_NEAR(got[1].box.h, 64, 1e-4);
}

TEST(SsdFace, DecodeScoresAndBoxesFromThePriors) {
  // Priors (ymin, xmin, ymax, xmax) as fractions of the 512 px input: a
  // square of 64 px at (128, 64), and one of 128 px at the origin.
  const float priors[] = {0.25f, 0.125f, 0.375f, 0.25f, 0, 0, 0.25f, 0.25f};
  // Column 1 is the face logit: anchor 0 scores sigmoid(2) = 0.88, anchor 1
  // sigmoid(0) = 0.5; columns 0 and 2 do not count.
  const float logits[] = {9, 2, 9, -9, 0, 9};
  // Anchor 0 as its prior; anchor 1 moved a tenth of its size down and a
  // fifth to the right, twice as tall.
  const float enc[] = {0, 0, 0, 0, 1, 2, 5 * std::log(2.0f), 0};
  blazeface::InputPlacement half;
  half.scaleX = half.scaleY = 0.5;  // the image was shrunk to half
  std::vector<blazeface::FaceBox> got = ssdface::decode(logits, enc, priors, 2, 0.6f, half);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NEAR(got[0].score, 1 / (1 + std::exp(-2.0)), 1e-6);
  EXPECT_NEAR(got[0].box.x, 128, 1e-3);
  EXPECT_NEAR(got[0].box.y, 256, 1e-3);
  EXPECT_NEAR(got[0].box.w, 128, 1e-3);
  EXPECT_NEAR(got[0].box.h, 128, 1e-3);
  got = ssdface::decode(logits, enc, priors, 2, 0.5f, blazeface::InputPlacement{});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NEAR(got[1].box.centre().x, 89.6, 1e-3);
  EXPECT_NEAR(got[1].box.centre().y, 76.8, 1e-3);
  EXPECT_NEAR(got[1].box.w, 128, 1e-3);
  EXPECT_NEAR(got[1].box.h, 256, 1e-3);
}

TEST(RetinaFace, DecodeReadsEachAnchorsPlanes) {
  // A 3x2 grid of the 16-pixel level (anchors of 128 and 64 px). Planes:
  // two background probabilities, two face probabilities, then dx, dy, dw,
  // dh of anchor 0 and of anchor 1, each 2 rows of 3 cells.
  constexpr int cols = 3, rows = 2, plane = cols * rows;
  std::vector<float> scores(4 * plane, 0.0f), boxes(8 * plane, 0.0f);
  // Anchor 0 scores in cell (2, 1), as its anchor: 128 px centred at
  // (2 * 16 + 8, 16 + 8). Anchor 1 in cell (0, 0), moved a quarter of its
  // 64 px right and half down, twice as tall.
  scores[2 * plane + 1 * cols + 2] = 0.9f;
  scores[3 * plane + 0] = 0.7f;
  boxes[4 * plane + 0 * plane + 0] = 0.25f;
  boxes[4 * plane + 1 * plane + 0] = 0.5f;
  boxes[4 * plane + 3 * plane + 0] = std::log(2.0f);
  // A background score of 1 is not a face.
  scores[0] = scores[plane] = 1;
  const retinaface::Level level = retinaface::kLevels[1];
  ASSERT_EQ(level.stride, 16);
  blazeface::InputPlacement half;
  half.scaleX = half.scaleY = 0.5;  // the image was shrunk to half
  std::vector<blazeface::FaceBox> got =
      retinaface::decode(scores.data(), boxes.data(), cols, rows, level, 0.6f, half);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FLOAT_EQ(got[0].score, 0.9f);
  EXPECT_NEAR(got[0].box.centre().x, 80, 1e-6);
  EXPECT_NEAR(got[0].box.centre().y, 48, 1e-6);
  EXPECT_NEAR(got[0].box.w, 256, 1e-6);
  EXPECT_NEAR(got[0].box.h, 256, 1e-6);
  EXPECT_NEAR(got[1].box.centre().x, 2 * (8 + 16), 1e-5);
  EXPECT_NEAR(got[1].box.centre().y, 2 * (8 + 32), 1e-5);
  EXPECT_NEAR(got[1].box.w, 128, 1e-5);
  EXPECT_NEAR(got[1].box.h, 256, 1e-4);
  got = retinaface::decode(scores.data(), boxes.data(), cols, rows, level, 0.8f, blazeface::InputPlacement{});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NEAR(got[0].box.w, 128, 1e-6);
  // The levels' anchors, coarsest first: 512 and 256, 128 and 64, 32 and 16.
  EXPECT_EQ(retinaface::kLevels[0].stride, 32);
  EXPECT_FLOAT_EQ(16 * retinaface::kLevels[0].scales[0], 512);
  EXPECT_EQ(retinaface::kLevels[2].stride, 8);
  EXPECT_FLOAT_EQ(16 * retinaface::kLevels[2].scales[1], 16);
}

TEST(RetinaFace, ImagesRunAt640PixelsEnlargedAtMostTwice) {
  const struct {
    int longSide;
    double scale;
  } cases[] = {{200, 2}, {320, 2}, {500, 1.28}, {640, 1}, {1280, 0.5}, {1920, 1.0 / 3}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(retinaface::scaleFor(c.longSide), c.scale) << c.longSide;
}

TEST(FaceBoxes, SmallImagesAreEnlargedLargeOnesNeverShrunk) {
  const struct {
    int longSide;
    double scale;
  } cases[] = {{200, 2}, {320, 2}, {500, 1.28}, {640, 1}, {1280, 1}, {3840, 1}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(faceboxes::scaleFor(c.longSide), c.scale) << c.longSide;
}

// A session that answers every run with FaceBoxes' outputs for the input's
// size: background everywhere except the scripted faces, each one anchor
// scoring `score` whose box is the anchor itself. The anchor is the first
// one, or with a `side` the first of that size lying wholly inside the
// input.
class ScriptedFacesSession : public inference::Session {
 public:
  struct Face {
    float score = 0;
    float side = 0;
  };
  explicit ScriptedFacesSession(std::vector<Face> faces) : faces_(std::move(faces)) {}
  Status run(const inference::InputTensor& input, std::vector<inference::OutputTensor>& outputs) const override {
    const int width = static_cast<int>(input.shape[3]), height = static_cast<int>(input.shape[2]);
    const std::vector<faceboxes::AnchorBox> table = faceboxes::anchorsFor(width, height);
    const size_t anchors = table.size();
    auto logits = std::make_shared<std::vector<float>>(2 * anchors, 0.0f);
    for (size_t i = 0; i < anchors; ++i) (*logits)[2 * i] = 10;
    for (const Face& f : faces_) {
      size_t at = 0;
      if (f.side > 0)
        while (at < anchors && !(table[at].w == f.side && table[at].cx >= f.side / 2 && table[at].cy >= f.side / 2 &&
                                 table[at].cx + f.side / 2 <= width && table[at].cy + f.side / 2 <= height))
          ++at;
      if (at == anchors) return Error{"no such anchor"};
      (*logits)[2 * at] = 0;
      (*logits)[2 * at + 1] = std::log(f.score / (1 - f.score));
    }
    auto boxes = std::make_shared<std::vector<float>>(4 * anchors, 0.0f);
    outputs = {{{1, static_cast<int64_t>(anchors), 2}, logits->data(), logits},
               {{1, static_cast<int64_t>(anchors), 4}, boxes->data(), boxes}};
    return {};
  }

 private:
  std::vector<Face> faces_;
};

// The first anchor's face alone.
std::shared_ptr<inference::Session> oneFace(float score) {
  return std::make_shared<ScriptedFacesSession>(std::vector<ScriptedFacesSession::Face>{{score, 0}});
}

TEST(FaceBoxes, FacesBelowTheThresholdAreReportedWeak) {
  std::vector<uint8_t> pixels(128 * 128 * 4, 0);
  const ImageView image{pixels.data(), 128, 128, 128 * 4};
  const struct {
    float score;
    float weakThreshold;
    size_t faces;
    bool weak;
  } cases[] = {{0.7f, 2.0f, 1, false}, {0.45f, 2.0f, 0, false}, {0.45f, 0.4f, 1, true}, {0.35f, 0.4f, 0, false}};
  for (const auto& c : cases) {
    FaceBoxesOptions options;
    options.weakThreshold = c.weakThreshold;
    FaceBoxesDetector detector(oneFace(c.score), options);
    auto faces = detector.detectFaces(image);
    ASSERT_TRUE(faces) << faces.error().message;
    ASSERT_EQ(faces->size(), c.faces) << c.score << " " << c.weakThreshold;
    if (c.faces) {
      EXPECT_EQ(faces->front().weak, c.weak) << c.score << " " << c.weakThreshold;
    }
  }
}

TEST(FaceBoxes, LargeFacesNeedAHigherScore) {
  // Large means in network pixels: a 768 px image runs at its own size, a
  // 320 px one at twice its size (a 512 px anchor is 256 image pixels).
  // A large box that is not reported leaves a smaller one nested in it.
  using Face = ScriptedFacesSession::Face;
  const struct {
    int imageSide;
    std::vector<Face> script;
    float weakThreshold;
    std::vector<std::pair<double, bool>> found;  // box height, weak
  } cases[] = {
      {768, {{0.6f, 256}}, 2.0f, {{256, false}}},
      {768, {{0.85f, 512}}, 2.0f, {{512, false}}},
      {768, {{0.7f, 512}}, 2.0f, {}},
      {768, {{0.7f, 512}}, 0.4f, {{512, true}}},
      {768, {{0.35f, 512}}, 0.4f, {}},
      {320, {{0.7f, 512}}, 2.0f, {}},
      {768, {{0.6f, 256}, {0.7f, 512}}, 2.0f, {{256, false}}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> pixels(static_cast<size_t>(c.imageSide) * c.imageSide * 4, 0);
    const ImageView image{pixels.data(), c.imageSide, c.imageSide, c.imageSide * 4};
    FaceBoxesOptions options;
    options.weakThreshold = c.weakThreshold;
    FaceBoxesDetector detector(std::make_shared<ScriptedFacesSession>(c.script), options);
    auto faces = detector.detectFaces(image);
    const std::string which = std::to_string(c.imageSide) + " px, " + std::to_string(c.script.size()) + " faces, " +
                              std::to_string(c.script.back().score) + " weak from " + std::to_string(c.weakThreshold);
    ASSERT_TRUE(faces) << faces.error().message;
    ASSERT_EQ(faces->size(), c.found.size()) << which;
    for (size_t i = 0; i < c.found.size(); ++i) {
      EXPECT_EQ((*faces)[i].box.h, c.found[i].first) << which;
      EXPECT_EQ((*faces)[i].weak, c.found[i].second) << which;
    }
  }
}

TEST(FaceBoxes, ARegionIsSearchedAtItsOwnSizeWithItsOwnThreshold) {
  // The scripted face is the first anchor, clipped to the input: 20 px
  // square at the input's corner. A 64 px region is scaled 4 times (to
  // 256 px), so the face is 5 px square at the region's corner.
  std::vector<uint8_t> pixels(400 * 300 * 4, 0);
  const ImageView image{pixels.data(), 400, 300, 400 * 4};
  const Box region{100, 50, 64, 64};
  const struct {
    float score;
    size_t wholeImage, inRegion;
  } cases[] = {{0.8f, 1, 1}, {0.65f, 1, 0}, {0.45f, 0, 0}};
  for (const auto& c : cases) {
    FaceBoxesDetector detector(oneFace(c.score));
    auto whole = detector.detectFaces(image);
    auto near = detector.detectFacesInRegion(image, region);
    ASSERT_TRUE(whole && near) << c.score;
    EXPECT_EQ(whole->size(), c.wholeImage) << c.score;
    ASSERT_EQ(near->size(), c.inRegion) << c.score;
    if (c.inRegion) {
      EXPECT_EQ(near->front().box, (Box{100, 50, 5, 5}));
      EXPECT_FALSE(near->front().weak);
    }
  }
}

TEST(FullRangeFace, PassesFollowTheImageSize) {
  const struct {
    int width, height;
    std::vector<double> longSides;  // of each pass, in input pixels
  } cases[] = {
      {100, 80, {200}},               // enlarged twice, nothing coarser needed
      {500, 333, {640, 192}},         // a small photo is enlarged, not shrunk
      {1280, 720, {640, 192}},
      {1920, 1080, {864, 216}},       // 0.45 of the image, then a quarter
      {3840, 2160, {1728, 432, 192}},
  };
  for (const auto& c : cases) {
    const std::vector<double> scales = fullrange::passScales(c.width, c.height);
    ASSERT_EQ(scales.size(), c.longSides.size()) << c.width;
    for (size_t i = 0; i < scales.size(); ++i) EXPECT_NEAR(scales[i] * c.width, c.longSides[i], 1e-6) << c.width;
  }
}

TEST(FullRangeFace, DecodeReadsCellsRowByRow) {
  // An 8x8 input: a 2x2 grid of 4 px cells. Only cell (1, 0) scores.
  std::vector<float> rows(4 * fullrange::kValuesPerAnchor, 0);
  rows[0] = rows[2 * 17] = rows[3 * 17] = -10;
  float* cell = rows.data() + 1 * fullrange::kValuesPerAnchor;
  cell[0] = 3;   // sigmoid 0.95
  cell[1] = 1;   // centre x: 6 + 1
  cell[2] = -1;  // centre y: 2 - 1
  cell[3] = 4;
  cell[4] = 2;
  blazeface::InputPlacement p;
  p.scaleX = p.scaleY = 0.5;  // the image was halved
  const std::vector<blazeface::FaceBox> got = fullrange::decode(rows.data(), 8, 8, 0.6f, p);
  ASSERT_EQ(got.size(), 1u);
  // Centre (7, 1) and size 4x2 in input pixels; twice that in the image.
  EXPECT_DOUBLE_EQ(got[0].box.x, 10);
  EXPECT_DOUBLE_EQ(got[0].box.y, 0);
  EXPECT_DOUBLE_EQ(got[0].box.w, 8);
  EXPECT_DOUBLE_EQ(got[0].box.h, 4);
  EXPECT_NEAR(got[0].score, 1 / (1 + std::exp(-3.0)), 1e-6);
}

FaceObservation face(double x, double y, double side, float confidence, bool weak = false) {
  return FaceObservation{Box{x, y, side, side}, confidence, weak};
}

FaceObservation needingBody(FaceObservation f) {
  f.needsBody = true;
  return f;
}

TEST(MergedFaces, OneFaceOnceThePreferredBoxKept) {
  const struct {
    const char* what;
    std::vector<std::vector<FaceObservation>> lists;
    std::vector<FaceObservation> merged;
  } cases[] = {
      {"different faces all stay",
       {{face(0, 0, 10, 0.9f)}, {face(50, 0, 10, 0.7f)}},
       {face(0, 0, 10, 0.9f), face(50, 0, 10, 0.7f)}},
      {"the same face: the earlier list's box, whatever the scores",
       {{face(0, 0, 10, 0.6f)}, {face(1, 1, 10, 0.99f)}},
       {face(0, 0, 10, 0.6f)}},
      {"a face that needs a body never takes a reported face's place",
       {{needingBody(face(0, 0, 10, 0.9f))}, {face(1, 1, 10, 0.5f)}},
       {face(1, 1, 10, 0.5f)}},
      {"a face that needs a body takes a weak face's place",
       {{face(0, 0, 10, 0.4f, true)}, {needingBody(face(1, 1, 10, 0.6f))}},
       {needingBody(face(1, 1, 10, 0.6f))}},
      {"a reported face beats a weak one of an earlier list",
       {{face(0, 0, 10, 0.55f, true)}, {face(1, 1, 10, 0.5f)}},
       {face(1, 1, 10, 0.5f)}},
      {"a box inside another (little overlap) is the same face",
       {{face(0, 0, 40, 0.8f)}, {face(15, 15, 8, 0.9f)}},
       {face(0, 0, 40, 0.8f)}},
      {"within one list the higher score first",
       {{face(0, 0, 10, 0.6f), face(2, 0, 10, 0.8f)}},
       {face(2, 0, 10, 0.8f)}},
      {"no faces", {{}, {}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(mergeFaces(c.lists), c.merged) << c.what;
}

TEST(MergedFaces, SmallFacesAreLookedForWhereASmallOneIsFound) {
  // Two parts, the second's faces scoring higher, and a part for small
  // faces that finds two: one of them a face already found.
  const FaceObservation large = face(0, 0, 60, 0.6f), small = face(200, 0, 20, 0.5f);
  const FaceObservation tiny = face(300, 0, 14, 0.5f), tinyAgain = face(201, 1, 18, 0.6f);
  const struct {
    const char* what;
    std::vector<FaceObservation> first, second;
    int smallCalls;
    std::vector<FaceObservation> merged;
  } cases[] = {
      {"large faces only: no small-face search", {large}, {face(100, 0, 50, 0.9f)}, 0,
       {large, face(100, 0, 50, 0.9f)}},
      {"no face at all: none", {}, {}, 0, {}},
      {"a face under the size: the small faces join, once each, the parts' order kept", {large},
       {small, face(100, 0, 50, 0.9f)}, 1, {large, face(100, 0, 50, 0.9f), small, tiny}},
      {"a weak small face does not count", {large}, {face(200, 0, 20, 0.4f, true)}, 0,
       {large, face(200, 0, 20, 0.4f, true)}},
      {"exactly the size is not under it", {face(200, 0, 24, 0.8f)}, {}, 0, {face(200, 0, 24, 0.8f)}},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<FaceDetector>> parts;
    parts.push_back(std::make_unique<testing::FakeFaceDetector>(c.first));
    parts.push_back(std::make_unique<testing::FakeFaceDetector>(c.second));
    auto smallFaces = std::make_unique<testing::FakeFaceDetector>(std::vector<FaceObservation>{tiny, tinyAgain});
    testing::FakeFaceDetector& smallSeen = *smallFaces;
    MergedFaceDetector detector(std::move(parts), std::move(smallFaces), 24);
    auto found = detector.detectFaces(testing::imageOfSize(640, 480));
    ASSERT_TRUE(found) << c.what;
    EXPECT_EQ(*found, c.merged) << c.what;
    EXPECT_EQ(smallSeen.calls, c.smallCalls) << c.what;
  }

  // A failing small-face network fails the frame; a closer look at a
  // region is the other parts' alone.
  std::vector<std::unique_ptr<FaceDetector>> parts;
  parts.push_back(std::make_unique<testing::FakeFaceDetector>(std::vector<FaceObservation>{small}));
  MergedFaceDetector failing(std::move(parts), std::make_unique<testing::FakeFaceDetector>(Error{"small net"}), 24);
  auto failed = failing.detectFaces(testing::imageOfSize(640, 480));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "small net");
  auto mainPart = std::make_unique<testing::FakeFaceDetector>(std::vector<FaceObservation>{});
  mainPart->inRegion = {small};
  auto smallPart = std::make_unique<testing::FakeFaceDetector>(std::vector<FaceObservation>{});
  smallPart->inRegion = {tiny};
  std::vector<std::unique_ptr<FaceDetector>> regionParts;
  regionParts.push_back(std::move(mainPart));
  MergedFaceDetector regions(std::move(regionParts), std::move(smallPart), 24);
  auto near = regions.detectFacesInRegion(testing::imageOfSize(640, 480), Box{150, 0, 100, 100});
  ASSERT_TRUE(near);
  EXPECT_EQ(*near, std::vector<FaceObservation>{small});
}

TEST(FaceDecode, ReportedFacesComeBeforeWeakOnes) {
  // A weak box (0.55 needing 0.6) and a reported one (0.45 needing 0.4) on
  // one face: suppression and nesting keep the reported one.
  const blazeface::FaceBox weak{Box{0, 0, 20, 20}, 0.55f, 0.6f};
  const blazeface::FaceBox reported{Box{2, 2, 20, 20}, 0.45f, 0.4f};
  const blazeface::FaceBox inside{Box{5, 5, 6, 6}, 0.45f, 0.4f};
  std::vector<blazeface::FaceBox> kept = blazeface::hardNms({weak, reported}, 0.3f);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].box, reported.box);
  kept = blazeface::dropNested({weak, inside});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].box, inside.box);
}

}  // namespace
}  // namespace facepose
