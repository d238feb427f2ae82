// Face rectangles with MediaPipe's full-range face detector (trained for
// faces up to a few metres from the camera, at many angles), run on whole
// images of any size (models/tfjs_facedet_to_onnx.py).
//
// The network sees faces from about 8 to about 100 of its input pixels, so
// an image is searched at several scales: a fine pass with the long side at
// 640 px or 0.45 of the image, whichever is larger (never more than twice
// the image), then passes a quarter of that while the long side stays at
// 192 px or more, and a last one at 192 px for the largest faces.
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

namespace fullrange {

// Input sides must be multiples of this.
inline constexpr int kSizeStep = 32;
// The output grid's cell, one anchor a cell.
inline constexpr int kCell = 4;
inline constexpr int kValuesPerAnchor = 17;
// A region's side in input pixels when a head is looked for in it.
inline constexpr int kRegionSide = 128;

// The scales (input pixels per image pixel) of the passes over an image of
// that size, finest first.
std::vector<double> passScales(int width, int height);

// The boxes of all anchors of a width x height input scoring at least
// `threshold`, in image pixels. `rows` holds kValuesPerAnchor values an
// anchor, cells row by row: score logit, then box centre relative to the
// cell's centre and box size, in input pixels.
std::vector<blazeface::FaceBox> decode(const float* rows, int width, int height, float threshold,
                                       const blazeface::InputPlacement& placement);

}  // namespace fullrange

struct FullRangeFaceOptions {
  float threshold = 0.6f;
  float nmsIou = 0.3f;
  // Also report faces scoring from this up to `threshold`, marked weak.
  // Off above 1.
  float weakThreshold = 2.0f;
};

// The network's input and outputs, checked when the model is opened.
const inference::ModelSignature& fullRangeFaceSignature();

class FullRangeFaceDetector final : public FaceDetector {
 public:
  explicit FullRangeFaceDetector(std::shared_ptr<const inference::Session> session,
                                 const FullRangeFaceOptions& options = {});
  ~FullRangeFaceDetector() override;
  FullRangeFaceDetector(const FullRangeFaceDetector&) = delete;
  FullRangeFaceDetector& operator=(const FullRangeFaceDetector&) = delete;

  Expected<std::vector<FaceObservation>> detectFaces(const ImageView& image) override;
  // One pass over the region, scaled so that its side is kRegionSide input
  // pixels.
  Expected<std::vector<FaceObservation>> detectFacesInRegion(const ImageView& image, const Box& region) override;

 private:
  // One pass over the image scaled by `scale`, in image pixels.
  Expected<std::vector<blazeface::FaceBox>> pass(const cv::Mat& bgra, double scale);

  struct Scratch;
  std::shared_ptr<const inference::Session> session_;
  std::unique_ptr<Scratch> scratch_;
  FullRangeFaceOptions options_;
};

}  // namespace facepose
