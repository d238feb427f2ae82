/*
 * Finds faces with one network run per image or region. Both entry points choose a score threshold
 * and end in pass, which scales the pixels to the network's square, runs it, checks the output
 * sizes, decodes the anchors and hands the candidates to the shared blazeface code. The runs share
 * scratch_, so calls on one detector must not overlap.
 */
#include "ssd_face.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <opencv2/core.hpp>

#include "image_input.h"

namespace facepose {

namespace bf = blazeface;

namespace ssdface {

std::vector<bf::FaceBox> decode(const float* classLogits, const float* encodings, const float* priors, int anchors,
                                float threshold, const bf::InputPlacement& placement) {
  std::vector<bf::FaceBox> out;
  for (int i = 0; i < anchors; ++i) {
    const float score = bf::scoreFromLogit(classLogits[3 * i + 1]);
    if (score < threshold) continue;
    // A prior of (0.4, 0.4, 0.6, 0.6) with t = (1, 0, 0, 0) has ph = 0.2, so its centre row is
    // (0.5 + 0.02) * 512 = 266.24 and its height 102.4.
    const float* p = priors + 4 * i;
    const float* t = encodings + 4 * i;
    const double ph = p[2] - p[0], pw = p[3] - p[1];
    const double cy = (p[0] + ph / 2 + t[0] / 10.0 * ph) * kInputSide;
    const double cx = (p[1] + pw / 2 + t[1] / 10.0 * pw) * kInputSide;
    // The exponent is held within 10 either way, so a wild encoding cannot overflow to an infinite
    // size.
    const double h = std::exp(std::clamp(t[2] / 5.0, -10.0, 10.0)) * ph * kInputSide;
    const double w = std::exp(std::clamp(t[3] / 5.0, -10.0, 10.0)) * pw * kInputSide;
    out.push_back(bf::FaceBox{bf::frameBox(cx, cy, w, h, placement), score, threshold});
  }
  return out;
}

}  // namespace ssdface

const inference::ModelSignature& ssdFaceSignature() {
  static const inference::ModelSignature signature{"input", {"box_encodings", "class_logits", "priors"}};
  return signature;
}

struct SsdFaceDetector::Scratch : detail::ScaledRun {};

SsdFaceDetector::SsdFaceDetector(std::shared_ptr<const inference::Session> session, const SsdFaceOptions& options)
    : session_(std::move(session)), scratch_(std::make_unique<Scratch>()), options_(options) {}

SsdFaceDetector::~SsdFaceDetector() = default;

Expected<std::vector<FaceObservation>> SsdFaceDetector::pass(const cv::Mat& bgra, float threshold) {
  Scratch& s = *scratch_;
  // The long side sets the scale: 1920x1080 becomes 512x288, and a 128 px crop is enlarged four
  // times.
  const double scale = static_cast<double>(ssdface::kInputSide) / std::max(bgra.cols, bgra.rows);
  const Expected<detail::ScaledInput> ran = s.run(*session_, bgra, scale, ssdface::kInputSide);
  if (!ran) return ran.error();
  const detail::ScaledInput& in = *ran;
  if (in.paddedWidth != ssdface::kInputSide || in.paddedHeight != ssdface::kInputSide)
    return Error{"face network input of unexpected size"};
  // The priors give the anchor count; the other two outputs must agree with it, since decode
  // indexes raw pointers without bounds.
  const int64_t anchors = s.outputs[2].elementCount() / 4;
  if (s.outputs[0].elementCount() != anchors * 4 || s.outputs[1].elementCount() != anchors * 3)
    return Error{"face network output of unexpected size"};
  const bf::InputPlacement p = in.placement();
  // The logits are output 1 but come first in decode. With the default weakThreshold of 2 the
  // minimum is threshold itself; with 0.3 against 0.5, candidates from 0.3 up reach clippedFaces.
  return bf::clippedFaces(ssdface::decode(s.outputs[1].values, s.outputs[0].values, s.outputs[2].values,
                                         static_cast<int>(anchors), std::min(threshold, options_.weakThreshold), p),
                          threshold, bgra.cols, bgra.rows, options_.nmsIou);
}

Expected<std::vector<FaceObservation>> SsdFaceDetector::detectFaces(const ImageView& image) {
  if (!detail::isUsableImage(image)) return Error{"unusable image"};
  try {
    return pass(detail::wrapBgra(image), options_.threshold);
  } catch (const cv::Exception& e) {
    return Error{std::string("face detection failed: ") + e.what()};
  }
}

Expected<std::vector<FaceObservation>> SsdFaceDetector::detectFacesInRegion(const ImageView& image,
                                                                          const Box& region) {
  return detail::facesInRegion(image, region, [&](const cv::Mat& crop) { return pass(crop, options_.regionThreshold); });
}

}  // namespace facepose
