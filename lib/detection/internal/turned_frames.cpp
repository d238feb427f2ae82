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
  // takes the place of one ranked below a reported face (mergeRank: weak,
  // or needing a body).
  for (int turns = 1; turns < 4; ++turns) {
    if (!turnImage(image, turns, turned_)) return Error{"out of memory turning the frame"};
    Expected<std::vector<FaceObservation>> found = inner_->detectFaces(turned_.view());
    if (!found) return found.error();
    std::stable_sort(found->begin(), found->end(),
                     [](const FaceObservation& a, const FaceObservation& b) { return a.confidence > b.confidence; });
    putBackIntoFrame(*found, turns, image.width, image.height);
    // Against the faces of the image and of earlier passes, not of this one:
    // the inner detector has merged its own.
    const size_t before = faces->size();
    for (FaceObservation& f : *found) {
      if (f.weak || !(f.confidence >= kTurnedFaceThreshold)) continue;
      f.quarterTurns = turns;
      bool kept = false;
      std::optional<size_t> lower;
      for (size_t k = 0; k < before; ++k)
        if (sameFace((*faces)[k].box, f.box)) {
          if (mergeRank((*faces)[k]) > 0) {
            if (!lower) lower = k;
          } else {
            kept = true;
          }
        }
      if (kept) continue;
      if (lower)
        (*faces)[*lower] = f;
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

// The overlap of two boxes over the smaller one's area; 0 when either is empty.
double overlapOfSmaller(const Box& a, const Box& b) {
  const double smaller = std::min(a.area(), b.area());
  return smaller > 0 ? intersectionArea(a, b) / smaller : 0;
}

}  // namespace

bool sureTurned(const BodyObservation& body) {
  return std::any_of(body.joints.begin(), body.joints.end(),
                     [](const std::optional<JointPoint>& j) { return j && j->confidence >= kTurnedBodyJoint; });
}

std::vector<BodyObservation> mergeTurnedPasses(const std::vector<std::vector<BodyObservation>>& passes) {
  if (passes.empty()) return {};
  // A body with what the merge asks of it, worked out once.
  struct Read {
    size_t pass;
    const BodyObservation* body;
    double sure;
    Box extent;  // empty when no joint is kept
  };
  auto read = [](size_t pass, const BodyObservation& body) {
    return Read{pass, &body, sureness(body), guidance::keptExtent(body)};
  };
  auto samePerson = [](const Read& a, const Read& b) {
    return guidance::sameAcrossScales(*a.body, *b.body) || overlapOfSmaller(a.extent, b.extent) >= 0.5;
  };
  std::vector<Read> own;
  for (const BodyObservation& body : passes.front()) own.push_back(read(0, body));
  std::vector<BodyObservation> out = passes.front();
  std::vector<bool> replaced(own.size(), false);
  // The bodies of the turned passes that count, surest first.
  std::vector<Read> turned;
  for (size_t p = 1; p < passes.size(); ++p)
    for (const BodyObservation& body : passes[p])
      if (sureTurned(body)) turned.push_back(read(p, body));
  std::stable_sort(turned.begin(), turned.end(), [](const Read& a, const Read& b) { return a.sure > b.sure; });
  std::vector<Read> taken;  // turned bodies in the output
  for (const Read& t : turned) {
    // A surer reading of this person by another turned pass is there.
    if (std::any_of(taken.begin(), taken.end(), [&](const Read& k) { return k.pass != t.pass && samePerson(t, k); }))
      continue;
    std::vector<size_t> same;
    for (size_t i = 0; i < own.size(); ++i)
      if (samePerson(t, own[i])) same.push_back(i);
    if (same.empty()) {
      out.push_back(*t.body);
    } else if (same.size() == 1 && !replaced[same.front()] && t.sure > own[same.front()].sure) {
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
    putBackIntoFrame(*found, turns, image.width, image.height);
    passes.push_back(std::move(*found));
  }
  return mergeTurnedPasses(passes);
}

}  // namespace facepose
