#include "pose_guidance.h"

#include <algorithm>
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

std::vector<size_t> largestFirst(const std::vector<PixelBox>& faces) {
  std::vector<size_t> order(faces.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return faces[a].width * faces[a].height > faces[b].width * faces[b].height;
  });
  return order;
}

bool covered(const std::vector<BodyObservation>& bodies, const PixelBox& face, double width, double height) {
  return std::any_of(bodies.begin(), bodies.end(),
                     [&](const BodyObservation& b) { return noseInside(b, face, width, height); });
}

std::optional<size_t> personOfFace(const std::vector<BodyObservation>& candidates, const PixelBox& face, double width,
                                   double height) {
  std::optional<size_t> best;
  for (size_t i = 0; i < candidates.size(); ++i)
    if (noseInside(candidates[i], face, width, height) &&
        (!best || candidates[i].joints[0]->confidence > candidates[*best].joints[0]->confidence))
      best = i;
  return best;
}

void addPersonOfFace(std::vector<BodyObservation>& bodies, const BodyObservation& person,
                     const std::vector<PixelBox>& faces, size_t face, double width, double height) {
  auto poseOfAnotherFace = [&](const BodyObservation& b) {
    for (size_t f = 0; f < faces.size(); ++f)
      if (f != face && noseInside(b, faces[f], width, height)) return true;
    return false;
  };
  bodies.erase(std::remove_if(bodies.begin(), bodies.end(),
                              [&](const BodyObservation& b) {
                                return samePerson(b, person, width, height, faces[face].width) && !poseOfAnotherFace(b);
                              }),
               bodies.end());
  bodies.push_back(person);
}

}  // namespace facepose::guidance
