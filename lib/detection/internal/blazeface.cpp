#include "blazeface.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "face_decode.h"
#include "image_input.h"

namespace facepose {

namespace bf = blazeface;

const inference::ModelSignature& blazeFaceSignature() {
  // Score logits and box regressors of the fine (512 anchors) and coarse
  // (384 anchors) grids.
  static const inference::ModelSignature signature{
      "input:0", {"Identity:0", "Identity_1:0", "Identity_2:0", "Identity_3:0"}};
  return signature;
}

namespace {

constexpr size_t kFineRegressors = static_cast<size_t>(bf::kFineAnchors) * bf::kRegressorsPerAnchor;
constexpr size_t kCoarseRegressors = static_cast<size_t>(bf::kCoarseAnchors) * bf::kRegressorsPerAnchor;

}  // namespace

struct BlazeFaceDetector::Scratch {
  cv::Mat canvas;  // 256x256 BGRA letterbox
  cv::Mat resized;
  std::vector<float> input = std::vector<float>(static_cast<size_t>(bf::kInputSize) * bf::kInputSize * 3);
  std::vector<inference::OutputTensor> outputs;
  // The network's outputs in anchor order.
  std::vector<float> logits = std::vector<float>(bf::kAnchorCount);
  std::vector<float> regressors = std::vector<float>(static_cast<size_t>(bf::kAnchorCount) * bf::kRegressorsPerAnchor);

  // Letterboxes `region` of the frame into the network input and runs it;
  // the faces found, in frame pixels.
  Expected<std::vector<bf::FaceBox>> facesIn(const inference::Session& session, const cv::Mat& bgra,
                                             const bf::Region& region, float threshold, float nmsIou);
};

BlazeFaceDetector::BlazeFaceDetector(std::shared_ptr<const inference::Session> session,
                                     const BlazeFaceOptions& options)
    : session_(std::move(session)), scratch_(std::make_unique<Scratch>()), options_(options) {}

BlazeFaceDetector::~BlazeFaceDetector() = default;

Expected<std::vector<bf::FaceBox>> BlazeFaceDetector::Scratch::facesIn(const inference::Session& session,
                                                                       const cv::Mat& bgra, const bf::Region& region,
                                                                       float threshold, float nmsIou) {
  const int side = bf::kInputSize;
  const double scale = static_cast<double>(side) / std::max(region.width, region.height);
  const int w = std::clamp(static_cast<int>(std::lround(region.width * scale)), 1, side);
  const int h = std::clamp(static_cast<int>(std::lround(region.height * scale)), 1, side);
  const int offX = (side - w) / 2;
  const int offY = (side - h) / 2;

  canvas.create(side, side, CV_8UC4);
  canvas.setTo(cv::Scalar::all(0));
  detail::resizeTo(bgra(cv::Rect(region.x, region.y, region.width, region.height)), resized, cv::Size(w, h));
  resized.copyTo(canvas(cv::Rect(offX, offY, w, h)));
  detail::toRgbInterleaved(canvas, input.data());

  inference::InputTensor in{{1, side, side, 3}, input};
  if (Status ran = session.run(in, outputs); !ran) return ran.error();
  const size_t expected[] = {bf::kFineAnchors, bf::kCoarseAnchors, kFineRegressors, kCoarseRegressors};
  for (size_t i = 0; i < 4; ++i)
    if (outputs[i].elementCount() != static_cast<int64_t>(expected[i]))
      return Error{"face network output of unexpected size"};
  std::copy_n(outputs[0].values, bf::kFineAnchors, logits.data());
  std::copy_n(outputs[1].values, bf::kCoarseAnchors, logits.data() + bf::kFineAnchors);
  std::copy_n(outputs[2].values, kFineRegressors, regressors.data());
  std::copy_n(outputs[3].values, kCoarseRegressors, regressors.data() + kFineRegressors);

  bf::InputPlacement p;
  p.scaleX = static_cast<double>(w) / region.width;
  p.scaleY = static_cast<double>(h) / region.height;
  p.offsetX = offX;
  p.offsetY = offY;
  p.originX = region.x;
  p.originY = region.y;
  return bf::weightedNms(bf::decode(logits.data(), regressors.data(), threshold, p), nmsIou);
}

Expected<std::vector<FaceObservation>> BlazeFaceDetector::detectFaces(const ImageView& image) {
  if (!detail::isUsableImage(image)) return Error{"unusable image"};
  try {
    const cv::Mat bgra = detail::wrapBgra(image);
    const int width = image.width;
    const int height = image.height;

    auto whole = scratch_->facesIn(*session_, bgra, bf::Region{0, 0, width, height}, options_.scoreThreshold,
                                   options_.nmsIou);
    if (!whole) return whole.error();
    std::vector<bf::FaceBox> found = std::move(*whole);

    for (const bf::Region& tile : bf::faceTiles(width, height, options_.maxTileSide, options_.minTileGain,
                                                 options_.tileOverlap, options_.maxTiles)) {
      const double margin = options_.tileEdgeMargin * tile.width;
      auto inTile = scratch_->facesIn(*session_, bgra, tile, options_.tileScoreThreshold, options_.nmsIou);
      if (!inTile) return inTile.error();
      for (const bf::FaceBox& box : *inTile)
        if (!bf::touchesInnerEdge(box, tile, width, height, margin)) found.push_back(box);
    }
    found = bf::weightedNms(std::move(found), options_.nmsIou);

    std::vector<FaceObservation> out;
    out.reserve(found.size());
    for (const bf::FaceBox& b : found) {
      FaceObservation f;
      f.x = b.left / width;
      f.y = 1.0 - b.bottom / height;
      f.width = b.width() / width;
      f.height = b.height() / height;
      f.confidence = b.score;
      out.push_back(f);
    }
    return out;
  } catch (const cv::Exception& e) {
    return Error{std::string("face detection failed: ") + e.what()};
  }
}

}  // namespace facepose
