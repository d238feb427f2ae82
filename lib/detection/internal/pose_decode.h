// MoveNet MultiPose post-processing in C++, following the TensorFlow.js
// graph's own (cut off when the model was converted): centre peaks, top K,
// joints picked near each person's regressed joints, scores. Independent of
// OpenCV.
#pragma once

#include <array>
#include <vector>

#include "detection/detector.h"

namespace facepose::movenet {

// The six heads of one image, NCHW planes of rows x cols cells (one cell is
// four input pixels).
struct Heads {
  int rows = 0;
  int cols = 0;
  const float* center = nullptr;      // 1 plane, sigmoid applied
  const float* heatmap = nullptr;     // kJointCount planes, sigmoid applied
  const float* regress = nullptr;     // 2 planes a joint: dy, dx in cells from the centre cell
  const float* offset = nullptr;      // 2 planes a joint: dy, dx sub-cell refinement
  const float* boxScale = nullptr;    // 2 planes: height, width in cells
  const float* boxOffset = nullptr;   // 2 planes: dy, dx of the box centre
};

struct Joint {
  float row = 0;  // in cells, from the top-left of the map
  float col = 0;
  float score = 0;
};

struct Person {
  float score = 0;  // centre score times the mean of the confident joint scores
  int row = 0;      // the centre cell
  int col = 0;
  std::array<Joint, kJointCount> joints;
};

// Joint scores above this count towards the person score.
inline constexpr float kJointScoreFloor = 0.126953125f;

// Decodes the `topK` strongest centre candidates and returns those whose
// person score reaches `minScore`, in the order of their centre scores. As in
// the original graph, a joint's score is the largest weight any of the K
// candidates gives to the cell the joint was placed on. (A person score is at
// most its centre score, so candidates whose centre is below `minScore` are
// not decoded, though they still take part in that maximum.)
std::vector<Person> decode(const Heads& heads, int topK, float minScore);

}  // namespace facepose::movenet
