/*
 * Matches bodies with faces and with each other by joint positions alone, and plans which areas
 * around faces are run again. The functions keep no state: addSecondPass and addPersonOfFace edit
 * the caller's list in place, the others return a result. Joints enter the geometry through
 * keptJoint, so one it withholds counts neither for nor against a match. Both sameness tests rest
 * on sharedJoints and differ in where their tolerance comes from. Indices passed in must be valid
 * for the face list they come with, as nothing here checks them.
 */
#include "pose_guidance.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "detection/pixel_records.h"

namespace facepose::guidance {

bool noseInside(const BodyObservation& body, const Box& face) {
  const std::optional<JointPoint> nose = keptJoint(body, Joint::Nose);
  return nose && face.contains(nose->x, nose->y);
}

Box cropAround(const Box& face) {
  constexpr double kWidths = 4.0;
  constexpr double kAbove = 0.75;
  constexpr double kBelowTop = 4.0;
  // A face at (100, 100), 40 wide and 40 high, has its centre at x = 120, so the view starts at
  // (40, 70) and is 160 x 190.
  const double centre = face.x + face.w / 2;
  return Box{centre - kWidths / 2 * face.w, face.y - kAbove * face.h, kWidths * face.w, (kAbove + kBelowTop) * face.h};
}

namespace {

// Of the joints kept in both bodies: how many, and how many of those lie
// within `tolerance` pixels of each other.
struct SharedJoints {
  int both = 0;
  int close = 0;
};

SharedJoints sharedJoints(const BodyObservation& a, const BodyObservation& b, double tolerance) {
  SharedJoints shared;
  for (int k = 0; k < kJointCount; ++k) {
    const std::optional<JointPoint> pa = keptJoint(a, static_cast<Joint>(k));
    const std::optional<JointPoint> pb = keptJoint(b, static_cast<Joint>(k));
    // A joint kept in one body only is skipped, so a half hidden person can still match a fully
    // visible one.
    if (!pa || !pb) continue;
    ++shared.both;
    if (std::hypot(pa->x - pb->x, pa->y - pb->y) <= tolerance) ++shared.close;
  }
  return shared;
}


}  // namespace

bool samePerson(const BodyObservation& a, const BodyObservation& b, double tolerance) {
  const SharedJoints shared = sharedJoints(a, b, tolerance);
  // A strict majority: with four shared joints two close ones are not enough, three are.
  return shared.both >= 3 && 2 * shared.close > shared.both;
}

Box keptExtent(const BodyObservation& body) {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool any = false;
  for (int k = 0; k < kJointCount; ++k) {
    const std::optional<JointPoint> p = keptJoint(body, static_cast<Joint>(k));
    if (!p) continue;
    // The first kept joint sets all four edges; taking the minimum with the initial zeros would
    // stretch the box to the image's origin.
    left = any ? std::min(left, p->x) : p->x;
    top = any ? std::min(top, p->y) : p->y;
    right = any ? std::max(right, p->x) : p->x;
    bottom = any ? std::max(bottom, p->y) : p->y;
    any = true;
  }
  return Box{left, top, right - left, bottom - top};
}

bool sameAcrossScales(const BodyObservation& a, const BodyObservation& b) {
  const Box ea = keptExtent(a), eb = keptExtent(b);
  // The tolerance grows with the people: extents of 50 x 200 and 60 x 180 give 20 pixels. Taking
  // the largest side of both makes the result independent of the argument order.
  const SharedJoints shared = sharedJoints(a, b, 0.1 * std::max({ea.w, ea.h, eb.w, eb.h}));
  // Without this, zero close of zero shared would pass the "all of them" test below.
  if (shared.both == 0) return false;
  return shared.both >= 3 ? 2 * shared.close > shared.both : shared.close == shared.both;
}

void addSecondPass(std::vector<ScoredBody>& first, const std::vector<ScoredBody>& second,
                   const std::vector<Box>& faces, bool replace, float standsAlone) {
  auto oneFace = [&](const BodyObservation& a, const BodyObservation& b) {
    return std::any_of(faces.begin(), faces.end(),
                       [&](const Box& face) { return noseInside(a, face) && noseInside(b, face); });
  };
  // A sure person is better than an unsure one, then the higher score.
  auto better = [](const ScoredBody& a, const ScoredBody& b) {
    // Equal people are not better than each other, so on a tie the first pass's person stays.
    return a.unsure != b.unsure ? b.unsure : a.score > b.score;
  };
  std::vector<size_t> order(second.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return second[a].score > second[b].score; });
  // Fixed before anything is appended: people added below are not compared with later ones of the
  // second pass, and `replaced` needs no entry for them.
  const size_t firstCount = first.size();
  std::vector<bool> replaced(firstCount, false);
  for (size_t i : order) {
    const ScoredBody& person = second[i];
    std::vector<size_t> same;
    // The comparison sees the current entry, so after a replacement later people are matched
    // against the newcomer.
    for (size_t f = 0; f < firstCount; ++f)
      if (sameAcrossScales(person.body, first[f].body) || oneFace(person.body, first[f].body)) same.push_back(f);
    if (same.empty()) {
      first.push_back(person);
      continue;
    }
    // One match that is sure and scores at least `standsAlone` makes this false; with several
    // matches the newcomer is then dropped.
    const bool allCandidates = std::all_of(same.begin(), same.end(), [&](size_t f) {
      return first[f].unsure || first[f].score < standsAlone;
    });
    if (same.size() == 1 || allCandidates) {
      // Several candidates are readings of one person, none a person on
      // its own: the surest of them stands for them.
      const size_t f = *std::min_element(same.begin(), same.end(),
                                         [&](size_t a, size_t b) { return better(first[a], first[b]); });
      // A slot already taken over drops the newcomer altogether; it is not appended either.
      if (replaced[f]) continue;
      const ScoredBody& old = first[f];
      // Without `replace`, a single sure match scoring 0.4 stays even against a sure newcomer
      // scoring 0.9.
      if ((replace || old.unsure || same.size() > 1) && better(person, old)) {
        first[f] = person;
        replaced[f] = true;
      }
    }
  }
}

std::vector<size_t> largestFirst(const std::vector<Box>& faces) {
  std::vector<size_t> order(faces.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return faces[a].area() > faces[b].area(); });
  return order;
}

bool covered(const std::vector<BodyObservation>& bodies, const Box& face) {
  return std::any_of(bodies.begin(), bodies.end(), [&](const BodyObservation& b) { return noseInside(b, face); });
}

// The confidences are read only after noseInside has found a kept nose in that candidate. On equal
// confidence the earlier candidate stays.
std::optional<size_t> personOfFace(const std::vector<BodyObservation>& candidates, const Box& face) {
  std::optional<size_t> best;
  for (size_t i = 0; i < candidates.size(); ++i)
    if (noseInside(candidates[i], face) &&
        (!best || candidates[i][Joint::Nose]->confidence > candidates[*best][Joint::Nose]->confidence))
      best = i;
  return best;
}

void addPersonOfFace(std::vector<BodyObservation>& bodies, const BodyObservation& person, const std::vector<Box>& faces,
                     size_t face) {
  auto poseOfAnotherFace = [&](const BodyObservation& b) {
    for (size_t f = 0; f < faces.size(); ++f)
      if (f != face && noseInside(b, faces[f])) return true;
    return false;
  };
  // The face's width serves as the tolerance, so for a face 40 pixels wide most shared joints must
  // lie within 40 pixels. `person` must not refer to an element of `bodies`, because erasing
  // shifts the elements before it is appended.
  bodies.erase(std::remove_if(bodies.begin(), bodies.end(),
                              [&](const BodyObservation& b) {
                                return samePerson(b, person, faces[face].w) && !poseOfAnotherFace(b);
                              }),
               bodies.end());
  bodies.push_back(person);
}

CropWave planCropWave(const std::vector<Box>& faces, const std::vector<size_t>& pending, size_t room, int width,
                      int height) {
  CropWave wave;
  for (size_t f : pending) {
    const Box view = cropAround(faces[f]);
    // Both directions are tested because views grow with their faces: a small face can lie in a
    // large one's view while the large face is outside the small one's.
    const bool crowded =
        std::any_of(wave.crops.begin(), wave.crops.end(),
                    [&](const CropWave::Crop& c) { return c.view.overlaps(faces[f]) || view.overlaps(faces[c.face]); });
    // With `room` of at least 1 the first pending face is never put off, so each wave shortens the
    // list. With `room` at 0 every face goes to `later`, and a caller looping until none is left
    // would not finish.
    if (crowded || wave.crops.size() >= room) {
      wave.later.push_back(f);
      continue;
    }
    // Whole pixels: the view's edges rounded outwards, cut by the image.
    const double left = std::max(0.0, std::floor(view.x));
    const double top = std::max(0.0, std::floor(view.y));
    const double right = std::min(static_cast<double>(width), std::floor(view.x) + std::ceil(view.w));
    const double bottom = std::min(static_cast<double>(height), std::floor(view.y) + std::ceil(view.h));
    // A face dropped here is in neither list and is not tried again. A view from x = -300, 160
    // wide, ends at -140, left of the image's edge at 0.
    if (!(right - left >= 1 && bottom - top >= 1)) continue;
    wave.crops.push_back(CropWave::Crop{f, view, Box{left, top, right - left, bottom - top}});
  }
  return wave;
}

}  // namespace facepose::guidance
