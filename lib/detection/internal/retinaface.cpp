/*
 * Turns the face network's raw output planes into face observations, for a whole image or for a
 * region of it. Both public calls go through pass, which runs the scaled image, decodes the three
 * levels into one list and then filters that list as a whole. They differ only in scale and
 * thresholds. The scratch object holds the outputs of the latest run and is reused, so one
 * detector must not serve two calls at the same time.
 */
#include "retinaface.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <opencv2/core.hpp>

#include "image_input.h"

namespace facepose {

namespace bf = blazeface;

namespace retinaface {

std::vector<bf::FaceBox> decode(const float* scores, const float* boxes, int cols, int rows, const Level& level,
                                float threshold, const bf::InputPlacement& placement) {
  std::vector<bf::FaceBox> out;
  const size_t plane = static_cast<size_t>(cols) * rows;
  for (int anchor = 0; anchor < 2; ++anchor) {
    const float side = 16 * level.scales[anchor];
    // On a 20 x 15 grid a plane has 300 values, so the second anchor's face scores start at 900
    // and its box values at 1200.
    const float* face = scores + (2 + anchor) * plane;
    const float* d = boxes + 4 * anchor * plane;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        const size_t i = static_cast<size_t>(y) * cols + x;
        const float score = face[i];
        // Written as a negation so that a NaN score is dropped too.
        if (!(score >= threshold)) continue;
        // In a stride 32 level, column 3 with an offset of 0.1 and a side of 256 gives 96 + 8 +
        // 25.6 = 129.6 input pixels.
        const double cx = level.stride * x + 8.0 + d[i] * side;
        const double cy = level.stride * y + 8.0 + d[plane + i] * side;
        // The clamp bounds the growth at exp(10), about 22026 sides, so that a wild output cannot
        // overflow to infinity.
        const double w = std::exp(std::clamp<double>(d[2 * plane + i], -10, 10)) * side;
        const double h = std::exp(std::clamp<double>(d[3 * plane + i], -10, 10)) * side;
        if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(w) || !std::isfinite(h)) continue;
        out.push_back(bf::FaceBox{bf::frameBox(cx, cy, w, h, placement), score, threshold});
      }
  }
  return out;
}

// A long side of 1920 gives a scale of 1/3; one of 200 would give 3.2 and is held at 2. The inner
// maximum avoids a division by zero.
double scaleFor(int longSide) { return std::min(2.0, static_cast<double>(kLongSide) / std::max(1, longSide)); }

}  // namespace retinaface

// The names are pairs of scores and boxes in the order of kLevels. pass finds them by position, so
// reordering one list without the other would decode a level with the wrong stride.
const inference::ModelSignature& retinaFaceSignature() {
  static const inference::ModelSignature signature{
      "data",
      {"face_rpn_cls_prob_reshape_stride32", "face_rpn_bbox_pred_stride32", "face_rpn_cls_prob_reshape_stride16",
       "face_rpn_bbox_pred_stride16", "face_rpn_cls_prob_reshape_stride8", "face_rpn_bbox_pred_stride8"}};
  return signature;
}

struct RetinaFaceDetector::Scratch : detail::ScaledRun {};

RetinaFaceDetector::RetinaFaceDetector(std::shared_ptr<const inference::Session> session,
                                       const RetinaFaceOptions& options)
    : session_(std::move(session)), scratch_(std::make_unique<Scratch>()), options_(options) {}

// Defined here, where Scratch is complete, because the unique_ptr needs the full type to delete
// it.
RetinaFaceDetector::~RetinaFaceDetector() = default;

Expected<std::vector<FaceObservation>> RetinaFaceDetector::pass(const cv::Mat& bgra, double scale, float threshold,
                                                                float confirmedFrom) {
  Scratch& s = *scratch_;
  const Expected<detail::ScaledInput> ran = s.run(*session_, bgra, scale, retinaface::kSizeStep);
  if (!ran) return ran.error();
  const detail::ScaledInput& in = *ran;
  const bf::InputPlacement p = in.placement();
  std::vector<bf::FaceBox> boxes;
  for (size_t l = 0; l < std::size(retinaface::kLevels); ++l) {
    const retinaface::Level& level = retinaface::kLevels[l];
    const int cols = in.paddedWidth / level.stride, rows = in.paddedHeight / level.stride;
    const int64_t cells = static_cast<int64_t>(cols) * rows;
    // decode reads through bare pointers without bounds, so the sizes are checked first: a 20 x 12
    // grid needs 960 score and 1920 box values.
    if (s.outputs[2 * l].elementCount() != 4 * cells || s.outputs[2 * l + 1].elementCount() != 8 * cells)
      return Error{"face network output of unexpected size"};
    // Decoding starts at the lower of the two thresholds so that weak faces survive to the later
    // steps; with the default of 2 for weak ones, `threshold` itself applies.
    std::vector<bf::FaceBox> found = retinaface::decode(s.outputs[2 * l].values, s.outputs[2 * l + 1].values, cols,
                                                        rows, level, std::min(threshold, options_.weakThreshold), p);
    boxes.insert(boxes.end(), found.begin(), found.end());
  }
  // Boxes are in image pixels by now while largeSide is in input pixels, hence the vertical scale
  // passed along.
  bf::requireByHeight(boxes, threshold, in.scaleY, options_.largeSide, options_.largeThreshold, options_.weakThreshold);
  std::vector<FaceObservation> faces =
      bf::clippedFaces(std::move(boxes), threshold, bgra.cols, bgra.rows, options_.nmsIou);
  // A weak face is not marked as needing a body, whatever its score. At the default limit of 0.9 a
  // whole-image face of 0.7 that is not weak is.
  for (FaceObservation& f : faces) f.needsBody = !f.weak && f.confidence < confirmedFrom;
  return faces;
}

Expected<std::vector<FaceObservation>> RetinaFaceDetector::detectFaces(const ImageView& image) {
  if (!detail::isUsableImage(image)) return Error{"unusable image"};
  try {
    return pass(detail::wrapBgra(image), retinaface::scaleFor(std::max(image.width, image.height)),
                options_.threshold, options_.confirmedFrom);
  } catch (const cv::Exception& e) {
    return Error{std::string("face detection failed: ") + e.what()};
  }
}

Expected<std::vector<FaceObservation>> RetinaFaceDetector::detectFacesInRegion(const ImageView& image,
                                                                             const Box& region) {
  // Unlike scaleFor this has no upper limit: a crop with a long side of 64 is enlarged four times.
  // The final 0 turns needsBody off, as no probability lies below it.
  return detail::facesInRegion(image, region, [&](const cv::Mat& crop) {
    return pass(crop, static_cast<double>(retinaface::kRegionSide) / std::max(crop.cols, crop.rows),
                options_.regionThreshold, 0);
  });
}

}  // namespace facepose
