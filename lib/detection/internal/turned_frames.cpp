#include "turned_frames.h"

#include <algorithm>
#include <cstddef>
#include <optional>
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
  // its faces, surest first, that are none of those already there, and
  // takes the place of a weak one (as mergeFaces puts reported faces first).
  for (int turns = 1; turns < 4; ++turns) {
    if (!turnImage(image, turns, turned_)) return Error{"out of memory turning the frame"};
    Expected<std::vector<FaceObservation>> found = inner_->detectFaces(turned_.view());
    if (!found) return found.error();
    std::stable_sort(found->begin(), found->end(),
                     [](const FaceObservation& a, const FaceObservation& b) { return a.confidence > b.confidence; });
    // Against the faces of the image and of earlier passes, not of this one:
    // the inner detector has merged its own.
    const size_t before = faces->size();
    for (FaceObservation& f : *found) {
      if (f.weak || !(f.confidence >= kTurnedFaceThreshold)) continue;
      f.box = frameFromTurned(f.box, turns, image.width, image.height);
      f.quarterTurns = turns;
      bool reported = false;
      std::optional<size_t> weak;
      for (size_t k = 0; k < before; ++k)
        if (sameFace((*faces)[k].box, f.box)) {
          if ((*faces)[k].weak) {
            if (!weak) weak = k;
          } else {
            reported = true;
          }
        }
      if (reported) continue;
      if (weak)
        (*faces)[*weak] = f;
      else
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
  if (passes.empty()) return {};
  auto samePerson = [](const BodyObservation& a, const BodyObservation& b) {
    if (guidance::sameAcrossScales(a, b)) return true;
    const std::optional<Box> boxA = keptBox(a), boxB = keptBox(b);
    return boxA && boxB && overlapOfSmaller(*boxA, *boxB) >= 0.5;
  };
  const std::vector<BodyObservation>& own = passes.front();
  std::vector<BodyObservation> out = own;
  std::vector<bool> replaced(own.size(), false);
  // The bodies of the turned passes that count, surest first.
  struct Turned {
    size_t pass;
    const BodyObservation* body;
    double sure;
  };
  std::vector<Turned> turned;
  for (size_t p = 1; p < passes.size(); ++p)
    for (const BodyObservation& body : passes[p])
      if (sureTurned(body)) turned.push_back(Turned{p, &body, sureness(body)});
  std::stable_sort(turned.begin(), turned.end(), [](const Turned& a, const Turned& b) { return a.sure > b.sure; });
  std::vector<Turned> taken;  // turned bodies in the output
  for (const Turned& t : turned) {
    // A surer reading of this person by another turned pass is there.
    if (std::any_of(taken.begin(), taken.end(),
                    [&](const Turned& k) { return k.pass != t.pass && samePerson(*t.body, *k.body); }))
      continue;
    std::vector<size_t> same;
    for (size_t i = 0; i < own.size(); ++i)
      if (samePerson(*t.body, own[i])) same.push_back(i);
    if (same.empty()) {
      out.push_back(*t.body);
    } else if (same.size() == 1 && !replaced[same.front()] && t.sure > sureness(own[same.front()])) {
      out[same.front()] = *t.body;
      replaced[same.front()] = true;
    } else {
      // The same as several of the image's people may be two people read as
      // one; or the image's reading is the surer.
      continue;
    }
    taken.push_back(t);
  }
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
  std::vector<std::vector<BodyObservation>> passes{std::move(*upright)};
  for (int turns = 1; turns < 4; ++turns) {
    if (!turnImage(image, turns, turned_)) return Error{"out of memory turning the frame"};
    // The faces found in this turn that no body of the image covers, turned
    // with the image: upright there, as the pose detector expects them.
    std::vector<FaceObservation> turnedFaces;
    if (faces)
      for (const FaceObservation& f : *faces)
        if (f.quarterTurns == turns && !guidance::covered(passes.front(), f.box)) {
          turnedFaces.push_back(f);
          turnedFaces.back().box = turnedFromFrame(f.box, turns, image.width, image.height);
        }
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
