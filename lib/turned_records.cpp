/*
 * Each record passes its box through the same conversion to doubles and back, so a face, a box and
 * a pose's box with equal numbers turn alike.
 */
#include "turned_records.h"

#include <cmath>

#include "geometry.h"

namespace facepose {

namespace {

Box turned(int64_t x, int64_t y, int64_t w, int64_t h, int clockwiseTurns, int64_t frameWidth, int64_t frameHeight) {
  return turnedFromFrame(Box{double(x), double(y), double(w), double(h)}, clockwiseTurns, double(frameWidth),
                         double(frameHeight));
}

// Rounds to the nearest, halves away from zero (2.5 gives 3, -2.5 gives -3); the cast alone would
// cut 2.999 down to 2.
int64_t whole(double v) { return static_cast<int64_t>(std::llround(v)); }

}  // namespace

FaceResult turnedFace(const FaceResult& face, int clockwiseTurns, int64_t frameWidth, int64_t frameHeight) {
  const Box t = turned(face.x, face.y, face.w, face.h, clockwiseTurns, frameWidth, frameHeight);
  return FaceResult{whole(t.x), whole(t.y), whole(t.w), whole(t.h), face.confidence};
}

BBoxResult turnedBox(const BBoxResult& box, int clockwiseTurns, int64_t frameWidth, int64_t frameHeight) {
  const Box t = turned(box.x, box.y, box.w, box.h, clockwiseTurns, frameWidth, frameHeight);
  return BBoxResult{whole(t.x), whole(t.y), whole(t.w), whole(t.h)};
}

PoseResult turnedPose(const PoseResult& pose, int clockwiseTurns, int64_t frameWidth, int64_t frameHeight) {
  PoseResult out = pose;
  out.bbox = turnedBox(pose.bbox, clockwiseTurns, frameWidth, frameHeight);
  for (KeypointResult& k : out.keypoints) {
    // p is complete before k changes: a quarter turn swaps the axes, so the new y can depend on
    // the old x.
    const Point p = turnedFromFrame(Point{k.x, k.y}, clockwiseTurns, double(frameWidth), double(frameHeight));
    k.x = p.x;
    k.y = p.y;
  }
  return out;
}

}  // namespace facepose
