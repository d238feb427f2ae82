/*
 * Finds faces by running a 256x256 network over the whole frame and then over overlapping tiles of
 * large frames. For each region, Impl::faces has run letterbox the pixels and fill the raw
 * outputs, then decodes them with the returned placement, which leads back to frame pixels.
 * detectFaces merges the boxes of all passes and normalises them. The passes share Impl's network
 * and image buffers, so they must run one after another. Exceptions from OpenCV end here, as an
 * error text or an empty optional.
 */
#include "blazeface.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "face_decode.h"
#include "image_input.h"

namespace facepose {

namespace bf = blazeface;

namespace {

// Output names of the shipped graph: score logits and box regressors of the
// fine (512 anchors) and coarse (384 anchors) grids.
const std::vector<cv::String> kOutputNames = {"Identity:0", "Identity_1:0", "Identity_2:0", "Identity_3:0"};

// The network's outputs copied into anchor order.
struct RawOutput {
  // Both arrays have their full size from the start, because run writes into them through plain
  // pointers.
  std::vector<float> logits = std::vector<float>(bf::kAnchorCount);
  std::vector<float> regressors = std::vector<float>(static_cast<size_t>(bf::kAnchorCount) * bf::kRegressorsPerAnchor);
};

// The checks come before the flat copy: a model with another output type or size raises an
// exception instead of reading or writing out of bounds.
void copyOutput(const cv::Mat& m, size_t expected, float* dst) {
  CV_Assert(m.type() == CV_32F && m.isContinuous() && m.total() == expected);
  std::copy_n(m.ptr<float>(), expected, dst);
}

}  // namespace

struct BlazeFaceDetector::Impl {
  cv::dnn::Net net;
  cv::Mat canvas;  // 256x256 BGRA letterbox, reused between passes
  cv::Mat resized;
  cv::Mat rgb;
  cv::Mat input;  // 256x256 CV_32FC3, the blob's storage

  // Letterboxes `region` of the frame into the network input and runs it.
  bf::InputPlacement run(const cv::Mat& bgra, const bf::Region& region, RawOutput& out) {
    const int side = bf::kInputSize;
    // The longer side fills the input: 1920x1080 becomes 256x144, with 56 empty rows above and
    // below.
    const double scale = static_cast<double>(side) / std::max(region.width, region.height);
    // The lower bound matters for very thin regions: at 4000x5 the height would round to 0, and an
    // empty image cannot be resized to.
    const int w = std::clamp(static_cast<int>(std::lround(region.width * scale)), 1, side);
    const int h = std::clamp(static_cast<int>(std::lround(region.height * scale)), 1, side);
    const int offX = (side - w) / 2;
    const int offY = (side - h) / 2;

    canvas.create(side, side, CV_8UC4);
    // The canvas keeps its memory between passes, so without clearing, the bars would still show
    // the previous region.
    canvas.setTo(cv::Scalar::all(0));
    detail::resizeTo(bgra(cv::Rect(region.x, region.y, region.width, region.height)), resized, cv::Size(w, h));
    resized.copyTo(canvas(cv::Rect(offX, offY, w, h)));
    cv::cvtColor(canvas, rgb, cv::COLOR_BGRA2RGB);
    // Maps 0..255 to -1..1; the black bars become -1.
    rgb.convertTo(input, CV_32FC3, 1.0 / 127.5, -1.0);
    CV_Assert(input.isContinuous());

    // The graph is channels-last: 1x256x256x3 over the same floats.
    const int dims[] = {1, side, side, 3};
    // This matrix only borrows the floats of `input`, which is why they must be continuous.
    net.setInput(cv::Mat(4, dims, CV_32F, input.ptr<float>()));
    std::vector<cv::Mat> outs;
    net.forward(outs, kOutputNames);
    CV_Assert(outs.size() == kOutputNames.size());
    copyOutput(outs[0], bf::kFineAnchors, out.logits.data());
    // The coarse grid follows the fine one here and in the regressors below, so one anchor index
    // fits both arrays.
    copyOutput(outs[1], bf::kCoarseAnchors, out.logits.data() + bf::kFineAnchors);
    copyOutput(outs[2], static_cast<size_t>(bf::kFineAnchors) * bf::kRegressorsPerAnchor, out.regressors.data());
    copyOutput(outs[3], static_cast<size_t>(bf::kCoarseAnchors) * bf::kRegressorsPerAnchor,
               out.regressors.data() + static_cast<size_t>(bf::kFineAnchors) * bf::kRegressorsPerAnchor);

    bf::InputPlacement p;
    // Taken from the rounded sizes, not from `scale`, so that mapping back undoes the actual
    // resize: 1000x333 becomes 256x85, and scaleY is 85/333 = 0.2553 rather than 0.256.
    p.scaleX = static_cast<double>(w) / region.width;
    p.scaleY = static_cast<double>(h) / region.height;
    p.offsetX = offX;
    p.offsetY = offY;
    p.originX = region.x;
    p.originY = region.y;
    return p;
  }

  std::vector<bf::FaceBox> faces(const cv::Mat& bgra, const bf::Region& region, float threshold, float nmsIou) {
    RawOutput raw;
    const bf::InputPlacement placement = run(bgra, region, raw);
    return bf::weightedNms(bf::decode(raw.logits.data(), raw.regressors.data(), threshold, placement), nmsIou);
  }
};

BlazeFaceDetector::BlazeFaceDetector(std::unique_ptr<Impl> impl, const BlazeFaceOptions& options)
    : impl_(std::move(impl)), options_(options) {}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
BlazeFaceDetector::~BlazeFaceDetector() = default;

std::unique_ptr<BlazeFaceDetector> BlazeFaceDetector::create(const std::string& modelPath, std::string& error,
                                                             const BlazeFaceOptions& options) {
  try {
    auto impl = std::make_unique<Impl>();
    impl->net = cv::dnn::readNetFromONNX(modelPath);
    if (impl->net.empty()) {
      error = "the network is empty";
      return nullptr;
    }
    // Chosen before the trial pass, so that pass runs on the same backend and target as the real
    // frames.
    impl->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    impl->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    // One pass on a black image proves the outputs are the ones decoded here
    // and sets up the network's buffers before the first real frame.
    cv::Mat black(bf::kInputSize, bf::kInputSize, CV_8UC4, cv::Scalar::all(0));
    RawOutput raw;
    impl->run(black, bf::Region{0, 0, bf::kInputSize, bf::kInputSize}, raw);
    // The constructor is private, so make_unique could not call it.
    return std::unique_ptr<BlazeFaceDetector>(new BlazeFaceDetector(std::move(impl), options));
  } catch (const cv::Exception& e) {
    error = e.err.empty() ? std::string(e.what()) : e.err;
  } catch (const std::exception& e) {
    error = e.what();
  }
  return nullptr;
}

// An empty optional means the search failed; an empty vector means it ran and found no face.
std::optional<std::vector<FaceObservation>> BlazeFaceDetector::detectFaces(const ImageView& image) {
  if (!detail::isUsableImage(image)) return std::nullopt;
  try {
    const cv::Mat bgra = detail::wrapBgra(image);
    const int width = image.width;
    const int height = image.height;

    std::vector<bf::FaceBox> found =
        impl_->faces(bgra, bf::Region{0, 0, width, height}, options_.scoreThreshold, options_.nmsIou);

    for (const bf::Region& tile : bf::faceTiles(width, height, options_.maxTileSide, options_.minTileGain,
                                                 options_.tileOverlap, options_.maxTiles)) {
      // In pixels of the frame: 0.01 of a 720 px tile is 7.2 px.
      const double margin = options_.tileEdgeMargin * tile.width;
      for (const bf::FaceBox& box : impl_->faces(bgra, tile, options_.tileScoreThreshold, options_.nmsIou))
        if (!bf::touchesInnerEdge(box, tile, width, height, margin)) found.push_back(box);
    }
    // Each pass has merged only its own boxes; a face seen by two tiles, or by a tile and the
    // whole-frame pass, is still listed twice until here.
    found = bf::weightedNms(std::move(found), options_.nmsIou);

    std::vector<FaceObservation> out;
    out.reserve(found.size());
    for (const bf::FaceBox& b : found) {
      FaceObservation f;
      f.x = b.left / width;
      // Boxes are measured down from the top, the result up from the bottom: a lower edge at 300
      // of 1000 rows gives y = 0.7.
      f.y = 1.0 - b.bottom / height;
      f.width = b.width() / width;
      f.height = b.height() / height;
      f.confidence = b.score;
      out.push_back(f);
    }
    return out;
  } catch (const cv::Exception&) {
    // A failure in one tile also discards the faces already found, so a partial result is never
    // returned as a complete one.
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace facepose
