// Face rectangles with RetinaFace, MobileNet 0.25 (trained on WIDER FACE:
// faces in crowds, in profile, tilted, lying), run on whole images of any
// size (models/retinaface_any_size.py).
//
// The network's anchors are 16 to 512 input pixels on grids of 8, 16 and 32
// pixels. An image is run once with its long side at kLongSide px, enlarged
// at most twice: beside the full-range network and FaceBoxes, which look at
// a frame at its own size for the small faces of crowds, it adds the faces
// they miss at medium sizes, turned or lying.
#pragma once

#include <memory>
#include <vector>

#include "detection/detector.h"
#include "detection/inference.h"
#include "face_decode.h"

namespace cv {
class Mat;
}

namespace facepose {

namespace retinaface {

// Input sides must be multiples of this (the coarsest grid's cell).
inline constexpr int kSizeStep = 32;
// The long side of the whole-image pass, in input pixels.
inline constexpr int kLongSide = 640;
// A region (a closer look at a head) is scaled so that its long side is
// this many input pixels.
inline constexpr int kRegionSide = 256;

// One output level: a grid of `stride`-pixel cells with two anchors a cell,
// of sides 16 * scales[0] and 16 * scales[1] input pixels, centred 8 pixels
// from the cell's top-left corner (as the network was trained).
struct Level {
  int stride = 0;
  float scales[2] = {0, 0};
};
// The network's outputs in order: strides 32, 16 and 8.
inline constexpr Level kLevels[] = {{32, {32, 16}}, {16, {8, 4}}, {8, {2, 1}}};

// The boxes of one level of a `cols` x `rows` grid whose face probability is
// at least `threshold`, in image pixels. `scores` holds 4 planes of
// rows x cols values (the two anchors' background probabilities, then their
// face probabilities), `boxes` 8 planes (for each anchor dx, dy, dw, dh:
// centre = anchor centre + d * anchor side, side = exp(d) * anchor side).
std::vector<blazeface::FaceBox> decode(const float* scores, const float* boxes, int cols, int rows, const Level& level,
                                       float threshold, const blazeface::InputPlacement& placement);

// The scale at which an image with this long side is run.
double scaleFor(int longSide);

}  // namespace retinaface

struct RetinaFaceOptions {
  float threshold = 0.6f;
  // Whole-image faces scoring below this are reported only where a body
  // shows a head in them (FaceObservation::needsBody). From 0.6 the network
  // finds faces the others miss (an acrobat lying on the floor, 0.70) and
  // takes textures for faces too: a tattooed arm in the 720p group clip
  // (0.62-0.88, in 48 of 250 frames), a dog's head (0.89) and a dark patch
  // of a bar (0.75) in dlib's photos.
  float confirmedFrom = 0.9f;
  // In a region: a closer look at a head the body shows, where the back of
  // a head can pass for a face.
  float regionThreshold = 0.8f;
  // Faces at least this many input pixels tall, the work of the coarsest
  // anchors (256 and 512 px), are reported from `largeThreshold` up: there
  // it takes a dog's head filling a 1080p phone clip for a face at
  // 0.61-0.77 (12 of 41 frames), and the other networks find the faces of
  // people this large.
  double largeSide = 256;
  float largeThreshold = 0.9f;
  float nmsIou = 0.3f;
  // Also report faces scoring from this up to the threshold, marked weak.
  // Off above 1.
  float weakThreshold = 2.0f;
};

// The network's input and outputs, checked when the model is opened.
const inference::ModelSignature& retinaFaceSignature();

class RetinaFaceDetector final : public FaceDetector {
 public:
  explicit RetinaFaceDetector(std::shared_ptr<const inference::Session> session,
                              const RetinaFaceOptions& options = {});
  ~RetinaFaceDetector() override;
  RetinaFaceDetector(const RetinaFaceDetector&) = delete;
  RetinaFaceDetector& operator=(const RetinaFaceDetector&) = delete;

  Expected<std::vector<FaceObservation>> detectFaces(const ImageView& image) override;
  // The faces in `region` of `image`, run at kRegionSide with
  // regionThreshold.
  Expected<std::vector<FaceObservation>> detectFacesInRegion(const ImageView& image, const Box& region) override;

 private:
  struct Scratch;
  // One run of the network over `bgra` scaled by `scale`; boxes in `bgra`'s
  // pixels, those below `threshold` weak, those below `confirmedFrom`
  // needing a body.
  Expected<std::vector<FaceObservation>> pass(const cv::Mat& bgra, double scale, float threshold,
                                              float confirmedFrom);
  std::shared_ptr<const inference::Session> session_;
  std::unique_ptr<Scratch> scratch_;
  RetinaFaceOptions options_;
};

}  // namespace facepose
