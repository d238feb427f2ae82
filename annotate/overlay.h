// Drawing a frame's detections onto the frame.
#pragma once

#include <opencv2/core.hpp>

#include "results_file.h"

namespace annotate {

// Colours (BGRA), one meaning each.
inline const cv::Scalar kMatchedFace{80, 200, 0, 255};      // green: a face with a pose
inline const cv::Scalar kLoneFace{40, 40, 255, 255};        // red: a face without a pose
inline const cv::Scalar kMatchedPose{255, 190, 0, 255};     // blue: a pose with a face
inline const cv::Scalar kLonePose{255, 0, 255, 255};        // magenta: a pose without a face
inline const cv::Scalar kPairLine{0, 230, 255, 255};        // yellow: face centre to nose
inline const cv::Scalar kWholeFramePose{255, 190, 0, 255};  // regionscan: found on the whole frame
inline const cv::Scalar kRegionPose{0, 150, 255, 255};      // regionscan: found in the region
inline const cv::Scalar kRegion{255, 255, 255, 255};        // regionscan: the region

// The pairs of joints joined by a limb.
const std::vector<std::pair<facepose::Joint, facepose::Joint>>& limbs();

// Draws `marks` onto `bgra` (CV_8UC4) in place: face boxes with their
// confidence, each pose's skeleton (the joints present, limbs between them)
// and box, a line from each matched face's centre to its pose's nose
// labelled with the distance, and in the top-left corner the frame index and
// the counts. For regionscan results: the region, the whole-frame poses and
// the region poses in two colours.
void drawMarks(cv::Mat& bgra, const FrameMarks& marks, ResultsKind kind);

}  // namespace annotate
