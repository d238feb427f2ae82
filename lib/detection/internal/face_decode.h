// BlazeFace (back-camera model) output decoding, independent of OpenCV:
// anchors for any input size, scores, boxes, weighted non-maximum
// suppression.
#pragma once

#include <vector>

#include "detection/detector.h"
#include "geometry.h"

namespace facepose::blazeface {

inline constexpr int kRegressorsPerAnchor = 16;
// Input sides must be multiples of this (the coarse grid's cell).
inline constexpr int kSizeStep = 32;

// A face box in frame pixels, with its score.
struct FaceBox {
  Box box;
  float score = 0;
  float required = 0;  // the score at which the detector reports it as a face
};

// Where the network's input came from: input pixel m maps to frame pixel
// (m - offset) / scale + origin on each axis.
struct InputPlacement {
  double scaleX = 1;
  double scaleY = 1;
  double offsetX = 0;
  double offsetY = 0;
  double originX = 0;
  double originY = 0;
};

// A box of centre (cx, cy) and size w x h in input pixels, in frame pixels.
inline Box frameBox(double cx, double cy, double w, double h, const InputPlacement& p) {
  return Box{(cx - w / 2 - p.offsetX) / p.scaleX + p.originX, (cy - h / 2 - p.offsetY) / p.scaleY + p.originY,
             w / p.scaleX, h / p.scaleY};
}

// An anchor centre in input pixels.
struct Anchor {
  float x = 0;
  float y = 0;
};

// The anchors of a width x height input, in the network's output order: a
// grid of 16-pixel cells with 2 anchors a cell, then a grid of 32-pixel
// cells with 6 a cell; cells row by row. (At 256x256: 512 + 384 = 896.)
std::vector<Anchor> anchorsFor(int width, int height);

// The number of anchors of the fine grid (the first output) at that size.
int fineAnchorCount(int width, int height);

// sigmoid(logit clipped to +-100).
float scoreFromLogit(float logit);

// The boxes of all anchors scoring at least `threshold`, in frame pixels.
// `logits` holds one value an anchor and `regressors` kRegressorsPerAnchor,
// both in the order of `anchors`. Regressors are input pixels: the box
// centre relative to the anchor centre, then its width and height.
std::vector<FaceBox> decode(const float* logits, const float* regressors, const std::vector<Anchor>& anchors,
                            float threshold, const InputPlacement& placement);

// Weighted non-maximum suppression: the best remaining box and every box
// overlapping it by more than `iouThreshold` are replaced by their
// score-weighted mean, keeping the best score (and what it requires).
// Result sorted by score.
std::vector<FaceBox> weightedNms(std::vector<FaceBox> boxes, float iouThreshold);

// Drops the boxes that score below what they require and below
// `weakThreshold` too (those between are kept, to be reported weak).
void dropUnreported(std::vector<FaceBox>& boxes, float weakThreshold);

// The score each box requires: `threshold`, and `largeThreshold` when more
// for a box `largeSide` input pixels tall or more (its height in the frame
// times `inputScale`), where a network's coarsest anchors take animals'
// heads for faces. Then dropUnreported at `weakThreshold`, before any
// suppression: a large box that is not reported cannot take the place of a
// smaller box around the same face.
void requireByHeight(std::vector<FaceBox>& boxes, float threshold, double inputScale, double largeSide,
                     float largeThreshold, float weakThreshold);

// The boxes as the detectors deliver them: weak where below what they require.
std::vector<FaceObservation> toObservations(const std::vector<FaceBox>& boxes);

// Plain non-maximum suppression: boxes taken best first (faces the detector
// reports before weak ones, then by score), each dropped when it overlaps a
// box kept by more than `iouThreshold`. Result in that order.
std::vector<FaceBox> hardNms(std::vector<FaceBox> boxes, float iouThreshold);

// One face, one box: drops every box whose centre lies inside a box that
// comes first (reported before weak, then by score), or that holds that
// box's centre (boxes of different sizes around one face overlap too little
// for the suppression above). Keeps the order of the boxes kept.
std::vector<FaceBox> dropNested(std::vector<FaceBox> boxes);

// The faces of one pass of a box network: each box requires `threshold`,
// or more where it already requires more (those below it are weak), is
// clipped to the width x height image (nothing is left of one wholly
// outside), then hardNms at `nmsIou` and dropNested.
std::vector<FaceObservation> clippedFaces(std::vector<FaceBox> boxes, float threshold, int width, int height,
                                          float nmsIou);

}  // namespace facepose::blazeface
