// Following people, body and face together, through a clip.
//
// Two steps:
//
// - PersonTracker, online, frame by frame: each body (a pose's box) of the
//   frame continues a tracklet or starts one. A tracklet predicts its box
//   with a constant velocity that it takes from its first two sightings and
//   then smooths. Bodies and tracklets are paired one to one by the
//   Hungarian method on a score that takes the larger of two motion
//   measures, the overlap (IoU) with the predicted box, and the nearness of
//   the centres within a gate that grows with the box's size and with the
//   frames since the tracklet was last seen (IoU alone cannot hold a person
//   who moves more than half their width a frame); weighed by how alike the
//   two look; raised when the body shows the face trace the tracklet last
//   showed, and ruled out when it shows another and both traces have
//   lasted (a new trace says little: fast faces start one after another).
//   Every body belongs to a tracklet.
//
// - linkTracklets, over the whole clip: tracklets that show the same face
//   trace and are seen in the same frame rarely or never are one person (two
//   tracklets that took turns on one body, or one broken in two); then each tracklet, in the
//   order they start, may continue a person who was last seen before it
//   began, when the two look alike (returnLikeness() of appearance.h)
//   clearly more than any other candidate. A link is made
//   only when it is clear: a missed link costs a second id, a wrong one
//   mixes two people.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "geometry.h"

namespace track {

using facepose::Box;

// One body of a frame as the tracker sees it.
struct BodySighting {
  Box body;                          // the pose's box
  std::optional<int64_t> faceTrace;  // the face joined to it by the nose rule, if any
  std::vector<float> appearance;     // appearance.h's signature; empty when not measured
};

struct PersonTrackerOptions {
  double matchIou = 0.2;        // least overlap with the predicted box that continues a tracklet
  double gatePerFrame = 0.6;    // how far a centre may be from the prediction: box sizes a frame elapsed ...
  double maxGate = 2.0;         // ... and at most, in box sizes
  double faceTraceBonus = 0.5;  // added when the body shows the tracklet's last face trace
  double otherFaceTraceFactor = 0.0;  // the score's factor when it shows another ...
  int64_t lastingTraceFrames = 5;     // ... and both traces have been seen for this many frames or more
  // Bodies that look less alike than this do not continue a tracklet unless
  // they show its face trace (where two people cross, the one in front must
  // not take over the tracklet of the one hidden behind) ...
  double leastLikeness = 0.5;
  int shortGapFrames = 3;       // ... and after more frames unseen than this,
  double leastLikenessAfterGap = 0.6;  // less alike than this
  // A body that continues a tracklet but looks less alike than this leaves
  // the tracklet's look as it was: a doubtful sighting does not teach it.
  double leastLikenessToLearn = 0.6;
  double unknownLikeness = 0.8;  // taken when either look is not known
  int maxMissed = 15;           // frames without a body after which a tracklet ends
};

class PersonTracker {
 public:
  explicit PersonTracker(const PersonTrackerOptions& options = {});
  ~PersonTracker();
  PersonTracker(const PersonTracker&) = delete;
  PersonTracker& operator=(const PersonTracker&) = delete;

  // Takes the bodies of the next frame; `frame` is its index, increasing
  // from call to call (gaps are frames without an image). Returns each
  // body's tracklet id; ids start at 1 and are never reused.
  std::vector<int64_t> update(int64_t frame, const std::vector<BodySighting>& bodies);

  int64_t trackletsStarted() const { return nextId_ - 1; }

 private:
  struct Tracklet;
  bool lasted(int64_t faceTrace, int64_t frame) const;
  PersonTrackerOptions options_;
  std::vector<Tracklet> tracklets_;
  std::map<int64_t, int64_t> traceFirstSeen_;  // face trace -> first frame on a body
  int64_t nextId_ = 1;
};

// What linkTracklets needs to know of a tracklet.
struct TrackletSummary {
  int64_t id = 0;
  int64_t firstFrame = 0;
  int64_t lastFrame = 0;
  int64_t sightings = 0;
  std::vector<int64_t> frames;     // the frames it was seen in, ascending
  std::vector<float> appearance;   // mean signature of its sightings; empty when none was measured
  std::vector<int64_t> faceTraces; // the face traces it showed, ascending
};

struct LinkOptions {
  double leastLikeness = 0.85;  // a return is linked at this returnLikeness() or more ...
  double leastMargin = 0.08;    // ... and this much above the next candidate
  int64_t leastSightings = 3;   // tracklets seen less often are not linked by appearance
  int64_t maxGapFrames = 0;     // returns after longer than this are not linked (0: no limit)
  // Tracklets with a face trace in common are linked when they share at
  // most this share of the shorter one's frames (a body found twice).
  double sharedFramesAllowed = 0.05;
};

// The person of each tracklet id, numbered from 1 in the order the persons
// first appear.
std::map<int64_t, int64_t> linkTracklets(std::vector<TrackletSummary> tracklets, const LinkOptions& options = {});

// Accumulates a TrackletSummary per tracklet from the sightings handed to
// the tracker.
class TrackletLog {
 public:
  void add(int64_t frame, int64_t tracklet, const BodySighting& body);
  std::vector<TrackletSummary> summaries() const;

 private:
  struct Entry {
    TrackletSummary summary;
    std::vector<double> sum;
    int64_t measured = 0;
  };
  std::map<int64_t, Entry> entries_;
};

}  // namespace track
