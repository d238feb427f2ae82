/*
 * Checks how detector observations become the pixel records that are reported. The early tests
 * call the conversions truncToInt64, toFaceResult and toPoseResult directly with hand-picked
 * numbers. The others run detectFaces and detectFaceAndPose on fake detectors, which return
 * scripted observations and note what they were asked: the calls, the faces handed to the pose
 * detector and the regions searched again. A combined run goes from faces to bodies, then back to
 * the faces for a head that a body shows and no face covers, so several tests pin that order as
 * well as the result.
 */
#include "detection/pixel_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake_detectors.h"

namespace facepose {
namespace {

using testing::bodyWith;
using testing::FakeFaceDetector;
using testing::FakePoseDetector;
using testing::imageOfSize;

// Casting a double outside the range of int64_t, or a NaN, is undefined behaviour in C++, so these
// inputs need an answer of their own: the nearest limit, or 0 for NaN.
TEST(PixelRecords, TruncationClampsAndZeroesNaN) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(truncToInt64(3.9), 3);
  EXPECT_EQ(truncToInt64(-3.9), -3);
  EXPECT_EQ(truncToInt64(-0.5), 0);
  EXPECT_EQ(truncToInt64(std::nan("")), 0);
  EXPECT_EQ(truncToInt64(std::numeric_limits<double>::infinity()), kMax);
  EXPECT_EQ(truncToInt64(-std::numeric_limits<double>::infinity()), kMin);
  EXPECT_EQ(truncToInt64(1e300), kMax);
  EXPECT_EQ(truncToInt64(-1e300), kMin);
  // kMax is 2^63 - 1, which no double can hold; converted to double it rounds up to 2^63. A check
  // that only caught values greater than that would let 2^63 itself through to the cast.
  EXPECT_EQ(truncToInt64(9223372036854775808.0), kMax);     // 2^63
  EXPECT_EQ(truncToInt64(-9223372036854775808.0), kMin);    // -2^63 fits exactly
  // Doubles just below 2^63 lie 1024 apart, so this is 2^63 - 1024. It must come back exact, not
  // clamped to kMax.
  EXPECT_EQ(truncToInt64(9223372036854774784.0), 9223372036854774784);  // largest double below 2^63
}

// Truncation goes toward zero, so x = -3.7 gives -3 where floor would give -4. A negative width
// loses its sign as well as its fraction, -256.5 to 256, while x and y stay as they were. A box
// from 630.5 with width 40 keeps both numbers, whatever the width of the image.
TEST(PixelRecords, FaceBoxesAreTruncatedNotClamped) {
  struct Case {
    const char* what;
    Box box;
    FaceResult want;
  } cases[] = {
      {"fractions dropped", {256.7, 128.2, 128.9, 128.5}, {256, 128, 128, 128, 0.875f}},
      {"above the top: negative y, toward zero", {50, -3.7, 10, 10}, {50, -3, 10, 10, 0.875f}},
      {"left of the image: negative x", {-3.7, 10, 10, 10}, {-3, 10, 10, 10, 0.875f}},
      {"past the right and bottom", {630.5, 470.5, 40, 40}, {630, 470, 40, 40, 0.875f}},
      {"sizes are magnitudes", {512, 256, -256.5, -128.5}, {512, 256, 256, 128, 0.875f}},
  };
  for (const Case& c : cases) EXPECT_EQ(toFaceResult(FaceObservation{c.box, 0.875f}), c.want) << c.what;
}

// A score of 0.01 passes through unchanged. A cut-off by score in detectFaces would empty the list
// and fail the size check.
TEST(PixelRecords, NoThresholdOnFaces) {
  FakeFaceDetector faces(std::vector<FaceObservation>{{Box{10, 10, 10, 10}, 0.01f}});
  auto out = detectFaces(faces, imageOfSize(100, 100));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0].confidence, 0.01f);
}

// The box is the span of the kept joints plus 20 px on each side. One joint has span 0, hence 40 x
// 40, starting at 100.5 - 20 = 80.5, cut to 80, and 200.25 - 20 = 180.25, cut to 180.
TEST(PixelRecords, SingleJointGivesFortyPixelBox) {
  auto pose = toPoseResult(bodyWith({{Joint::LeftWrist, 100.5, 200.25, 0.9f}}));
  ASSERT_TRUE(pose);
  EXPECT_EQ(pose->bbox, (BBoxResult{80, 180, 40, 40}));
  ASSERT_EQ(pose->keypoints.size(), 1u);
  EXPECT_EQ(pose->keypoints[0].joint, Joint::LeftWrist);

  // Near the top-left corner the box starts at 0 but keeps its size.
  pose = toPoseResult(bodyWith({{Joint::Nose, 5, 7, 0.9f}}));
  ASSERT_TRUE(pose);
  // 5 - 20 and 7 - 20 are negative, so both starts become 0. The size still comes from the span;
  // measured from the clamped corner it would be 25 x 27.
  EXPECT_EQ(pose->bbox, (BBoxResult{0, 0, 40, 40}));
}

TEST(PixelRecords, BoxSpansTheKeptJointsWithMargin) {
  auto pose = toPoseResult(
      bodyWith({{Joint::LeftShoulder, 10, 100, 0.8f}, {Joint::RightShoulder, 110, 130, 0.8f}}));
  ASSERT_TRUE(pose);
  EXPECT_EQ(pose->bbox.x, 0);  // max(0, 10 - 20)
  // 100 px of span plus 2 x 20. As x was raised from -10 to 0, the box ends at 140, 10 px further
  // right than joint plus margin (130).
  EXPECT_EQ(pose->bbox.w, 140);
  EXPECT_EQ(pose->bbox.y, 80);
  EXPECT_EQ(pose->bbox.h, 70);
}

TEST(PixelRecords, NothingClampedAtRightOrBottom) {
  auto pose = toPoseResult(bodyWith({{Joint::Nose, 1020, 510, 0.9f}}));
  ASSERT_TRUE(pose);
  EXPECT_EQ(pose->bbox, (BBoxResult{1000, 490, 40, 40}));
}

TEST(PixelRecords, KeypointsInJointTableOrder) {
  BodyObservation b = bodyWith({{Joint::RightAnkle, 300, 400, 0.7f}, {Joint::Nose, 310, 100, 0.6f}});
  auto pose = toPoseResult(b);
  ASSERT_TRUE(pose);
  ASSERT_EQ(pose->keypoints.size(), 2u);
  EXPECT_EQ(pose->keypoints[0].joint, Joint::Nose);
  EXPECT_EQ(pose->keypoints[1].joint, Joint::RightAnkle);
  EXPECT_EQ(pose->keypoints[1].confidence, 0.7f);
}

// A joint is kept only when its confidence is strictly above 0.3f; nextafter gives the very next
// float, the smallest that passes. The comparison has to be made in float: 0.3f is slightly more
// than the double 0.3, so against the double the nose would be kept.
TEST(PixelRecords, ConfidenceExactlyThresholdIsRejected) {
  BodyObservation b = bodyWith({{Joint::Nose, 100, 100, 0.3f},
                                {Joint::LeftEye, 110, 90, std::nextafter(0.3f, 1.0f)}});
  auto pose = toPoseResult(b);
  ASSERT_TRUE(pose);
  ASSERT_EQ(pose->keypoints.size(), 1u);
  EXPECT_EQ(pose->keypoints[0].joint, Joint::LeftEye);
}

TEST(PixelRecords, UnavailableJointIsSkipped) {
  BodyObservation b = bodyWith({{Joint::LeftHip, 200, 300, 0.9f}});
  EXPECT_FALSE(b.joints[static_cast<size_t>(Joint::Nose)]);
  auto pose = toPoseResult(b);
  ASSERT_TRUE(pose);
  ASSERT_EQ(pose->keypoints.size(), 1u);
  EXPECT_EQ(pose->keypoints[0].joint, Joint::LeftHip);
}

// Odd joints sit exactly on the threshold and even ones below it, so all are present but none is
// kept. The second check has no joints at all; both give no pose rather than an empty box.
TEST(PixelRecords, NoKeptJointMeansNoPose) {
  BodyObservation b;
  for (int k = 0; k < kJointCount; ++k) b.joints[static_cast<size_t>(k)] = JointPoint{512, 256, k % 2 ? 0.3f : 0.1f};
  EXPECT_FALSE(toPoseResult(b));
  EXPECT_FALSE(toPoseResult(BodyObservation{}));

  FakeFaceDetector faces(std::vector<FaceObservation>{});
  FakePoseDetector poses(std::vector<BodyObservation>{b});
  // A body without a kept joint is dropped from the list, and the run still counts as a success
  // with nothing found.
  auto found = detectFaceAndPose(faces, poses, imageOfSize(640, 480));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->faces.empty());
  EXPECT_TRUE(found->poses.empty());
}

// Only the box is cut to whole pixels. Keypoints stay doubles, and a detour through float would
// already change 341.3333 enough to fail here.
TEST(PixelRecords, KeypointFractionsAreKept) {
  auto pose = toPoseResult(bodyWith({{Joint::Nose, 341.3333, 384.25, 0.9f}}));
  ASSERT_TRUE(pose);
  EXPECT_DOUBLE_EQ(pose->keypoints[0].x, 341.3333);
  EXPECT_DOUBLE_EQ(pose->keypoints[0].y, 384.25);
}

// The third value of a FaceObservation marks it weak. The fake pose detector takes the bodies for
// the whole image first and those for the guided search second. Both bodies show a nose only,
// which is no head, so no closer look interferes.
TEST(PixelRecords, OnlyReportedFacesGuideThePoseDetector) {
  const std::vector<FaceObservation> found{{Box{64, 96, 192, 192}, 0.9f},
                                           {Box{300, 200, 30, 30}, 0.35f, true},
                                           {Box{320, 240, 64, 48}, 0.7f}};
  FakeFaceDetector faces(found);
  FakePoseDetector poses(std::vector<BodyObservation>{bodyWith({{Joint::Nose, 96, 192, 0.9f}})},
                         {bodyWith({{Joint::Nose, 352, 264, 0.8f}})});
  auto result = detectFaceAndPose(faces, poses, imageOfSize(640, 480));
  ASSERT_TRUE(result);
  EXPECT_EQ(poses.calls, 1);
  EXPECT_EQ(poses.guidedCalls, 1);
  ASSERT_EQ(poses.seenFaces.size(), 2u) << "the weak face is not handed on";
  EXPECT_EQ(poses.seenFaces[1].confidence, 0.7f);
  // Every face comes back, the weak one marked.
  ASSERT_EQ(result->faces.size(), 3u);
  // The flags run parallel to the faces, so index 1 here is the face checked on the next line.
  EXPECT_EQ(result->weak, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(result->faces[1], (FaceResult{300, 200, 30, 30, 0.35f}));
  ASSERT_EQ(result->poses.size(), 2u);
  // The body from the guided search comes after the one from the whole image.
  EXPECT_EQ(result->poses[1].keypoints[0].confidence, 0.8f);
}

TEST(PixelRecords, AFaceThatNeedsABodyIsKeptOnlyWhereABodyShowsAHeadInIt) {
  // Faces that need a body guide the pose detector; the one a body shows a
  // head in (its nose, and an eye or an ear, kept) stays. Left out:
  // one without a body, one with a nose but no eye or ear, one whose nose
  // scores too low; with the frame's faces, and with the faces alone.
  FaceObservation confirmed{Box{100, 100, 40, 40}, 0.7f}, alone{Box{300, 100, 40, 40}, 0.7f},
      noseOnly{Box{500, 100, 40, 40}, 0.7f}, weakNose{Box{100, 300, 40, 40}, 0.7f};
  // The loop goes through pointers so that the named faces themselves are marked, before they are
  // copied into the detector's list.
  for (FaceObservation* f : {&confirmed, &alone, &noseOnly, &weakNose}) f->needsBody = true;
  const FaceObservation sure{Box{400, 300, 40, 40}, 0.9f};
  FakeFaceDetector faces(std::vector<FaceObservation>{confirmed, alone, noseOnly, weakNose, sure});
  FakePoseDetector poses(std::vector<BodyObservation>{},
                         {bodyWith({{Joint::Nose, 120, 120, 0.8f}, {Joint::RightEar, 135, 115, 0.35f}}),
                          bodyWith({{Joint::Nose, 520, 120, 0.9f}, {Joint::LeftShoulder, 540, 160, 0.9f}}),
                          bodyWith({{Joint::Nose, 120, 320, 0.3f}, {Joint::LeftEye, 125, 315, 0.9f}})});
  // The first face stays with an ear at 0.35, just above the joint threshold. The fourth goes
  // although its eye scores 0.9, as a nose at exactly 0.3 is not kept.
  auto result = detectFaceAndPose(faces, poses, imageOfSize(640, 480));
  ASSERT_TRUE(result);
  EXPECT_EQ(poses.seenFaces.size(), 5u) << "every face guides the pose detector";
  ASSERT_EQ(result->faces.size(), 2u);
  EXPECT_EQ(result->faces[0], (FaceResult{100, 100, 40, 40, 0.7f}));
  EXPECT_EQ(result->faces[1], (FaceResult{400, 300, 40, 40, 0.9f}));
  // Without a pose detector no body can confirm a face, so all four marked faces go, including the
  // one kept above.
  auto facesAlone = detectFaces(faces, imageOfSize(640, 480));
  ASSERT_TRUE(facesAlone);
  ASSERT_EQ(facesAlone->size(), 1u);
  EXPECT_EQ((*facesAlone)[0], (FaceResult{400, 300, 40, 40, 0.9f}));
}

TEST(PixelRecords, AFaceLeftOutHidesNoHeadFromTheCloserLook) {
  // A face that needs a body, beside a head no face covers (its nose in the
  // face's widened box, not in the face): the face is left out first, so
  // the head gets its closer look.
  FaceObservation beside{Box{100, 100, 40, 40}, 0.7f};
  beside.needsBody = true;
  FakeFaceDetector faces(std::vector<FaceObservation>{beside});
  faces.inRegion = {FaceObservation{Box{140, 110, 30, 30}, 0.8f}};
  FakePoseDetector poses(std::vector<BodyObservation>{},
                         {bodyWith({{Joint::Nose, 148, 125, 0.9f}, {Joint::LeftEye, 152, 120, 0.9f}})});
  auto result = detectFaceAndPose(faces, poses, imageOfSize(640, 480));
  ASSERT_TRUE(result);
  // The nose at x = 148 lies outside the face, which ends at 140. The face found by the closer
  // look spans 140 to 170 and does contain it, so it alone is reported.
  EXPECT_EQ(faces.regions.size(), 1u);
  ASSERT_EQ(result->faces.size(), 1u);
  EXPECT_EQ(result->faces[0], (FaceResult{140, 110, 30, 30, 0.8f}));
}

// An eye at 0.4 is not enough to start a closer look, though it passes the 0.3 threshold for
// keypoints; being sure of a head takes more than keeping a joint.
TEST(PixelRecords, AHeadABodyShowsWithoutAFaceGetsACloserLook) {
  // Nose at (200, 200), left eye 10 px left and 5 up (spread 11.2 px).
  const testing::JointAt nose{Joint::Nose, 200, 200, 0.9f}, eye{Joint::LeftEye, 190, 195, 0.8f};
  const FaceObservation onNose{Box{185, 185, 30, 30}, 0.8f};
  const struct {
    const char* what;
    BodyObservation body;
    std::vector<FaceObservation> faces;     // the whole-image search's
    std::vector<FaceObservation> inRegion;  // the closer look's
    // One region asked with no face after it means the look was made and its find rejected. The
    // face at x = 230 lies within the searched square, about 111 to 289, but does not contain the
    // nose.
    size_t regionsAsked;
    size_t facesAfter;
  } cases[] = {
      {"a face found around the nose is added", bodyWith({nose, eye}), {}, {onNose}, 1, 1},
      {"a nose alone shows no head", bodyWith({nose}), {}, {onNose}, 0, 0},
      {"an unsure eye shows no head", bodyWith({nose, {Joint::LeftEye, 190, 195, 0.4f}}), {}, {onNose}, 0, 0},
      {"a face already covers the nose", bodyWith({nose, eye}), {onNose}, {onNose}, 0, 1},
      {"a face beside the nose is not this head's", bodyWith({nose, eye}), {}, {{Box{230, 185, 30, 30}, 0.8f}}, 1, 0},
      {"a weak face is not added", bodyWith({nose, eye}), {}, {{Box{185, 185, 30, 30}, 0.4f, true}}, 1, 0},
  };
  for (const auto& c : cases) {
    FakeFaceDetector faces(c.faces);
    faces.inRegion = c.inRegion;
    FakePoseDetector poses(std::vector<BodyObservation>{c.body});
    auto result = detectFaceAndPose(faces, poses, imageOfSize(640, 480));
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(faces.regions.size(), c.regionsAsked) << c.what;
    EXPECT_EQ(result->faces.size(), c.facesAfter) << c.what;
    // Cases that ask for no region leave the list empty, and front() on an empty vector is
    // undefined.
    if (!faces.regions.empty()) {
      // A square around the nose, 16 times the joints' spread.
      const Box& r = faces.regions.front();
      EXPECT_NEAR(r.centre().x, 200, 1e-9) << c.what;
      EXPECT_NEAR(r.w, 16 * std::hypot(10.0, 5.0), 1e-9) << c.what;
      EXPECT_EQ(r.w, r.h) << c.what;
    }
  }
}

TEST(PixelRecords, TheCloserLookIsWiderWhereTheShouldersAre) {
  // Shoulders 40 px apart outweigh a spread of 5 px: 3.2 x 40 = 128 > 80.
  FakeFaceDetector faces(std::vector<FaceObservation>{});
  FakePoseDetector poses(std::vector<BodyObservation>{bodyWith({{Joint::Nose, 200, 200, 0.9f},
                                                                {Joint::RightEar, 195, 200, 0.9f},
                                                                {Joint::LeftShoulder, 220, 240, 0.9f},
                                                                {Joint::RightShoulder, 180, 240, 0.9f}})});
  // The closer look finds no face here, and the run still succeeds.
  ASSERT_TRUE(detectFaceAndPose(faces, poses, imageOfSize(640, 480)));
  ASSERT_EQ(faces.regions.size(), 1u);
  // The square is centred on the nose: 200 - 128 / 2 = 136 on both axes.
  EXPECT_EQ(faces.regions.front(), (Box{136, 136, 128, 128}));
}

// A failure in either detector fails the whole combined run: when the bodies fail, the face
// already found is not returned on its own.
TEST(PixelRecords, AFailedRunIsAnErrorNotAnEmptyFrame) {
  const std::vector<FaceObservation> oneFace{{Box{64, 48, 128, 96}, 0.9f}};
  const std::vector<BodyObservation> oneBody{bodyWith({{Joint::Nose, 320, 240, 0.9f}})};
  struct Case {
    const char* what;
    Expected<std::vector<FaceObservation>> faces;
    Expected<std::vector<BodyObservation>> bodies;
    int poseCalls;
  } cases[] = {
      {"faces fail", Error{"face net"}, oneBody, 0},  // poses are not run at all
      {"bodies fail", oneFace, Error{"pose net"}, 1},
  };
  for (Case& c : cases) {
    FakeFaceDetector faces(c.faces);
    FakePoseDetector poses(c.bodies);
    auto result = detectFaceAndPose(faces, poses, imageOfSize(640, 480));
    ASSERT_FALSE(result) << c.what;
    EXPECT_FALSE(result.error().message.empty());
    EXPECT_EQ(poses.calls, c.poseCalls) << c.what;
  }
  FakeFaceDetector failing(Error{"face net"});
  auto only = detectFaces(failing, imageOfSize(640, 480));
  ASSERT_FALSE(only);
  EXPECT_EQ(only.error().message, "face net");
}

}  // namespace
}  // namespace facepose
