// Drawing a frame's detections onto the frame.
//
// run's results: each face-pose pair in a colour of its own (the face box,
// the pose's skeleton and box, and the line from the face's centre to the
// nose with its length); a face without a pose in red, marked "no pose"; a
// pose without a face in grey, marked "no face". track's people: each
// person's pose and face in the person's colour, and their id. regionscan's: the region
// (white), the whole-frame poses (blue) and the region poses (orange). Labels
// never overlap: where space is short the less important one is left out.
// A legend in the bottom-left corner, the frame index and counts in the
// top-left one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "geometry.h"
#include "results_file.h"

namespace annotate {

// Colours (BGRA) of what has one meaning in every frame.
inline const cv::Scalar kLoneFace{40, 40, 255, 255};         // red: a face without a pose
inline const cv::Scalar kLonePose{170, 170, 170, 255};       // grey: a pose without a face
inline const cv::Scalar kWholeFramePose{255, 190, 0, 255};   // regionscan: found on the whole frame
inline const cv::Scalar kRegionPose{0, 150, 255, 255};       // regionscan: found in the region
inline const cv::Scalar kRegion{255, 255, 255, 255};         // regionscan: the region

// The colour of the frame's pair number `i`: distinct from each other for the
// first ten, and from the colours above.
cv::Scalar pairColour(size_t i);

// The colour of person number `person` (track's ids, from 1), the same in
// every frame.
cv::Scalar personColour(int64_t person);

// The pairs of joints joined by a limb.
const std::vector<std::pair<facepose::Joint, facepose::Joint>>& limbs();

// A label that wants a place: the spots it may take, best first, and how
// much it matters (higher first).
struct LabelRequest {
  std::vector<facepose::Box> spots;
  int priority = 0;
};

// For each request, the spot it gets, or std::nullopt when every one of its
// spots overlaps a label of higher (or equal and earlier) priority, one of
// the `taken` areas, or leaves the width x height frame.
std::vector<std::optional<size_t>> placeLabels(const std::vector<LabelRequest>& requests,
                                               const std::vector<facepose::Box>& taken, double width, double height);

// The marks of a frame of frameWidth x frameHeight pixels as they lie in
// the frame turned clockwise by `clockwiseTurns` quarter turns (as its video
// says to show it). Whole pixels stay whole.
FrameMarks turnedMarks(const FrameMarks& marks, int clockwiseTurns, int64_t frameWidth, int64_t frameHeight);

// Draws `marks` onto `bgra` (CV_8UC4) in place.
void drawMarks(cv::Mat& bgra, const FrameMarks& marks, ResultsKind kind);

}  // namespace annotate
