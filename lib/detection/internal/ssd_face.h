// Face rectangles with the SSD MobileNet V1 face detector of
// @vladmandic/face-api (trained on WIDER FACE), built from its weights
// manifest (models/faceapi_ssd_to_onnx.py). The network takes one size, a
// 512x512 input: an image is scaled so that its long side fills it and
// padded right and bottom. Its smallest anchors are 51 input pixels.
// Boxes are suppressed as the other networks' are here (hard suppression
// at IoU 0.3, then nested boxes), not at face-api's IoU 0.5; the threshold
// of a closer look at a head is FaceBoxes', not measured for this network.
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

namespace ssdface {

inline constexpr int kInputSide = 512;

// The boxes of all anchors whose face score (sigmoid of column 1 of the
// three class logits) is at least `threshold`, in image pixels. `priors`
// are (ymin, xmin, ymax, xmax) as fractions of the input; encodings (ty,
// tx, th, tw): centre = prior centre + t / 10 * prior size, size =
// exp(t / 5) * prior size.
std::vector<blazeface::FaceBox> decode(const float* classLogits, const float* encodings, const float* priors,
                                       int anchors, float threshold, const blazeface::InputPlacement& placement);

}  // namespace ssdface

struct SsdFaceOptions {
  float threshold = 0.5f;  // face-api's own default
  // In a region, a closer look at a head, as for FaceBoxes: the back of a
  // head can pass for a face there.
  float regionThreshold = 0.7f;
  float nmsIou = 0.3f;
  // Also report faces scoring from this up to `threshold`, marked weak.
  // Off above 1.
  float weakThreshold = 2.0f;
};

// The network's input and outputs, checked when the model is opened.
const inference::ModelSignature& ssdFaceSignature();

class SsdFaceDetector final : public FaceDetector {
 public:
  explicit SsdFaceDetector(std::shared_ptr<const inference::Session> session, const SsdFaceOptions& options = {});
  ~SsdFaceDetector() override;
  SsdFaceDetector(const SsdFaceDetector&) = delete;
  SsdFaceDetector& operator=(const SsdFaceDetector&) = delete;

  // The image scaled into the network's one input.
  Expected<std::vector<FaceObservation>> detectFaces(const ImageView& image) override;
  // The region scaled into it, with regionThreshold.
  Expected<std::vector<FaceObservation>> detectFacesInRegion(const ImageView& image, const Box& region) override;

 private:
  struct Scratch;
  // One run of the network over `bgra`; boxes in its pixels, those below
  // `threshold` weak.
  Expected<std::vector<FaceObservation>> pass(const cv::Mat& bgra, float threshold);
  std::shared_ptr<const inference::Session> session_;
  std::unique_ptr<Scratch> scratch_;
  SsdFaceOptions options_;
};

}  // namespace facepose
