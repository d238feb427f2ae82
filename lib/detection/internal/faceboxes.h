// Face rectangles with FaceBoxes (trained on WIDER FACE: faces in crowds,
// in profile, tilted, partly covered), run on whole images of any size
// (models/tfjs_facedet_to_onnx.py).
//
// The network's smallest anchors are 32 input pixels; it finds faces from
// about 20 px. Images are run at their own size, enlarged up to twice when
// their long side is under 640 px so that small images' faces reach the
// anchors, never shrunk.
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

namespace faceboxes {

// Input sides must be multiples of this (the coarsest grid's cell).
inline constexpr int kSizeStep = 128;

// A region (a closer look at a head) is scaled so that its long side is
// this many input pixels.
inline constexpr int kRegionSide = 256;

// An anchor box in input pixels: centre and size.
struct AnchorBox {
  float cx = 0;
  float cy = 0;
  float w = 0;
  float h = 0;
};

// The anchors of a width x height input in the network's output order, each
// clipped to the input: on the grid of 32-pixel cells, cell by cell (rows of
// cells, top first), 16 anchors of 32 px (a 4x4 pattern of centres in the
// cell), 4 of 64 px (2x2) and 1 of 128 px; then one of 256 px a 64-pixel
// cell and one of 512 px a 128-pixel cell.
std::vector<AnchorBox> anchorsFor(int width, int height);

// The boxes of all anchors whose face probability (softmax of the two class
// logits) is at least `threshold`, in image pixels (input pixels divided by
// the placement's scales). Encodings are (ty, tx, th, tw) per anchor:
// centre = anchor centre + t / 10 * anchor size, size = exp(t / 5) * anchor
// size.
std::vector<blazeface::FaceBox> decode(const float* classLogits, const float* encodings,
                                       const std::vector<AnchorBox>& anchors, float threshold,
                                       const blazeface::InputPlacement& placement);

// The scale at which an image with this long side is run.
double scaleFor(int longSide);

}  // namespace faceboxes

struct FaceBoxesOptions {
  float threshold = 0.5f;
  // In a region: a closer look at a head the body shows, where the back of
  // a head can pass for a face. On vtest.avi's pose-implied faces, of the
  // faces this network adds to the full-range network's in such regions,
  // checked by eye: at 0.5 about a third are backs of heads, at 0.7 about
  // one in ten.
  float regionThreshold = 0.7f;
  // Faces at least this many input pixels tall, the work of the network's
  // coarsest anchors (256 and 512 px), are reported from `largeThreshold`
  // up. There it takes an animal's head for a face at 0.5-0.6 (a dog filling
  // a 1080p phone clip, in 5 of 41 frames), where the labelled faces that it
  // alone finds at such sizes score 0.9 and more (dlib's and the close-ups'
  // faces enlarged to 200-600 px on 1920x1080 frames; the full-range
  // network finds the others).
  double largeSide = 384;
  float largeThreshold = 0.8f;
  float nmsIou = 0.3f;
  // Also report faces scoring from this up to the threshold, marked weak.
  // Off above 1.
  float weakThreshold = 2.0f;
};

// The network's input and outputs, checked when the model is opened.
const inference::ModelSignature& faceBoxesSignature();

class FaceBoxesDetector final : public FaceDetector {
 public:
  explicit FaceBoxesDetector(std::shared_ptr<const inference::Session> session, const FaceBoxesOptions& options = {});
  ~FaceBoxesDetector() override;
  FaceBoxesDetector(const FaceBoxesDetector&) = delete;
  FaceBoxesDetector& operator=(const FaceBoxesDetector&) = delete;

  Expected<std::vector<FaceObservation>> detectFaces(const ImageView& image) override;
  // The faces in `region` of `image`, run at kRegionSide with
  // regionThreshold.
  Expected<std::vector<FaceObservation>> detectFacesInRegion(const ImageView& image, const Box& region) override;

 private:
  struct Scratch;
  // One run of the network over `bgra` scaled by `scale`; boxes in `bgra`'s
  // pixels, those below `threshold` weak.
  Expected<std::vector<FaceObservation>> pass(const cv::Mat& bgra, double scale, float threshold);
  std::shared_ptr<const inference::Session> session_;
  std::unique_ptr<Scratch> scratch_;
  FaceBoxesOptions options_;
};

}  // namespace facepose
