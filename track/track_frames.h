// track's frame loop: faces and poses on every frame with an image, and each
// body's appearance (on the shared driver's workers); faces followed from
// frame to frame and bodies gathered into tracklets in frame order; a
// progress line every 50 frames. Once the clip is over, the tracklets are
// linked into persons (person_tracker.h) and the face traces carried over
// the bodies that show them (track_output.h).
#pragma once

#include <map>
#include <vector>

#include "detection/detectors.h"
#include "detection/upright.h"
#include "face_tracker.h"
#include "frame_driver.h"
#include "frame_source.h"
#include "person_tracker.h"
#include "status.h"
#include "track_output.h"

namespace track {

struct TrackedVideo {
  std::vector<TrackedFrame> frames;
  int64_t samples = 0;  // samples counted, the frame count of the files
  int64_t traces = 0;   // face traces, once carried over the bodies (carryFaceTracesOverBodies)
  std::vector<TrackletSummary> tracklets;
  std::map<int64_t, int64_t> personOf;  // body tracklet -> person, linkTracklets(tracklets)
};

struct TrackingOptions {
  TrackerOptions faces;
  PersonTrackerOptions bodies;
  LinkOptions links;
};

// Walks `source` up to `sampleLimit` samples with one worker thread for each
// element of `workers`. Their face detectors should report weak faces too:
// those may keep a trace alive. The detectors see every frame as `showing`
// says the video shows it (turned, its pixels stretched); everything
// recorded is in the pixels of the frames as decoded. An Error
// names the frame whose detection failed.
facepose::Expected<TrackedVideo> trackFrames(facepose::FrameSource& source, int64_t sampleLimit,
                                             std::vector<facepose::Detectors>& workers, const facepose::Showing& showing,
                                             const TrackingOptions& options, const facepose::Progress& progress = {});

}  // namespace track
