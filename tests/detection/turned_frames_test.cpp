// People who lie turned: the closer look at a head turned back upright, and
// the face and body search of frames turned by quarter turns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include "detection/pixel_records.h"
#include "spot_images.h"
#include "fake_detectors.h"
#include "image.h"
#include "turned_frames.h"
#include "turned_look.h"

namespace facepose {
namespace {

using testing::imageWithSpots;

using testing::bodyWith;
using testing::FakePoseDetector;

// The centre of the bright pixels of a view (above half white).
std::optional<Point> brightCentre(const ImageView& image) {
  double sx = 0, sy = 0;
  int n = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (image.pixels[y * image.stride + 4 * x + 1] > 127) {
        sx += x + 0.5;
        sy += y + 0.5;
        ++n;
      }
  if (n == 0) return std::nullopt;
  return Point{sx / n, sy / n};
}

// Hands out what `answer` gives for each image it is asked about and keeps
// what it saw.
class ScriptedFaceDetector : public FaceDetector {
 public:
  using Answer = std::function<Expected<std::vector<FaceObservation>>(const ImageView&)>;
  explicit ScriptedFaceDetector(Answer whole, Answer region = nullptr)
      : whole_(std::move(whole)), region_(std::move(region)) {}
  Expected<std::vector<FaceObservation>> detectFaces(const ImageView& image) override {
    sizes.push_back({image.width, image.height});
    return whole_(image);
  }
  Expected<std::vector<FaceObservation>> detectFacesInRegion(const ImageView& image, const Box& region) override {
    regions.push_back(region);
    regionImages.push_back({image.width, image.height});
    if (!region_) return std::vector<FaceObservation>{};
    return region_(image);
  }
  std::vector<std::pair<int, int>> sizes, regionImages;
  std::vector<Box> regions;

 private:
  Answer whole_, region_;
};

TEST(TurnedLook, TheUprightCopyMapsBackOntoTheSquare) {
  const Box square{100, 200, 64, 64};  // centre (132, 232)
  const int side = 32;                 // two image pixels a copy pixel
  const struct {
    double degrees;
    Point upright;  // in the copy
    Point image;    // where it lies in the image
  } cases[] = {
      {0, {16, 16}, {132, 232}},    {0, {16, 0}, {132, 200}},     // the top stays on top
      {90, {16, 0}, {164, 232}},    {90, {32, 16}, {132, 264}},   // head to the right: its top points right
      {-90, {16, 0}, {100, 232}},   {180, {16, 0}, {132, 264}},   // to the left; upside down
      {45, {16, 16}, {132, 232}},                                  // the centre stays wherever it turns
  };
  for (const auto& c : cases) {
    const Point p = detail::imageFromUpright(c.upright, square, side, c.degrees);
    EXPECT_NEAR(p.x, c.image.x, 1e-9) << c.degrees;
    EXPECT_NEAR(p.y, c.image.y, 1e-9) << c.degrees;
  }
  // A face box keeps its size in image pixels; a quarter turn swaps its sides.
  EXPECT_EQ(detail::imageFaceFromUpright(Box{8, 4, 16, 8}, square, side, 0), (Box{116, 208, 32, 16}));
  const Box quarter = detail::imageFaceFromUpright(Box{8, 4, 16, 8}, square, side, 90);
  EXPECT_NEAR(quarter.centre().x, 132 + 16, 1e-9);
  EXPECT_NEAR(quarter.centre().y, 232, 1e-9);
  EXPECT_NEAR(quarter.w, 16, 1e-9);
  EXPECT_NEAR(quarter.h, 32, 1e-9);
  EXPECT_NEAR(detail::imageFaceFromUpright(Box{8, 4, 16, 8}, square, side, 180).w, 32, 1e-9);
}

TEST(TurnedLook, TheDetectorSeesTheHeadUpright) {
  // A spot 20 px right of the square's centre: with the head's top pointing
  // right (90 degrees), the upright copy shows it above the centre.
  const Image image = imageWithSpots(200, 200, {{120, 100}, {121, 100}, {120, 101}, {121, 101}});
  const Box square{60, 60, 82, 82};  // centre (101, 101)
  std::optional<Point> seen;
  ScriptedFaceDetector faces(nullptr, [&](const ImageView& copy) -> Expected<std::vector<FaceObservation>> {
    seen = brightCentre(copy);
    // A face around the spot, in the copy's pixels.
    return std::vector<FaceObservation>{{Box{seen->x - 5, seen->y - 5, 10, 10}, 0.9f}};
  });
  auto found = detail::facesInTurnedSquare(faces, image.view(), square, 90);
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_EQ(faces.regionImages.size(), 1u);
  EXPECT_EQ(faces.regionImages[0], (std::pair{82, 82})) << "a copy pixel an image pixel";
  EXPECT_EQ(faces.regions[0], (Box{0, 0, 82, 82}));
  // At one image pixel a copy pixel and a quarter turn, the copy's pixels
  // are the image's: the spot comes out whole, not smeared by half a pixel.
  ASSERT_TRUE(seen);
  EXPECT_NEAR(seen->x, 41, 0.01);
  EXPECT_NEAR(seen->y, 41 - 20, 0.01);
  // The face comes back onto the spot.
  ASSERT_EQ(found->size(), 1u);
  EXPECT_NEAR((*found)[0].box.centre().x, 121, 0.01);
  EXPECT_NEAR((*found)[0].box.centre().y, 101, 0.01);

  // A square larger than kTurnedLookSide is sampled at that side; one
  // outside the image shows black.
  ScriptedFaceDetector large(nullptr, [&](const ImageView& copy) -> Expected<std::vector<FaceObservation>> {
    seen = brightCentre(copy);
    return std::vector<FaceObservation>{};
  });
  ASSERT_TRUE(detail::facesInTurnedSquare(large, image.view(), Box{-900, -900, 2000, 2000}, 180));
  EXPECT_EQ(large.regionImages[0], (std::pair{detail::kTurnedLookSide, detail::kTurnedLookSide}));
  ASSERT_TRUE(detail::facesInTurnedSquare(large, image.view(), Box{500, 500, 50, 50}, 180));
  EXPECT_FALSE(seen);
}

TEST(TurnedLook, FailuresAreErrors) {
  const Image image = imageWithSpots(64, 64, {});
  ScriptedFaceDetector failing(nullptr, [](const ImageView&) -> Expected<std::vector<FaceObservation>> {
    return Error{"face net"};
  });
  auto failed = detail::facesInTurnedSquare(failing, image.view(), Box{0, 0, 32, 32}, 90);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "face net");
  EXPECT_FALSE(detail::facesInTurnedSquare(failing, testing::imageOfSize(64, 64), Box{0, 0, 32, 32}, 90));
}

TEST(HeadTurn, TheWayFromTheShouldersToTheNose) {
  using testing::JointAt;
  auto body = [](double noseX, double noseY, float shoulderScore = 0.9f) {
    return bodyWith({{Joint::Nose, noseX, noseY, 0.9f},
                     {Joint::LeftShoulder, 220, 200, shoulderScore},
                     {Joint::RightShoulder, 180, 200, shoulderScore}});
  };
  const struct {
    const char* what;
    BodyObservation body;
    std::optional<double> degrees;
  } cases[] = {
      {"upright", body(200, 160), 0},
      {"head to the right: lying down", body(240, 200), 90},
      {"head to the left", body(160, 200), -90},
      {"upside down", body(200, 240), 180},
      {"leaning", body(230, 170), 45},
      {"a shoulder unsure", body(240, 200, 0.4f), std::nullopt},
      {"the nose over the shoulders: seen from above", body(205, 205), std::nullopt},
      {"no nose", bodyWith({{Joint::LeftShoulder, 220, 200, 0.9f}, {Joint::RightShoulder, 180, 200, 0.9f}}),
       std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<double> turn = headTurn(c.body);
    ASSERT_EQ(turn.has_value(), c.degrees.has_value()) << c.what;
    if (turn) {
      EXPECT_NEAR(*turn, *c.degrees, 1e-9) << c.what;
    }
  }
  EXPECT_TRUE(headTurn(body(240, 200, 0.4f), kTurnedHeadConfident));
}

TEST(HeadTurn, AHeadLyingTurnedGetsASecondLookTurnedUpright) {
  // A body whose head lies `degrees` clockwise from upright: the nose 40 px
  // from the shoulders' midpoint (300, 200) that way, an eye beside it, the
  // shoulders across. `score` for every joint: 0.4 is how the network scores
  // people lying down, below what shows a head upright and above what shows
  // one turned.
  auto turnedBody = [](double degrees, float score) {
    const double a = degrees * std::numbers::pi / 180, ux = std::sin(a), uy = -std::cos(a);
    return bodyWith({{Joint::Nose, 300 + 40 * ux, 200 + 40 * uy, score},
                     {Joint::LeftEye, 300 + 45 * ux + 8 * uy, 200 + 45 * uy - 8 * ux, score},
                     {Joint::LeftShoulder, 300 - 20 * uy, 200 + 20 * ux, score},
                     {Joint::RightShoulder, 300 + 20 * uy, 200 - 20 * ux, score}});
  };
  using Answer = ScriptedFaceDetector::Answer;
  // In the upright copy (whose side is the square's, under 640 px): a face
  // on its centre (the nose), one at its top (beside the head in the image),
  // or a weak one on its centre. In the image itself: nothing.
  auto inCopy = [](double y, float score, bool weak) -> Answer {
    return [=](const ImageView& view) -> Expected<std::vector<FaceObservation>> {
      if (view.width == 640) return std::vector<FaceObservation>{};
      return std::vector<FaceObservation>{{Box{view.width / 2.0 - 8, y < 0 ? view.height / 2.0 - 8 : y, 16, 16}, score, weak}};
    };
  };
  const Answer atCentre = inCopy(-1, 0.8f, false), atTop = inCopy(0, 0.8f, false), weakAtCentre = inCopy(-1, 0.4f, true);
  const struct {
    const char* what;
    BodyObservation body;
    Answer inRegion;
    size_t looks;
    bool turnedLook;  // the last look was at an upright copy (a region at 0, 0)
    size_t facesAfter;
  } cases[] = {
      {"lying at 90 degrees: one look, turned, finds the face on the nose", turnedBody(90, 0.4f), atCentre, 1, true, 1},
      {"upside down", turnedBody(180, 0.4f), atCentre, 1, true, 1},
      {"at 70 degrees", turnedBody(-70, 0.4f), atCentre, 1, true, 1},
      {"a face beside the head is not its face", turnedBody(90, 0.4f), atTop, 1, true, 0},
      {"a weak face is not added", turnedBody(90, 0.4f), weakAtCentre, 1, true, 0},
      {"at 50 degrees the networks find faces as they lie: no look at these scores", turnedBody(50, 0.4f), atCentre, 0,
       false, 0},
      {"sure joints: the look as it lies finds nothing, then the turned one finds the face", turnedBody(90, 0.9f),
       atCentre, 2, true, 1},
      {"sure joints: the look as it lies finds the face, no second one", turnedBody(90, 0.9f),
       [](const ImageView&) -> Expected<std::vector<FaceObservation>> {
         return std::vector<FaceObservation>{{Box{330, 190, 20, 20}, 0.8f}};
       },
       1, false, 1},
      {"sure joints upright: one look as it lies", turnedBody(0, 0.9f), atCentre, 1, false, 0},
  };
  Image image = imageWithSpots(640, 480, {});
  for (const auto& c : cases) {
    ScriptedFaceDetector faces([](const ImageView&) { return std::vector<FaceObservation>{}; }, c.inRegion);
    FakePoseDetector poses(std::vector<BodyObservation>{c.body});
    auto result = detectFaceAndPose(faces, poses, image.view());
    ASSERT_TRUE(result) << c.what << ": " << result.error().message;
    EXPECT_EQ(faces.regions.size(), c.looks) << c.what;
    if (!faces.regions.empty()) {
      EXPECT_EQ(faces.regions.back().x == 0 && faces.regions.back().y == 0, c.turnedLook) << c.what;
    }
    ASSERT_EQ(result->faces.size(), c.facesAfter) << c.what;
    if (c.facesAfter == 1 && c.turnedLook) {
      // Back in the image, centred on the nose.
      const auto& nose = c.body[Joint::Nose];
      EXPECT_NEAR(boxOf(result->faces[0]).centre().x, nose->x, 1.5) << c.what;
      EXPECT_NEAR(boxOf(result->faces[0]).centre().y, nose->y, 1.5) << c.what;
    }
  }
}

TEST(TurnedFaces, EachQuarterTurnIsSearchedAndItsFacesPutBack) {
  // The inner detector finds a face in the top-left corner of whatever it is
  // shown: in the image turned by t quarter turns that corner is another
  // corner of the image.
  ScriptedFaceDetector* inner = nullptr;
  auto make = [&](float score) {
    auto scripted = std::make_unique<ScriptedFaceDetector>([score](const ImageView&) -> Expected<std::vector<FaceObservation>> {
      return std::vector<FaceObservation>{{Box{0, 0, 10, 20}, score}};
    });
    inner = scripted.get();
    return std::make_unique<TurnedFaceDetector>(std::move(scripted));
  };
  const Image image = imageWithSpots(100, 60, {});
  auto turned = make(0.9f);
  auto found = turned->detectFaces(image.view());
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(inner->sizes, (std::vector<std::pair<int, int>>{{100, 60}, {60, 100}, {100, 60}, {60, 100}}));
  ASSERT_EQ(found->size(), 4u);
  EXPECT_EQ((*found)[0].box, (Box{0, 0, 10, 20}));   // as it is
  EXPECT_EQ((*found)[1].box, (Box{0, 50, 20, 10}));  // a quarter turn clockwise: the corner was bottom-left
  EXPECT_EQ((*found)[2].box, (Box{90, 40, 10, 20}));
  EXPECT_EQ((*found)[3].box, (Box{80, 0, 20, 10}));

  // The image's own faces come first, in the order the inner detector gives
  // them (run pairs faces with poses in that order), whatever their scores;
  // a turned pass's face on one of them is not added again.
  {
    int call = 0;
    TurnedFaceDetector ordered(std::make_unique<ScriptedFaceDetector>(
        [&call](const ImageView&) -> Expected<std::vector<FaceObservation>> {
          if (call++ == 0) return std::vector<FaceObservation>{{Box{90, 40, 10, 20}, 0.6f}, {Box{0, 0, 10, 20}, 0.9f}};
          return std::vector<FaceObservation>{{Box{0, 0, 10, 20}, 0.95f}};
        }));
    auto got = ordered.detectFaces(image.view());
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->size(), 4u) << "the half turn's corner face is the image's first";
    EXPECT_EQ((*got)[0].box, (Box{90, 40, 10, 20}));
    EXPECT_EQ((*got)[0].confidence, 0.6f);
    EXPECT_EQ((*got)[1].box, (Box{0, 0, 10, 20}));
    EXPECT_EQ((*got)[2].box, (Box{0, 50, 20, 10}));  // the quarter turn's corner
    EXPECT_EQ((*got)[3].box, (Box{80, 0, 20, 10}));  // the three-quarter turn's
  }

  // A turned face on a weak face of the image takes its place (weak faces
  // never hold back a reported one); each turned face says its turn.
  {
    int call = 0;
    TurnedFaceDetector weakFirst(std::make_unique<ScriptedFaceDetector>(
        [&call](const ImageView&) -> Expected<std::vector<FaceObservation>> {
          if (call++ == 0) return std::vector<FaceObservation>{{Box{0, 50, 20, 10}, 0.4f, true}};
          return std::vector<FaceObservation>{{Box{0, 0, 10, 20}, 0.95f}};
        }));
    auto got = weakFirst.detectFaces(image.view());
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->size(), 3u);
    EXPECT_EQ((*got)[0].box, (Box{0, 50, 20, 10}));
    EXPECT_FALSE((*got)[0].weak);
    EXPECT_EQ((*got)[0].quarterTurns, 1);
    EXPECT_EQ((*got)[1].quarterTurns, 2);
    EXPECT_EQ((*got)[2].quarterTurns, 3);
  }

  // Faces of the turned passes count from kTurnedFaceThreshold.
  turned = make(kTurnedFaceThreshold - 0.01f);
  found = turned->detectFaces(image.view());
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].box, (Box{0, 0, 10, 20}));

  // The inner detector's failure is the whole search's.
  TurnedFaceDetector failing(std::make_unique<ScriptedFaceDetector>(
      [](const ImageView&) -> Expected<std::vector<FaceObservation>> { return Error{"face net"}; }));
  auto failed = failing.detectFaces(image.view());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "face net");
}

// A standing body: head, shoulders, hips and ankles around x = `x`, its
// joints scored `score` (its nose `noseScore`).
BodyObservation standing(double x, double y, float score, float noseScore = 0.9f) {
  return bodyWith({{Joint::Nose, x, y, noseScore},
                   {Joint::LeftShoulder, x + 15, y + 30, score},
                   {Joint::RightShoulder, x - 15, y + 30, score},
                   {Joint::LeftHip, x + 10, y + 90, score},
                   {Joint::RightHip, x - 10, y + 90, score},
                   {Joint::LeftAnkle, x + 10, y + 170, score},
                   {Joint::RightAnkle, x - 10, y + 170, score}});
}

TEST(TurnedPoses, TheImagesOwnBodiesStayAndTurnedPassesAddPeopleLyingTurned) {
  const BodyObservation left = standing(100, 50, 0.8f), right = standing(400, 50, 0.8f);
  // The same people as a turned pass reads them (less sure), and a tangle of
  // joints on the left person's place (as a person upside down is read).
  const BodyObservation leftTurned = standing(102, 52, 0.5f, 0.7f);
  const BodyObservation tangle = bodyWith({{Joint::Nose, 110, 200, 0.4f}, {Joint::LeftHip, 90, 60, 0.35f}});
  const BodyObservation elsewhere = standing(700, 50, 0.7f);
  const BodyObservation unsure = standing(900, 50, 0.5f, 0.55f);  // no joint scores kTurnedBodyJoint
  const BodyObservation closeBeside = standing(130, 50, 0.8f);     // another person right beside `left`
  // One reading over two people side by side (x 80-170), surer in all than
  // either of them.
  BodyObservation wide;
  for (int k = 0; k < kJointCount; ++k)
    wide.joints[static_cast<size_t>(k)] = JointPoint{80.0 + 90.0 * k / (kJointCount - 1), 50.0 + 10 * k, k == 0 ? 0.65f : 0.5f};
  // A body none of whose joints is kept (its nose at -1 marks it).
  const BodyObservation noJoint = bodyWith({{Joint::Nose, -1, 0, 0.2f}});
  const struct {
    const char* what;
    std::vector<std::vector<BodyObservation>> passes;
    std::vector<double> noses;  // the kept bodies' nose x, in order
  } cases[] = {
      {"one pass: its bodies as they are", {{left, right}}, {100, 400}},
      {"people of one pass never replace each other", {{left, closeBeside}, {}, {}, {}}, {100, 130}},
      {"a turned pass's reading of a person the image shows gives way", {{left, right}, {leftTurned}, {}, {}}, {100, 400}},
      {"a person only a turned pass shows is added, after the image's own",
       {{left}, {}, {elsewhere}, {}},
       {100, 700}},
      {"a turned body counts only when a joint is sure", {{left}, {unsure}, {}, {}}, {100}},
      {"a tangle the image shows gives way to the surer turned body, in its place",
       {{tangle, right}, {}, {leftTurned}, {}},
       {102, 400}},
      {"the surest of several turned readings of one person", {{}, {leftTurned}, {standing(101, 51, 0.9f)}, {}}, {101}},
      {"a turned body over two of the image's people is dropped, however sure",
       {{standing(100, 50, 0.6f), standing(150, 50, 0.6f)}, {wide}, {}, {}},
       {100, 150}},
      {"a body without a kept joint stays where it is", {{noJoint, left}, {elsewhere}, {}, {}}, {-1, 100, 700}},
  };
  for (const auto& c : cases) {
    const std::vector<BodyObservation> merged = mergeTurnedPasses(c.passes);
    std::vector<double> noses;
    for (const BodyObservation& b : merged) noses.push_back(b[Joint::Nose]->x);
    EXPECT_EQ(noses, c.noses) << c.what;
  }
  EXPECT_TRUE(mergeTurnedPasses({}).empty());
}

// Finds one standing body in the top-left corner of whatever it is shown,
// and keeps the faces and sizes it is handed.
class CornerPoseDetector : public PoseDetector {
 public:
  Expected<std::vector<BodyObservation>> detectBodies(const ImageView& image) override {
    sizes.push_back({image.width, image.height});
    if (fail) return Error{"pose net"};
    return std::vector<BodyObservation>{standing(20, 10, 0.8f)};
  }
  Expected<std::vector<BodyObservation>> detectBodiesWithFaces(const ImageView& image,
                                                               const std::vector<FaceObservation>& faces) override {
    seenFaces.push_back(faces);
    return detectBodies(image);
  }
  std::vector<std::pair<int, int>> sizes;
  std::vector<std::vector<FaceObservation>> seenFaces;
  bool fail = false;
};

TEST(TurnedPoses, EachQuarterTurnIsSearchedAndItsBodiesPutBack) {
  auto owned = std::make_unique<CornerPoseDetector>();
  CornerPoseDetector& inner = *owned;
  TurnedPoseDetector turned(std::move(owned));
  const Image image = imageWithSpots(300, 200, {});
  // Faces found as the image is: one its own body covers (nose at 20, 10),
  // one nobody covers; and faces found in the half turn: one nobody covers,
  // one the body covers.
  std::vector<FaceObservation> faces{{Box{10, 0, 20, 20}, 0.9f},
                                     {Box{250, 150, 20, 20}, 0.9f},
                                     {Box{150, 100, 20, 20}, 0.9f},
                                     {Box{12, 2, 16, 16}, 0.9f}};
  faces[2].quarterTurns = faces[3].quarterTurns = 2;
  auto found = turned.detectBodiesWithFaces(image.view(), faces);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(inner.sizes, (std::vector<std::pair<int, int>>{{300, 200}, {200, 300}, {300, 200}, {200, 300}}));
  ASSERT_EQ(inner.seenFaces.size(), 4u);
  EXPECT_EQ(inner.seenFaces[0].size(), 4u) << "the image as it is gets every face";
  EXPECT_TRUE(inner.seenFaces[1].empty());
  EXPECT_TRUE(inner.seenFaces[3].empty());
  ASSERT_EQ(inner.seenFaces[2].size(), 1u) << "a turned pass gets its own faces that no body covers";
  EXPECT_EQ(inner.seenFaces[2][0].box, turnedFromFrame(faces[2].box, 2, 300, 200));
  // The corner body of each pass, put back: four bodies, in four corners of
  // the image (their noses where the turned corners lie).
  ASSERT_EQ(found->size(), 4u);
  for (int turns = 0; turns < 4; ++turns) {
    const Point want = frameFromTurned(Point{20, 10}, turns, 300, 200);
    EXPECT_NEAR((*found)[turns][Joint::Nose]->x, want.x, 1e-9) << turns;
    EXPECT_NEAR((*found)[turns][Joint::Nose]->y, want.y, 1e-9) << turns;
  }
  inner.fail = true;
  auto failed = turned.detectBodies(image.view());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "pose net");
}

}  // namespace
}  // namespace facepose
