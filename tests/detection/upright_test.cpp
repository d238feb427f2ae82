#include "detection/upright.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "detection/pixel_records.h"
#include "spot_images.h"

namespace facepose {
namespace {

using testing::imageWithSpots;

// The white pixels, row by row.
std::vector<Point> spotsOf(const ImageView& image) {
  std::vector<Point> out;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (image.pixels[y * image.stride + 4 * x] == 255) out.push_back(Point{double(x), double(y)});
  return out;
}

TEST(Upright, TurnedPixelsComeBackToWhereTheyWereInTheFrame) {
  // A 7 x 4 frame with one spot: each turn puts it somewhere else, and the
  // mapping brings its centre and its pixel's box back into the frame.
  const Image frame = imageWithSpots(7, 4, {{5, 1}});
  const struct {
    int turns;
    int width, height;  // of the turned picture
    Point spot;         // where the spot lies in it
  } cases[] = {{0, 7, 4, {5, 1}}, {1, 4, 7, {2, 5}}, {2, 7, 4, {1, 2}},
               {3, 4, 7, {1, 1}}, {-1, 4, 7, {1, 1}}, {5, 4, 7, {2, 5}}};
  for (const auto& c : cases) {
    Image turned;
    ASSERT_TRUE(turnImage(frame.view(), c.turns, turned)) << c.turns;
    EXPECT_EQ(turned.width(), c.width) << c.turns;
    EXPECT_EQ(turned.height(), c.height) << c.turns;
    EXPECT_EQ(spotsOf(turned.view()), std::vector<Point>{c.spot}) << c.turns;
    EXPECT_EQ(frameFromTurned(Point{c.spot.x + 0.5, c.spot.y + 0.5}, c.turns, 7, 4), (Point{5.5, 1.5})) << c.turns;
    EXPECT_EQ(frameFromTurned(Box{c.spot.x, c.spot.y, 1, 1}, c.turns, 7, 4), (Box{5, 1, 1, 1})) << c.turns;
    EXPECT_EQ(turnedFromFrame(Point{5.5, 1.5}, c.turns, 7, 4), (Point{c.spot.x + 0.5, c.spot.y + 0.5})) << c.turns;
    EXPECT_EQ(turnedFromFrame(Box{5, 1, 1, 1}, c.turns, 7, 4), (Box{c.spot.x, c.spot.y, 1, 1})) << c.turns;
  }
}

TEST(Upright, ABoxOfTheTurnedPictureSpansTheSamePixelsOfTheFrame) {
  // Two spots at opposite corners of a 3 x 4 box of the frame: the box
  // around them in the turned picture maps back to that box, sides swapped
  // back on a quarter turn.
  const Image frame = imageWithSpots(7, 4, {{1, 0}, {3, 3}});
  for (int turns = 0; turns < 4; ++turns) {
    Image turned;
    ASSERT_TRUE(turnImage(frame.view(), turns, turned));
    const std::vector<Point> spots = spotsOf(turned.view());
    ASSERT_EQ(spots.size(), 2u);
    const Box around{std::min(spots[0].x, spots[1].x), std::min(spots[0].y, spots[1].y),
                     std::abs(spots[0].x - spots[1].x) + 1, std::abs(spots[0].y - spots[1].y) + 1};
    EXPECT_EQ(frameFromTurned(around, turns, 7, 4), (Box{1, 0, 3, 4})) << turns;
    EXPECT_EQ(turnedFromFrame(Box{1, 0, 3, 4}, turns, 7, 4), around) << turns;
  }
}

TEST(Upright, AnImageWithoutPixelsCannotBeTurned) {
  Image out = imageWithSpots(2, 2, {});
  EXPECT_FALSE(turnImage(ImageView{nullptr, 4, 4, 16}, 1, out));
  EXPECT_EQ(out.width(), 0);
}

// Detectors that find the white spot of the image they are given: a face
// box of 2 x 2 px around it, and a body whose nose is on it and whose left
// eye lies 3 px to its right, as the networks see a person upright.
class SpotFaces : public FaceDetector {
 public:
  Expected<std::vector<FaceObservation>> detectFaces(const ImageView& image) override {
    seen = {image.width, image.height};
    std::vector<FaceObservation> out;
    for (Point p : spotsOf(image)) out.push_back(FaceObservation{Box{p.x - 0.5, p.y - 0.5, 2, 2}, 0.9f});
    return out;
  }
  std::pair<int, int> seen;
};

class SpotBodies : public PoseDetector {
 public:
  Expected<std::vector<BodyObservation>> detectBodies(const ImageView& image) override {
    std::vector<BodyObservation> out;
    for (Point p : spotsOf(image)) {
      BodyObservation body;
      body.joints[jointIndex(Joint::Nose)] = JointPoint{p.x + 0.5, p.y + 0.5, 0.9f};
      body.joints[jointIndex(Joint::LeftEye)] = JointPoint{p.x + 3.5, p.y + 0.5, 0.9f};
      out.push_back(body);
    }
    return out;
  }
};

TEST(Upright, TheDetectorsSeeTheFrameAsShownAndTheRecordsAreInTheFramesPixels) {
  // A 40 x 30 frame with a spot at (30, 10), to be shown after one quarter
  // turn clockwise: the detectors get a 30 x 40 picture with the spot at
  // (19, 30), and the records put everything back at (30, 10). The eye,
  // 3 px right of the nose in the picture, is 3 px above it in the frame.
  const Image frame = imageWithSpots(40, 30, {{30, 10}});
  SpotFaces faces;
  SpotBodies bodies;
  auto found = detectFaceAndPose(faces, bodies, frame.view(), Showing(1));
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(faces.seen, (std::pair<int, int>{30, 40}));
  ASSERT_EQ(found->faces.size(), 1u);
  EXPECT_EQ(found->faces[0], (FaceResult{29, 9, 2, 2, 0.9f}));  // (29.5, 9.5) truncated
  ASSERT_EQ(found->poses.size(), 1u);
  const PoseResult& pose = found->poses[0];
  ASSERT_EQ(pose.keypoints.size(), 2u);
  EXPECT_EQ(pose.keypoints[0].joint, Joint::Nose);
  EXPECT_DOUBLE_EQ(pose.keypoints[0].x, 30.5);
  EXPECT_DOUBLE_EQ(pose.keypoints[0].y, 10.5);
  EXPECT_DOUBLE_EQ(pose.keypoints[1].x, 30.5);
  EXPECT_DOUBLE_EQ(pose.keypoints[1].y, 7.5);

  // Faces alone and bodies alone go the same way; no turn leaves the frame as it is.
  auto onlyFaces = detectFaces(faces, frame.view(), Showing(1));
  ASSERT_TRUE(onlyFaces);
  EXPECT_EQ(*onlyFaces, found->faces);
  auto onlyBodies = detectBodies(bodies, frame.view(), Showing(1));
  ASSERT_TRUE(onlyBodies);
  ASSERT_EQ(onlyBodies->size(), 1u);
  EXPECT_DOUBLE_EQ((*onlyBodies)[0][Joint::LeftEye]->y, 7.5);
  auto asDecoded = detectFaces(faces, frame.view(), Showing());
  ASSERT_TRUE(asDecoded);
  EXPECT_EQ(faces.seen, (std::pair<int, int>{40, 30}));
  EXPECT_EQ(asDecoded->at(0), (FaceResult{29, 9, 2, 2, 0.9f}));
}

TEST(Upright, FramesOfNonSquarePixelsAreSearchedAsShown) {
  // A 20 x 10 frame with a white 2 x 2 block at (10, 4), its pixels shown
  // twice as wide as high: the detectors get 40 x 10 with the block at x 21
  // and 22 (linear stretching greys its edges), and the records come back
  // at half those x. A face box 2 px wide there is 1 px wide in the frame;
  // the eye, 3 px right of the nose in the picture, is 1.5 px right of it.
  const Image frame = imageWithSpots(20, 10, {{10, 4}, {11, 4}, {10, 5}, {11, 5}});
  SpotFaces faces;
  SpotBodies bodies;
  auto found = detectFaceAndPose(faces, bodies, frame.view(), Showing(0, 2, 1));
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(faces.seen, (std::pair<int, int>{40, 10}));
  ASSERT_EQ(found->faces.size(), 4u);
  EXPECT_EQ(found->faces[0], (FaceResult{10, 3, 1, 2, 0.9f}));  // (20.5, 3.5, 2, 2) in the picture
  ASSERT_EQ(found->poses.size(), 4u);
  EXPECT_DOUBLE_EQ(found->poses[0].keypoints[0].x, 10.75);
  EXPECT_DOUBLE_EQ(found->poses[0].keypoints[0].y, 4.5);
  EXPECT_DOUBLE_EQ(found->poses[0].keypoints[1].x, 12.25);

  // Stored pixels twice as high as wide in a frame shown a quarter turn
  // clockwise: turned, they are twice as wide as high, and the picture is
  // 20 x 20. The nose at (9.5, 10.5) of the picture is (4.75, 10.5) of the
  // turned frame, (10.5, 5.25) of the frame; the eye 1.5 px above it.
  EXPECT_DOUBLE_EQ(Showing(1, 1, 2).pixelShape, 2.0);
  EXPECT_DOUBLE_EQ(Showing(0, 1, 2).pixelShape, 0.5);
  auto turned = detectBodies(bodies, frame.view(), Showing(1, 1, 2));
  ASSERT_TRUE(turned) << turned.error().message;
  ASSERT_EQ(turned->size(), 4u);
  EXPECT_DOUBLE_EQ((*turned)[0][Joint::Nose]->x, 10.5);
  EXPECT_DOUBLE_EQ((*turned)[0][Joint::Nose]->y, 5.25);
  EXPECT_DOUBLE_EQ((*turned)[0][Joint::LeftEye]->x, 10.5);
  EXPECT_DOUBLE_EQ((*turned)[0][Joint::LeftEye]->y, 3.75);
  auto seen = detectFaces(faces, frame.view(), Showing(1, 1, 2));
  ASSERT_TRUE(seen);
  EXPECT_EQ(faces.seen, (std::pair<int, int>{20, 20}));

  // The same stored pixels shown upright are narrower than high: the
  // picture is made twice as high (never narrower, which would lose
  // detail), 20 x 20, and y comes back halved: the nose at (10.5, 9.5) of
  // the picture is (10.5, 4.75) of the frame, the eye 3 px right of it.
  auto upright = detectBodies(bodies, frame.view(), Showing(0, 1, 2));
  ASSERT_TRUE(upright) << upright.error().message;
  ASSERT_EQ(upright->size(), 4u);
  EXPECT_DOUBLE_EQ((*upright)[0][Joint::Nose]->x, 10.5);
  EXPECT_DOUBLE_EQ((*upright)[0][Joint::Nose]->y, 4.75);
  EXPECT_DOUBLE_EQ((*upright)[0][Joint::LeftEye]->x, 13.5);

  // A stretched picture past the image limits is an error, not a wrong answer.
  const Image wide = imageWithSpots(16000, 2, {});
  EXPECT_FALSE(detectFaces(faces, wide.view(), Showing(0, 4, 3)));
}

}  // namespace
}  // namespace facepose
