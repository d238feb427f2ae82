#include "pose_guidance.h"

#include <cmath>
#include <cstddef>

#include "detection/pixel_records.h"

namespace facepose::guidance {

PixelBox facePixels(const FaceObservation& face, double width, double height) {
  const double w = std::fabs(face.width) * width;
  const double h = std::fabs(face.height) * height;
  return PixelBox{face.x * width, (1.0 - face.y) * height - h, w, h};
}

std::optional<PixelBox> keptJoint(const BodyObservation& body, Joint joint, double width, double height) {
  const std::optional<JointPoint>& p = body.joints[static_cast<size_t>(joint)];
  if (!p || !(p->confidence > kJointConfidenceThreshold)) return std::nullopt;
  return PixelBox{p->x * width, (1.0 - p->y) * height, 0, 0};
}

bool noseInside(const BodyObservation& body, const PixelBox& face, double width, double height) {
  const std::optional<PixelBox> nose = keptJoint(body, Joint::Nose, width, height);
  return nose && face.contains(nose->left, nose->top);
}

PixelBox cropAround(const PixelBox& face) {
  constexpr double kWidths = 4.0;
  constexpr double kAbove = 0.75;
  constexpr double kBelowTop = 4.0;
  const double centre = face.left + face.width / 2;
  return PixelBox{centre - kWidths / 2 * face.width, face.top - kAbove * face.height, kWidths * face.width,
                  (kAbove + kBelowTop) * face.height};
}

bool samePerson(const BodyObservation& a, const BodyObservation& b, double width, double height, double tolerance) {
  int both = 0;
  int close = 0;
  for (int k = 0; k < kJointCount; ++k) {
    const std::optional<PixelBox> pa = keptJoint(a, static_cast<Joint>(k), width, height);
    const std::optional<PixelBox> pb = keptJoint(b, static_cast<Joint>(k), width, height);
    if (!pa || !pb) continue;
    ++both;
    if (std::hypot(pa->left - pb->left, pa->top - pb->top) <= tolerance) ++close;
  }
  return both >= 3 && 2 * close > both;
}

}  // namespace facepose::guidance
