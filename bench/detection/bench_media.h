// Loading the detectors and the real media for the detection benchmarks.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/detector.h"
#include "detection/model_files.h"

namespace facepose::bench {

// The networks, loaded once per benchmark program, and one set of
// detectors over them; exits with the error when the models are missing.
const Models& sharedModels();
Detectors& sharedDetectors();

// A BGRA photo from the media folder; exits when it is missing.
cv::Mat loadPhoto(const std::string& name);

// Frames for timing: vtest.avi frames and a few photos, each resized to
// width x height, BGRA.
std::vector<cv::Mat> timingFrames(int width, int height);

inline ImageView viewOf(const cv::Mat& bgra) {
  return ImageView{bgra.ptr<uint8_t>(), bgra.cols, bgra.rows, static_cast<int64_t>(bgra.step[0])};
}

}  // namespace facepose::bench
