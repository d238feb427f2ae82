// BlazeFace (back-camera, 256x256) output decoding, independent of OpenCV:
// anchors, scores, boxes, weighted non-maximum suppression, and the layout of
// the tiles a large frame is cut into.
#pragma once

#include <vector>

namespace facepose::blazeface {

inline constexpr int kInputSize = 256;
inline constexpr int kAnchorCount = 896;
inline constexpr int kFineAnchors = 512;    // 16x16 grid, 2 per cell
inline constexpr int kCoarseAnchors = 384;  // 8x8 grid, 6 per cell
inline constexpr int kRegressorsPerAnchor = 16;

// A face box in frame pixels (top-left origin), with its score.
struct FaceBox {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  float score = 0;
  double width() const { return right - left; }
  double height() const { return bottom - top; }
};

// Intersection over union; 0 when either box is empty.
double iou(const FaceBox& a, const FaceBox& b);

// Where the network's 256x256 input came from: model pixel m maps to frame
// pixel (m - offset) / scale + origin on each axis.
struct InputPlacement {
  double scaleX = 1;
  double scaleY = 1;
  double offsetX = 0;
  double offsetY = 0;
  double originX = 0;
  double originY = 0;
};

// Anchor centres in model-input fractions, in the network's output order.
struct Anchor {
  float x = 0;
  float y = 0;
};
const std::vector<Anchor>& anchors();

// sigmoid(logit clipped to +-100).
float scoreFromLogit(float logit);

// The boxes of all anchors scoring at least `threshold`, in frame pixels.
// `logits` holds kAnchorCount values and `regressors` kAnchorCount rows of
// kRegressorsPerAnchor, both in anchor order (fine grid first).
std::vector<FaceBox> decode(const float* logits, const float* regressors, float threshold,
                            const InputPlacement& placement);

// Weighted non-maximum suppression: the best remaining box and every box
// overlapping it by more than `iouThreshold` are replaced by their
// score-weighted mean, keeping the best score. Result sorted by score.
std::vector<FaceBox> weightedNms(std::vector<FaceBox> boxes, float iouThreshold);

// A rectangle of the frame, in pixels.
struct Region {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Square tiles of side `side` (at most the frame's short side) covering the
// frame, neighbours sharing at least `minOverlap` of a side, spread evenly.
// Empty when one tile would already hold the whole frame.
std::vector<Region> squareTiles(int width, int height, int side, double minOverlap);

// The tiles a frame is searched in besides the whole-frame pass: squares of
// the short side, at most `maxSide`; none unless the frame's long side is at
// least `minGain` tile sides (the tiles would hardly enlarge the faces).
// When more than `maxTiles` would be needed, the side grows until they do;
// a strip so long that even squares of its short side are too many gets none.
std::vector<Region> faceTiles(int width, int height, int maxSide, double minGain, double minOverlap, int maxTiles);

// True when the box reaches within `margin` pixels of an edge of the tile
// that lies inside the frame: such a face is probably cut by the tile, and the
// neighbouring tile or the whole-frame pass sees it whole.
bool touchesInnerEdge(const FaceBox& box, const Region& tile, int frameWidth, int frameHeight, double margin);

}  // namespace facepose::blazeface
