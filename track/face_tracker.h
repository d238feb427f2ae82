// Following faces from frame to frame, as trackers of the field do (SORT,
// with ByteTrack's second pass):
//
// - every trace carries a constant-velocity Kalman filter over its box
//   (centre, width, height and their rates), which predicts where the face
//   is in the next frame;
// - the frame's faces are assigned one to one to the traces by the Hungarian
//   method on the overlap (IoU) of each face with each trace's predicted box:
//   first the faces the detector reports, against every trace; then the weak
//   faces (scoring below the report threshold), against the traces seen in
//   the frame before that are still unmatched, with a stricter overlap;
// - birth: a reported face that continues no trace starts a new one, with a
//   new id; a weak face never starts a trace, and one that continues none is
//   dropped;
// - end: a trace without a face for more than maxMissed frames ends. Until
//   then it keeps predicting, so a person hidden for a few frames keeps the
//   id when they come back near where they were heading. A trace seen once
//   is tentative (after the tentative tracks of DeepSORT and ByteTrack,
//   which end at their first miss) and ends after more than maxMissedOnce
//   frames without a face; seen twice, it waits maxMissed frames. Without
//   a velocity it waits where it was seen, and would take the face of
//   whoever passes there next.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "geometry.h"

namespace track {

using facepose::Box;

struct FaceDetection {
  Box box;
  bool weak = false;  // scored below the detector's report threshold
};

struct TrackerOptions {
  double matchIou = 0.3;      // least overlap for a reported face to continue a trace
  double weakMatchIou = 0.5;  // the same for a weak face
  int maxMissed = 30;         // frames without a face after which a trace ends
  int maxMissedOnce = 2;      // the same for a trace seen once (tentative)
};

class FaceTracker {
 public:
  explicit FaceTracker(const TrackerOptions& options = {});
  ~FaceTracker();
  FaceTracker(const FaceTracker&) = delete;
  FaceTracker& operator=(const FaceTracker&) = delete;

  // Takes the faces of the next frame (frames in order, each once) and
  // returns each face's trace id, or std::nullopt for a weak face that
  // continued no trace. Ids start at 1 and are never reused.
  std::vector<std::optional<int64_t>> update(const std::vector<FaceDetection>& faces);

  // Traces started so far.
  int64_t tracesStarted() const { return nextId_ - 1; }

 private:
  struct Trace;
  TrackerOptions options_;
  std::vector<std::unique_ptr<Trace>> traces_;
  int64_t nextId_ = 1;
};

}  // namespace track
