#include "turned_frames.h"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <utility>

#include "detection/pixel_records.h"
#include "detection/upright.h"
#include "merged_faces.h"
#include "pose_guidance.h"

namespace facepose {

Expected<std::vector<FaceObservation>> TurnedFaceDetector::detectFaces(const ImageView& image) {
  Expected<std::vector<FaceObservation>> faces = inner_->detectFaces(image);
  if (!faces) return faces.error();
  // The image's own faces stay as the inner detector gives them, in its
  // order (run pairs faces with poses in that order); each turned pass adds
  // its faces, surest first, that are none of those already there.
  for (int turns = 1; turns < 4; ++turns) {
    if (!turnImage(image, turns, turned_)) return Error{"out of memory turning the frame"};
    Expected<std::vector<FaceObservation>> found = inner_->detectFaces(turned_.view());
    if (!found) return found.error();
    std::stable_sort(found->begin(), found->end(),
                     [](const FaceObservation& a, const FaceObservation& b) { return a.confidence > b.confidence; });
    const size_t before = faces->size();
    for (FaceObservation& f : *found) {
      if (f.weak || !(f.confidence >= kTurnedFaceThreshold)) continue;
      f.box = frameFromTurned(f.box, turns, image.width, image.height);
      // Against the faces of the image and of earlier passes, not of this one:
      // the inner detector has merged its own.
      if (std::none_of(faces->begin(), faces->begin() + static_cast<std::ptrdiff_t>(before),
                       [&](const FaceObservation& k) { return sameFace(k.box, f.box); }))
        faces->push_back(f);
    }
  }
  return faces;
}

double sureness(const BodyObservation& body) {
  double sum = 0;
  for (int k = 0; k < kJointCount; ++k)
    if (const std::optional<JointPoint> p = keptJoint(body, static_cast<Joint>(k))) sum += p->confidence;
  return sum;
}

namespace {

// The box around the kept joints; none when no joint is kept.
std::optional<Box> keptBox(const BodyObservation& body) {
  const std::optional<PoseResult> pose = toPoseResult(body);
  if (!pose) return std::nullopt;
  double x0 = pose->keypoints.front().x, x1 = x0, y0 = pose->keypoints.front().y, y1 = y0;
  for (const KeypointResult& k : pose->keypoints) {
    x0 = std::min(x0, k.x), x1 = std::max(x1, k.x);
    y0 = std::min(y0, k.y), y1 = std::max(y1, k.y);
  }
  return Box{x0, y0, x1 - x0, y1 - y0};
}

// The overlap of two boxes over the smaller one's area; 0 when either is empty.
double overlapOfSmaller(const Box& a, const Box& b) {
  const double w = std::min(a.right(), b.right()) - std::max(a.x, b.x);
  const double h = std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y);
  const double smaller = std::min(a.area(), b.area());
  if (w <= 0 || h <= 0 || smaller <= 0) return 0;
  return w * h / smaller;
}

}  // namespace

bool sureTurned(const BodyObservation& body) {
  return std::any_of(body.joints.begin(), body.joints.end(),
                     [](const std::optional<JointPoint>& j) { return j && j->confidence >= kTurnedBodyJoint; });
}

std::vector<BodyObservation> mergeTurnedPasses(const std::vector<std::vector<BodyObservation>>& passes) {
  struct Candidate {
    size_t pass, index;
    double sure;
    std::optional<Box> box;
  };
  std::vector<Candidate> candidates;
  for (size_t p = 0; p < passes.size(); ++p)
    for (size_t i = 0; i < passes[p].size(); ++i)
      if (p == 0 || sureTurned(passes[p][i]))
        candidates.push_back(Candidate{p, i, sureness(passes[p][i]), keptBox(passes[p][i])});
  std::vector<size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return candidates[a].sure > candidates[b].sure; });
  std::vector<size_t> kept;
  for (size_t c : order) {
    const Candidate& x = candidates[c];
    const BodyObservation& body = passes[x.pass][x.index];
    const bool same = std::any_of(kept.begin(), kept.end(), [&](size_t k) {
      const Candidate& y = candidates[k];
      if (y.pass == x.pass) return false;
      if (guidance::sameAcrossScales(body, passes[y.pass][y.index])) return true;
      return x.box && y.box && overlapOfSmaller(*x.box, *y.box) >= 0.5;
    });
    if (!same) kept.push_back(c);
  }
  // Candidates were made pass by pass, so their indices keep that order.
  std::sort(kept.begin(), kept.end());
  std::vector<BodyObservation> out;
  out.reserve(kept.size());
  for (size_t k : kept) out.push_back(passes[candidates[k].pass][candidates[k].index]);
  return out;
}

Expected<std::vector<BodyObservation>> TurnedPoseDetector::detectBodies(const ImageView& image) {
  return search(image, nullptr);
}

Expected<std::vector<BodyObservation>> TurnedPoseDetector::detectBodiesWithFaces(
    const ImageView& image, const std::vector<FaceObservation>& faces) {
  return search(image, &faces);
}

Expected<std::vector<BodyObservation>> TurnedPoseDetector::search(const ImageView& image,
                                                                  const std::vector<FaceObservation>* faces) {
  Expected<std::vector<BodyObservation>> upright =
      faces ? inner_->detectBodiesWithFaces(image, *faces) : inner_->detectBodies(image);
  if (!upright) return upright.error();
  std::vector<FaceObservation> open;  // faces no upright body covers
  if (faces)
    for (const FaceObservation& f : *faces)
      if (!guidance::covered(*upright, f.box)) open.push_back(f);
  std::vector<std::vector<BodyObservation>> passes{std::move(*upright)};
  for (int turns = 1; turns < 4; ++turns) {
    if (!turnImage(image, turns, turned_)) return Error{"out of memory turning the frame"};
    std::vector<FaceObservation> turnedFaces = open;
    for (FaceObservation& f : turnedFaces) f.box = turnedFromFrame(f.box, turns, image.width, image.height);
    Expected<std::vector<BodyObservation>> found =
        faces ? inner_->detectBodiesWithFaces(turned_.view(), turnedFaces) : inner_->detectBodies(turned_.view());
    if (!found) return found.error();
    for (BodyObservation& body : *found)
      for (std::optional<JointPoint>& joint : body.joints)
        if (joint) {
          const Point p = frameFromTurned(Point{joint->x, joint->y}, turns, image.width, image.height);
          joint->x = p.x;
          joint->y = p.y;
        }
    passes.push_back(std::move(*found));
  }
  return mergeTurnedPasses(passes);
}

}  // namespace facepose
