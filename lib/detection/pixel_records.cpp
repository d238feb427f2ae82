#include "pixel_records.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "detection/upright.h"
#include "pose_guidance.h"
#include "turned_look.h"

namespace facepose {

int64_t truncToInt64(double value) {
  // NaN compares false with both limits below, so without this test it would reach the cast, which
  // is undefined for it.
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double; every double below it truncates into range.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (value >= kTwo63) return std::numeric_limits<int64_t>::max();
  // Strictly less, unlike the upper test: -2^63 is itself an int64_t, while 2^63 is one past the
  // maximum.
  if (value < -kTwo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

FaceResult toFaceResult(const FaceObservation& face) {
  FaceResult r;
  r.x = truncToInt64(face.box.x);
  r.y = truncToInt64(face.box.y);
  // Only the size loses its sign: a width of -12.7 becomes 12, and x stays as it was given.
  r.w = truncToInt64(std::fabs(face.box.w));
  r.h = truncToInt64(std::fabs(face.box.h));
  r.confidence = face.confidence;
  return r;
}

std::optional<JointPoint> keptJoint(const BodyObservation& body, Joint joint) {
  const std::optional<JointPoint>& p = body[joint];
  // Negating the greater-than also rejects a NaN confidence, which a plain "at or below" test
  // would let through.
  if (!p || !(p->confidence > kJointConfidenceThreshold)) return std::nullopt;
  return p;
}

BBoxResult paddedPoseBox(double minX, double minY, double maxX, double maxY) {
  // Joints from x = 5 to x = 45 give a left edge of 0, not -15, and a width of 40 + 40 = 80, so
  // the right edge lands at 80 instead of 65.
  return BBoxResult{truncToInt64(std::max(0.0, minX - kPoseBoxMargin)), truncToInt64(std::max(0.0, minY - kPoseBoxMargin)),
                    truncToInt64((maxX - minX) + 2 * kPoseBoxMargin), truncToInt64((maxY - minY) + 2 * kPoseBoxMargin)};
}

std::optional<PoseResult> toPoseResult(const BodyObservation& body) {
  PoseResult pose;
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (int k = 0; k < kJointCount; ++k) {
    const Joint joint = static_cast<Joint>(k);
    const std::optional<JointPoint> p = keptJoint(body, joint);
    if (!p) continue;
    // The first kept joint sets all four limits; comparing it with the initial zeros would stretch
    // the box to the image's origin.
    if (pose.keypoints.empty()) {
      minX = maxX = p->x;
      minY = maxY = p->y;
    } else {
      minX = std::min(minX, p->x);
      maxX = std::max(maxX, p->x);
      minY = std::min(minY, p->y);
      maxY = std::max(maxY, p->y);
    }
    pose.keypoints.push_back(KeypointResult{joint, p->x, p->y, p->confidence});
  }
  if (pose.keypoints.empty()) return std::nullopt;
  pose.bbox = paddedPoseBox(minX, minY, maxX, maxY);
  return pose;
}

std::optional<Box> headWithoutFace(const BodyObservation& body, const std::vector<FaceObservation>& faces,
                                   float confident) {
  const auto& nose = body[Joint::Nose];
  if (!nose || !(nose->confidence >= confident)) return std::nullopt;
  double spread = 0;
  bool side = false;
  for (Joint j : {Joint::LeftEye, Joint::RightEye, Joint::LeftEar, Joint::RightEar}) {
    const auto& p = body[j];
    if (!p || !(p->confidence >= confident)) continue;
    side = true;
    spread = std::max(spread, std::hypot(p->x - nose->x, p->y - nose->y));
  }
  if (!side) return std::nullopt;
  for (const FaceObservation& f : faces) {
    const Box wider{f.box.x - f.box.w / 4, f.box.y - f.box.h / 4, f.box.w * 1.5, f.box.h * 1.5};
    if (wider.contains(nose->x, nose->y)) return std::nullopt;
  }
  double width = 0;
  const auto& l = body[Joint::LeftShoulder];
  const auto& r = body[Joint::RightShoulder];
  if (l && r && l->confidence >= confident && r->confidence >= confident)
    width = std::hypot(l->x - r->x, l->y - r->y);
  // Wide, so that the face is small in the region: the full-range network
  // searches it scaled to 128 px and finds a face there far more often when
  // it is about a tenth of the input than when it fills half. Measured on
  // the pose-implied faces of vtest.avi (faces of 8-14 px): 4 spreads and
  // 0.8 shoulders find 0.14 of them, 8 and 1.6 0.30, 12 and 2.4 0.40, 16
  // and 3.2 0.45, 20 and 4 0.44.
  constexpr double kSpreads = 16, kShoulders = 3.2;
  const double sideLength = std::max({kSpreads * spread, kShoulders * width, 16.0});
  return Box{nose->x - sideLength / 2, nose->y - sideLength / 2, sideLength, sideLength};
}

std::optional<double> headTurn(const BodyObservation& body, float confident) {
  const auto& nose = body[Joint::Nose];
  const auto& l = body[Joint::LeftShoulder];
  const auto& r = body[Joint::RightShoulder];
  for (const auto* joint : {&nose, &l, &r})
    if (!*joint || !((*joint)->confidence >= confident)) return std::nullopt;
  const double mx = (l->x + r->x) / 2, my = (l->y + r->y) / 2;
  const double ux = nose->x - mx, uy = nose->y - my;
  if (std::hypot(ux, uy) < std::hypot(l->x - r->x, l->y - r->y) / 4) return std::nullopt;
  // Upright the nose lies above: (0, -1) is no turn, (1, 0) a quarter turn.
  return std::atan2(ux, -uy) * 180 / std::numbers::pi;
}

namespace {

struct Observed {
  std::vector<FaceObservation> faces;
  std::vector<BodyObservation> bodies;
};

// The first face reported (not weak) with the body's nose in it.
std::optional<FaceObservation> faceOnNose(const std::vector<FaceObservation>& faces, const BodyObservation& body) {
  const auto& nose = body[Joint::Nose];
  for (const FaceObservation& f : faces)
    if (!f.weak && nose && f.box.contains(nose->x, nose->y)) return f;
  return std::nullopt;
}

// True when the body shows a head in `box`: its nose there, and an eye or
// an ear, all kept (keptJoint). The pose network scores the head of a
// person lying down low: an acrobat lying on the floor, 0.32-0.40.
bool showsHeadIn(const BodyObservation& body, const Box& box) {
  if (!guidance::noseInside(body, box)) return false;
  for (Joint j : {Joint::LeftEye, Joint::RightEye, Joint::LeftEar, Joint::RightEar})
    if (keptJoint(body, j)) return true;
  return false;
}

// Drops the faces that need a body and have none: no body shows a head in
// them.
void dropUnconfirmed(std::vector<FaceObservation>& faces, const std::vector<BodyObservation>& bodies) {
  std::erase_if(faces, [&](const FaceObservation& f) {
    return f.needsBody && std::none_of(bodies.begin(), bodies.end(),
                                       [&](const BodyObservation& body) { return showsHeadIn(body, f.box); });
  });
}

Expected<Observed> observeFaceAndPose(FaceDetector& faceDetector, PoseDetector& poseDetector, const ImageView& image) {
  Expected<std::vector<FaceObservation>> faces = faceDetector.detectFaces(image);
  if (!faces) return faces.error();
  std::vector<FaceObservation> reported;
  reported.reserve(faces->size());
  for (const FaceObservation& f : *faces)
    if (!f.weak) reported.push_back(f);
  Expected<std::vector<BodyObservation>> bodies = poseDetector.detectBodiesWithFaces(image, reported);
  if (!bodies) return bodies.error();
  // Before the closer looks, so that a face left out hides no head.
  dropUnconfirmed(*faces, *bodies);
  // Heads that the bodies show and no face covers get a closer look; one
  // that lies turned and shows no face there, a second one turned back
  // upright.
  for (const BodyObservation& body : *bodies) {
    std::optional<FaceObservation> found;
    if (const std::optional<Box> head = headWithoutFace(body, *faces)) {
      Expected<std::vector<FaceObservation>> near = faceDetector.detectFacesInRegion(image, *head);
      if (!near) return near.error();
      found = faceOnNose(*near, body);
    }
    const std::optional<double> turn = found ? std::nullopt : headTurn(body, kTurnedHeadConfident);
    if (turn && std::fabs(*turn) > kUprightHeadTurn)
      if (const std::optional<Box> head = headWithoutFace(body, *faces, kTurnedHeadConfident)) {
        Expected<std::vector<FaceObservation>> near = detail::facesInTurnedSquare(faceDetector, image, *head, *turn);
        if (!near) return near.error();
        found = faceOnNose(*near, body);
      }
    if (found) faces->push_back(*found);
  }
  return Observed{std::move(*faces), std::move(*bodies)};
}

FrameDetections toRecords(const Observed& observed) {
  FrameDetections out;
  out.faces.reserve(observed.faces.size());
  for (const FaceObservation& f : observed.faces) {
    out.faces.push_back(toFaceResult(f));
    // Filled in the same loop as the faces, which keeps the two lists parallel.
    out.weak.push_back(f.weak);
  }
  out.poses.reserve(observed.bodies.size());
  // A body without a kept joint is dropped, so an index into the poses need not match one into the
  // observed bodies.
  for (const BodyObservation& body : observed.bodies)
    if (std::optional<PoseResult> pose = toPoseResult(body)) out.poses.push_back(std::move(*pose));
  return out;
}

// From the picture as shown to the frame as decoded: its sides scaled by
// `xScale` and `yScale` (the shown picture's over the turned one's), then
// turned.
struct ShownPicture {
  int clockwiseTurns = 0;
  double xScale = 1;
  double yScale = 1;
};

template <typename Found>
void putBackIntoFrame(std::vector<Found>& found, const ShownPicture& shown, const ImageView& frame) {
  facepose::putBackIntoFrame(found, shown.clockwiseTurns, frame.width, frame.height, shown.xScale, shown.yScale);
}

void putBackIntoFrame(Observed& observed, const ShownPicture& shown, const ImageView& frame) {
  putBackIntoFrame(observed.faces, shown, frame);
  putBackIntoFrame(observed.bodies, shown, frame);
}

// What `detect` finds on `image` as its video shows it, in the pixels of
// `image`.
template <typename Detect>
auto asShown(const ImageView& image, const Showing& showing, Detect&& detect) -> decltype(detect(image)) {
  // Nothing to turn or stretch: the detectors get the caller's own view, and the results are
  // already in its pixels.
  if (quarterTurns(showing.clockwiseTurns) == 0 && showing.pixelShape == 1) return detect(image);
  // This view may lie in the thread's reused buffers, so detect has to finish with it before this
  // thread calls shownFrame again.
  Expected<ImageView> shown = shownFrame(image, showing);
  if (!shown) return shown.error();
  const bool sideways = quarterTurns(showing.clockwiseTurns) % 2 == 1;
  // The size after turning but before stretching; doubles, so that the scales below are not
  // integer divisions.
  const double turnedWidth = sideways ? image.height : image.width;
  const double turnedHeight = sideways ? image.width : image.height;
  auto found = detect(*shown);
  // The scales come from the real sizes and not from pixelShape, so they match the whole pixels of
  // the stretched picture: 720 shown as 768 gives about 1.067.
  if (found)
    putBackIntoFrame(*found, ShownPicture{showing.clockwiseTurns, shown->width / turnedWidth, shown->height / turnedHeight},
                     image);
  return found;
}

}  // namespace

Expected<FrameDetections> detectFaceAndPose(FaceDetector& faceDetector, PoseDetector& poseDetector,
                                            const ImageView& image) {
  return detectFaceAndPose(faceDetector, poseDetector, image, Showing());
}

Expected<FrameDetections> detectFaceAndPose(FaceDetector& faceDetector, PoseDetector& poseDetector,
                                            const ImageView& image, const Showing& showing) {
  Expected<Observed> observed = asShown(image, showing, [&](const ImageView& shown) {
    return observeFaceAndPose(faceDetector, poseDetector, shown);
  });
  if (!observed) return observed.error();
  return toRecords(*observed);
}

Expected<std::vector<FaceResult>> detectFaces(FaceDetector& faceDetector, const ImageView& image) {
  return detectFaces(faceDetector, image, Showing());
}

Expected<std::vector<FaceResult>> detectFaces(FaceDetector& faceDetector, const ImageView& image,
                                              const Showing& showing) {
  Expected<std::vector<FaceObservation>> faces =
      asShown(image, showing, [&](const ImageView& shown) { return faceDetector.detectFaces(shown); });
  if (!faces) return faces.error();
  dropUnconfirmed(*faces, {});
  std::vector<FaceResult> out;
  out.reserve(faces->size());
  for (const FaceObservation& f : *faces) out.push_back(toFaceResult(f));
  return out;
}

// The bodies stay observations: fractions and joints below the reporting threshold are kept.
Expected<std::vector<BodyObservation>> detectBodies(PoseDetector& poseDetector, const ImageView& image,
                                                    const Showing& showing) {
  return asShown(image, showing, [&](const ImageView& shown) { return poseDetector.detectBodies(shown); });
}

}  // namespace facepose
