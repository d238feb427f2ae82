#include "movenet.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "image_input.h"
#include "pose_decode.h"

namespace facepose {

namespace {

// Always asked for by name: OpenCV lists unconnected outputs alphabetically.
const std::vector<cv::String> kOutputNames = {"center", "kpt_heatmap", "kpt_regress",
                                              "kpt_offset", "box_scale", "box_offset"};
const int kOutputChannels[] = {1, kJointCount, 2 * kJointCount, 2 * kJointCount, 2, 2};
constexpr int kStride = 4;      // input pixels a heatmap cell
constexpr int kSizeStep = 32;   // the network's input sides are multiples of this

int roundUp(int v, int step) { return (v + step - 1) / step * step; }

}  // namespace

struct MoveNetDetector::Impl {
  cv::dnn::Net net;
  cv::Mat resized;
  cv::Mat padded;
  cv::Mat bgr;
  cv::Mat blob;
  std::vector<cv::Mat> outs;

  // The frame scaled so that its long side is `longSide`, padded right and
  // bottom with black, through the network. Returns the scaled size.
  cv::Size run(const cv::Mat& bgra, int longSide) {
    const double scale = static_cast<double>(longSide) / std::max(bgra.cols, bgra.rows);
    const int w = std::max(1, static_cast<int>(std::lround(bgra.cols * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(bgra.rows * scale)));
    const int pw = roundUp(w, kSizeStep);
    const int ph = roundUp(h, kSizeStep);

    detail::resizeTo(bgra, resized, cv::Size(w, h));
    cv::copyMakeBorder(resized, padded, 0, ph - h, 0, pw - w, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    cv::cvtColor(padded, bgr, cv::COLOR_BGRA2BGR);
    // (v - 127.5) / 127.5, RGB, NCHW.
    blob = cv::dnn::blobFromImage(bgr, 1.0 / 127.5, cv::Size(), cv::Scalar::all(127.5), /*swapRB=*/true,
                                  /*crop=*/false, CV_32F);
    net.setInput(blob);
    net.forward(outs, kOutputNames);

    CV_Assert(outs.size() == kOutputNames.size());
    for (size_t i = 0; i < outs.size(); ++i) {
      const cv::Mat& m = outs[i];
      CV_Assert(m.type() == CV_32F && m.isContinuous() && m.dims == 4 && m.size[0] == 1 &&
                m.size[1] == kOutputChannels[i] && m.size[2] == ph / kStride && m.size[3] == pw / kStride);
    }
    return cv::Size(w, h);
  }

  movenet::Heads heads() const {
    movenet::Heads h;
    h.rows = outs[0].size[2];
    h.cols = outs[0].size[3];
    h.center = outs[0].ptr<float>();
    h.heatmap = outs[1].ptr<float>();
    h.regress = outs[2].ptr<float>();
    h.offset = outs[3].ptr<float>();
    h.boxScale = outs[4].ptr<float>();
    h.boxOffset = outs[5].ptr<float>();
    return h;
  }
};

MoveNetDetector::MoveNetDetector(std::unique_ptr<Impl> impl, const MoveNetOptions& options)
    : impl_(std::move(impl)), options_(options) {}

MoveNetDetector::~MoveNetDetector() = default;

std::unique_ptr<MoveNetDetector> MoveNetDetector::create(const std::string& modelPath, std::string& error,
                                                         const MoveNetOptions& options) {
  try {
    auto impl = std::make_unique<Impl>();
    impl->net = cv::dnn::readNetFromONNX(modelPath);
    if (impl->net.empty()) {
      error = "the network is empty";
      return nullptr;
    }
    impl->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    impl->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    // One small pass proves the six heads are there with the expected shapes.
    cv::Mat black(kSizeStep * 2, kSizeStep * 2, CV_8UC4, cv::Scalar::all(0));
    impl->run(black, kSizeStep * 2);
    return std::unique_ptr<MoveNetDetector>(new MoveNetDetector(std::move(impl), options));
  } catch (const cv::Exception& e) {
    error = e.err.empty() ? std::string(e.what()) : e.err;
  } catch (const std::exception& e) {
    error = e.what();
  }
  return nullptr;
}

std::optional<std::vector<BodyObservation>> MoveNetDetector::detectBodies(const ImageView& image) {
  if (!detail::isUsableImage(image)) return std::nullopt;
  try {
    const int longSide = std::max(kSizeStep, roundUp(options_.longSide, kSizeStep));
    const cv::Size scaled = impl_->run(detail::wrapBgra(image), longSide);
    const std::vector<movenet::Person> people = movenet::decode(impl_->heads(), options_.topK);

    // Cell to frame pixel: kStride input pixels a cell, then undo the scaling.
    const double toFrameX = kStride * static_cast<double>(image.width) / scaled.width;
    const double toFrameY = kStride * static_cast<double>(image.height) / scaled.height;
    std::vector<BodyObservation> out;
    for (const movenet::Person& person : people) {
      if (!(person.score >= options_.personScore)) continue;
      BodyObservation body;
      for (size_t k = 0; k < person.joints.size(); ++k) {
        const movenet::Joint& j = person.joints[k];
        JointPoint p;
        p.x = j.col * toFrameX / image.width;
        p.y = 1.0 - j.row * toFrameY / image.height;
        p.confidence = j.score;
        body.joints[k] = p;
      }
      out.push_back(body);
    }
    return out;
  } catch (const cv::Exception&) {
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace facepose
