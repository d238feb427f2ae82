// Turning detector observations (pixels with fractions) into the integer
// records of records.h.
//
// Every integer field is a truncation toward zero of a double. A value that
// is not finite, or whose truncation does not fit in int64_t, is clamped to
// the int64_t range (+inf and huge values to the maximum, -inf and huge
// negative values to the minimum) and NaN becomes 0.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "detection/detector.h"
#include "detection/upright.h"
#include "records.h"

namespace facepose {

// Joints at or below this confidence are left out of a pose.
inline constexpr float kJointConfidenceThreshold = 0.3f;
// Margin added around the kept joints on every side of a pose box, in pixels.
inline constexpr double kPoseBoxMargin = 20.0;

// Truncation toward zero with the clamping described above.
int64_t truncToInt64(double value);

// The box's edges and size truncated; no threshold and no clamping to the
// image: a box reaching above the top gets a negative y.
FaceResult toFaceResult(const FaceObservation& face);

// The joint of `body` when it is present and above the joint threshold (the
// only joints ever reported).
std::optional<JointPoint> keptJoint(const BodyObservation& body, Joint joint);

// The joints above the confidence threshold, in joint-table order, and the
// box around them widened by the margin (left and top edges stopped at 0).
// std::nullopt when no joint is kept.
std::optional<PoseResult> toPoseResult(const BodyObservation& body);

// The box around joints spanning minX..maxX and minY..maxY, grown by the
// margin on every side; the left and top edges stop at 0 while the width
// and height keep the whole growth. Nothing is clamped on the right or at
// the bottom.
BBoxResult paddedPoseBox(double minX, double minY, double maxX, double maxY);

// One frame's detections as pixel records.
struct FrameDetections {
  std::vector<FaceResult> faces;
  // Parallel to `faces`: true for a face below the report threshold, which
  // only a face detector asked for weak faces gives.
  std::vector<bool> weak;
  std::vector<PoseResult> poses;
  bool operator==(const FrameDetections&) const = default;
};

// The score from which a joint shows a head: a nose, and an eye or an ear.
inline constexpr float kHeadConfident = 0.5f;
// The same for a head that lies turned (kUprightHeadTurn): the pose
// network, trained on people standing up, scores the joints of people lying
// down or upside down lower (0.36-0.46 for the head and shoulders of people
// in dlib's photos turned a quarter turn).
inline constexpr float kTurnedHeadConfident = 0.3f;

// Where a body shows a head (a nose, and an eye or an ear, scoring
// `confident` or more) that no face covers: a square around the nose, 16
// times the spread of those joints and at least 3.2 times the shoulders'
// width.
std::optional<Box> headWithoutFace(const BodyObservation& body, const std::vector<FaceObservation>& faces,
                                   float confident = kHeadConfident);

// How far the head a body shows is turned from upright, in degrees clockwise
// as seen, -180 to 180 (90: the top of the head points right; 180: upside
// down): the way from the shoulders' midpoint to the nose. std::nullopt
// where the nose or either shoulder scores below `confident`, or the nose
// lies closer to the shoulders' midpoint than a quarter of their width (a
// body seen from above or below, whose neck shows no way).
std::optional<double> headTurn(const BodyObservation& body, float confident = kHeadConfident);

// A head turned further than this from upright gets a second closer look
// turned back upright (detection/internal/turned_look.h); up to it the
// networks find most faces as they lie (on dlib's labelled faces turned
// with their photos: 0.91 at 45 degrees, 0.63 at 60). From 45 degrees, the
// noisy poses of people 100 px tall in vtest.avi gave a face on the back of
// a head.
inline constexpr double kUprightHeadTurn = 60;

// Faces, then the bodies with the help of the faces reported (weak faces do
// not guide the pose detector), then a closer look for a face at each head
// a body shows and no face covers, turned back upright where the head lies
// turned (a face found there with the body's nose in it is added after the
// others); each list in the detectors' order. A face that needs a body
// (FaceObservation::needsBody) is left out, before the closer looks, where
// no body shows a head in it (its nose and an eye or an ear, kept). An Error
// when either detector fails: a failed run is never reported as an empty
// frame.
Expected<FrameDetections> detectFaceAndPose(FaceDetector& faceDetector, PoseDetector& poseDetector,
                                            const ImageView& image);

// The same on a frame that its video says to turn or stretch to show it
// (`showing`, detection/upright.h: a number of quarter turns clockwise
// converts to one): the detectors see the frame as it is shown, and the
// records are in the pixels of `image`, the frame as decoded.
Expected<FrameDetections> detectFaceAndPose(FaceDetector& faceDetector, PoseDetector& poseDetector,
                                            const ImageView& image, const Showing& showing);

// Faces only, without those that need a body; then the same on a frame to
// be turned or stretched for showing.
Expected<std::vector<FaceResult>> detectFaces(FaceDetector& faceDetector, const ImageView& image);
Expected<std::vector<FaceResult>> detectFaces(FaceDetector& faceDetector, const ImageView& image,
                                              const Showing& showing);

// The bodies of a frame to be turned or stretched for showing, in the pixels
// of `image`.
Expected<std::vector<BodyObservation>> detectBodies(PoseDetector& poseDetector, const ImageView& image,
                                                    const Showing& showing);

}  // namespace facepose
