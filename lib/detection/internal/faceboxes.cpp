/*
 * Finds faces by running the network once over a scaled image or crop and decoding its output
 * against a table of anchor boxes. Both public methods go through pass, which checks the output
 * sizes, decodes, sets the score each box requires, and leaves clipping and suppression to the
 * shared face_decode functions. They differ in scale and threshold. Network outputs and anchor
 * tables live in the detector's scratch, which each call rewrites, so one detector serves one call
 * at a time.
 */
#include "faceboxes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include <opencv2/core.hpp>

#include "image_input.h"

namespace facepose {

namespace bf = blazeface;

namespace faceboxes {

// The order must match the network's output, since decode pairs the two by index. A 128x128 input
// gives 16 cells of 21 anchors, then 4 and 1, so 341. Clipping moves the centre as well as the
// size: near a border the anchor is the part inside the input, and decode scales its offsets by
// that smaller size.
std::vector<AnchorBox> anchorsFor(int width, int height) {
  std::vector<AnchorBox> anchors;
  const auto clipped = [&](double cx, double cy, double side) {
    const double x0 = std::max(0.0, cx - side / 2), x1 = std::min<double>(width, cx + side / 2);
    const double y0 = std::max(0.0, cy - side / 2), y1 = std::min<double>(height, cy + side / 2);
    anchors.push_back(AnchorBox{static_cast<float>((x0 + x1) / 2), static_cast<float>((y0 + y1) / 2),
                                static_cast<float>(x1 - x0), static_cast<float>(y1 - y0)});
  };
  // Per cell: (anchor side, centres per row of the cell's pattern).
  struct Layer {
    int stride;
    std::vector<std::pair<int, int>> kinds;
  };
  const Layer layers[] = {{32, {{32, 4}, {64, 2}, {128, 1}}}, {64, {{256, 1}}}, {128, {{512, 1}}}};
  for (const Layer& layer : layers) {
    const int rows = height / layer.stride, cols = width / layer.stride;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        const double cx = (x + 0.5) * layer.stride, cy = (y + 0.5) * layer.stride;
        for (const auto& [side, n] : layer.kinds)
          for (int ix = 0; ix < n; ++ix)
            for (int iy = 0; iy < n; ++iy) {
              // Spreads n centres evenly over the cell: for stride 32 and n = 4 the step is 8 and
              // the offsets are -12, -4, 4 and 12. The x index is the outer loop, so centres
              // within a cell run column by column although cells run row by row.
              const double step = static_cast<double>(layer.stride) / n;
              clipped(cx + (ix - (n - 1) / 2.0) * step, cy + (iy - (n - 1) / 2.0) * step, side);
            }
      }
  }
  return anchors;
}

std::vector<bf::FaceBox> decode(const float* classLogits, const float* encodings, const std::vector<AnchorBox>& anchors,
                                float threshold, const bf::InputPlacement& placement) {
  std::vector<bf::FaceBox> out;
  for (size_t i = 0; i < anchors.size(); ++i) {
    const float background = classLogits[2 * i], face = classLogits[2 * i + 1];
    // Softmax over two classes reduces to a sigmoid of their difference, so equal logits give 0.5.
    // The clamp keeps the exponential finite in a float.
    const float score = 1.0f / (1.0f + std::exp(std::clamp(background - face, -80.0f, 80.0f)));
    if (score < threshold) continue;
    const AnchorBox& a = anchors[i];
    const float* t = encodings + 4 * i;
    const double cy = t[0] / 10.0 * a.h + a.cy;
    const double cx = t[1] / 10.0 * a.w + a.cx;
    // Limiting the exponent to 10 keeps an extreme encoding from giving an infinite size. An
    // encoding of 5 makes the box e times the anchor, about 87 px for one of 32.
    const double h = std::exp(std::clamp(t[2] / 5.0, -10.0, 10.0)) * a.h;
    const double w = std::exp(std::clamp(t[3] / 5.0, -10.0, 10.0)) * a.w;
    out.push_back(bf::FaceBox{bf::frameBox(cx, cy, w, h, placement), score, threshold});
  }
  return out;
}

// A long side of 320 gives 2, 500 gives 1.28, and 640 or more gives 1. The inner maximum avoids
// dividing by zero.
double scaleFor(int longSide) { return std::clamp(640.0 / std::max(1, longSide), 1.0, 2.0); }

}  // namespace faceboxes

const inference::ModelSignature& faceBoxesSignature() {
  // The output order fixes the indices used in pass: logits are outputs[0], encodings outputs[1].
  static const inference::ModelSignature signature{"input", {"class_logits", "box_encodings"}};
  return signature;
}

struct FaceBoxesDetector::Scratch : detail::ScaledRun {
  std::map<std::pair<int, int>, std::vector<faceboxes::AnchorBox>> anchors;  // by input size
};

FaceBoxesDetector::FaceBoxesDetector(std::shared_ptr<const inference::Session> session,
                                     const FaceBoxesOptions& options)
    : session_(std::move(session)), scratch_(std::make_unique<Scratch>()), options_(options) {}

FaceBoxesDetector::~FaceBoxesDetector() = default;

Expected<std::vector<FaceObservation>> FaceBoxesDetector::pass(const cv::Mat& bgra, double scale, float threshold) {
  Scratch& s = *scratch_;
  const Expected<detail::ScaledInput> ran = s.run(*session_, bgra, scale, faceboxes::kSizeStep);
  if (!ran) return ran.error();
  const detail::ScaledInput& in = *ran;
  // Anchors depend on the padded size alone, so a table is built the first time a size appears and
  // then reused; an empty one means not built yet.
  std::vector<faceboxes::AnchorBox>& table = s.anchors[{in.paddedWidth, in.paddedHeight}];
  if (table.empty()) table = faceboxes::anchorsFor(in.paddedWidth, in.paddedHeight);
  // decode indexes the raw arrays without bounds, two logits and four encodings per anchor, so the
  // counts must be checked first.
  if (s.outputs[0].elementCount() != static_cast<int64_t>(table.size() * 2) ||
      s.outputs[1].elementCount() != static_cast<int64_t>(table.size() * 4))
    return Error{"face network output of unexpected size"};

  const bf::InputPlacement p = in.placement();
  // Boxes from the weak threshold up; those below what they require are weak.
  std::vector<bf::FaceBox> boxes =
      faceboxes::decode(s.outputs[0].values, s.outputs[1].values, table, std::min(threshold, options_.weakThreshold), p);
  // Replaces the decoding threshold stored in each box by the real requirement. With the default
  // weakThreshold of 2, decoding already starts at the report threshold and no weak boxes arise.
  bf::requireByHeight(boxes, threshold, in.scaleY, options_.largeSide, options_.largeThreshold, options_.weakThreshold);
  return bf::clippedFaces(std::move(boxes), threshold, bgra.cols, bgra.rows, options_.nmsIou);
}

Expected<std::vector<FaceObservation>> FaceBoxesDetector::detectFaces(const ImageView& image) {
  if (!detail::isUsableImage(image)) return Error{"unusable image"};
  try {
    return pass(detail::wrapBgra(image), faceboxes::scaleFor(std::max(image.width, image.height)), options_.threshold);
  } catch (const cv::Exception& e) {
    return Error{std::string("face detection failed: ") + e.what()};
  }
}

Expected<std::vector<FaceObservation>> FaceBoxesDetector::detectFacesInRegion(const ImageView& image,
                                                                            const Box& region) {
  return detail::facesInRegion(image, region, [&](const cv::Mat& crop) {
    // Scales the crop's long side to kRegionSide, up or down: a 100x64 crop is run at 2.56.
    return pass(crop, static_cast<double>(faceboxes::kRegionSide) / std::max(crop.cols, crop.rows),
                options_.regionThreshold);
  });
}

}  // namespace facepose
