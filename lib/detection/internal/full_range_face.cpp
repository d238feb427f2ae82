/*
 * Finds faces by running one network over the same image at several scales, from fine to coarse,
 * and merging the results. pass handles one scale: it runs the network, decodes boxes into image
 * pixels and averages overlapping ones. detectFaces gathers the boxes of its passes and
 * observations then picks one box per face, while detectFacesInRegion makes a single pass over a
 * crop. Passes share the detector's scratch, so they run one after another.
 */
#include "full_range_face.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <opencv2/core.hpp>

#include "image_input.h"

namespace facepose {

namespace bf = blazeface;

namespace fullrange {

namespace {
// The fixed side governs images up to about 1422 px long (640 / 0.45); beyond that the share is
// larger.
constexpr double kFineSide = 640;      // input pixels
constexpr double kFineShare = 0.45;    // of the image's long side
constexpr double kMaxEnlargement = 2;
constexpr double kCoarsestSide = 192;  // the network's training size
constexpr double kCoarseStep = 4;
// A last pass at kCoarsestSide is added when the coarsest so far is larger.
constexpr double kLastPassAbove = 288;
}  // namespace

// Scales come finest first, and there is always at least one. A long side of 1920 is run at 864
// and 216 px; 1000 at 640 and 192; 4000 at 1800, 450 and 192; 100 at 200 alone, held by
// kMaxEnlargement.
std::vector<double> passScales(int width, int height) {
  const double longSide = std::max(1, std::max(width, height));
  std::vector<double> scales{std::min(kMaxEnlargement, std::max(kFineSide, kFineShare * longSide) / longSide)};
  while (longSide * scales.back() / kCoarseStep >= kCoarsestSide) scales.push_back(scales.back() / kCoarseStep);
  // Dividing by kCoarseStep stops before going under kCoarsestSide, which can leave the coarsest
  // pass well above it: 640 / 4 = 160 is too small, so 640 would be the last without this extra
  // pass.
  if (longSide * scales.back() > kLastPassAbove) scales.push_back(kCoarsestSide / longSide);
  return scales;
}

// Each cell has one anchor at its centre, with its values side by side: logit, centre offset in x
// and y, width, height. Rows are indexed by the padded input's columns, so width and height must
// be the padded size, not the image's.
std::vector<bf::FaceBox> decode(const float* rows, int width, int height, float threshold,
                                const bf::InputPlacement& placement) {
  std::vector<bf::FaceBox> out;
  const int cols = width / kCell, cellRows = height / kCell;
  for (int y = 0; y < cellRows; ++y)
    for (int x = 0; x < cols; ++x) {
      const float* v = rows + (static_cast<size_t>(y) * cols + x) * kValuesPerAnchor;
      const float score = bf::scoreFromLogit(v[0]);
      if (score < threshold) continue;
      const double cx = kCell * (x + 0.5) + v[1], cy = kCell * (y + 0.5) + v[2];
      // A negative size becomes 0 instead of giving an inverted box.
      const double w = std::max(0.0f, v[3]), h = std::max(0.0f, v[4]);
      out.push_back(bf::FaceBox{bf::frameBox(cx, cy, w, h, placement), score, threshold});
    }
  return out;
}

}  // namespace fullrange

const inference::ModelSignature& fullRangeFaceSignature() {
  static const inference::ModelSignature signature{"input", {"face"}};
  return signature;
}

struct FullRangeFaceDetector::Scratch : detail::ScaledRun {};

FullRangeFaceDetector::FullRangeFaceDetector(std::shared_ptr<const inference::Session> session,
                                             const FullRangeFaceOptions& options)
    : session_(std::move(session)), scratch_(std::make_unique<Scratch>()), options_(options) {}

FullRangeFaceDetector::~FullRangeFaceDetector() = default;

Expected<std::vector<bf::FaceBox>> FullRangeFaceDetector::pass(const cv::Mat& bgra, double scale) {
  Scratch& s = *scratch_;
  const Expected<detail::ScaledInput> ran = s.run(*session_, bgra, scale, fullrange::kSizeStep);
  if (!ran) return ran.error();
  const detail::ScaledInput& in = *ran;
  const int64_t anchors =
      static_cast<int64_t>(in.paddedWidth / fullrange::kCell) * (in.paddedHeight / fullrange::kCell);
  // decode receives a bare pointer and derives its reads from the input size, so the count has to
  // match before it is called.
  if (s.outputs[0].elementCount() != anchors * fullrange::kValuesPerAnchor)
    return Error{"face network output of unexpected size"};
  const bf::InputPlacement p = in.placement();
  // Boxes from the weak threshold up are decoded; each requires the report
  // threshold, so those below it are reported weak.
  std::vector<bf::FaceBox> found = fullrange::decode(s.outputs[0].values, in.paddedWidth, in.paddedHeight,
                                                     std::min(options_.threshold, options_.weakThreshold), p);
  // decode stored the lower of the two thresholds, which would make weak boxes look fully
  // reported. This has to come before weightedNms, which passes on the best box's requirement to
  // the merged one.
  for (bf::FaceBox& b : found) b.required = options_.threshold;
  return bf::weightedNms(std::move(found), options_.nmsIou);
}

namespace {

// Across passes the better box is kept whole instead of averaged. dropNested then catches boxes of
// one face whose sizes differ too much between scales for hardNms to match them.
std::vector<FaceObservation> observations(std::vector<bf::FaceBox> faces, float nmsIou) {
  return bf::toObservations(bf::dropNested(bf::hardNms(std::move(faces), nmsIou)));
}

}  // namespace

Expected<std::vector<FaceObservation>> FullRangeFaceDetector::detectFaces(const ImageView& image) {
  if (!detail::isUsableImage(image)) return Error{"unusable image"};
  try {
    const cv::Mat bgra = detail::wrapBgra(image);
    std::vector<bf::FaceBox> faces;
    for (double scale : fullrange::passScales(image.width, image.height)) {
      auto found = pass(bgra, scale);
      // One failed pass fails the whole call, and faces from earlier passes are discarded.
      if (!found) return found.error();
      // The lists can simply be joined because pass has already mapped its boxes back to image
      // pixels.
      faces.insert(faces.end(), found->begin(), found->end());
    }
    return observations(std::move(faces), options_.nmsIou);
  } catch (const cv::Exception& e) {
    return Error{std::string("face detection failed: ") + e.what()};
  }
}

Expected<std::vector<FaceObservation>> FullRangeFaceDetector::detectFacesInRegion(const ImageView& image,
                                                                                const Box& region) {
  // The return type is spelled out because the body returns both an Error and a vector, from which
  // none could be deduced.
  return detail::facesInRegion(image, region, [&](const cv::Mat& crop) -> Expected<std::vector<FaceObservation>> {
    auto found = pass(crop, static_cast<double>(fullrange::kRegionSide) / std::max(crop.cols, crop.rows));
    if (!found) return found.error();
    return observations(std::move(*found), options_.nmsIou);
  });
}

}  // namespace facepose
