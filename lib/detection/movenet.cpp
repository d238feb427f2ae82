#include "movenet.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "image_input.h"
#include "pose_decode.h"
#include "pose_guidance.h"

namespace facepose {

namespace {

// Always asked for by name: OpenCV lists unconnected outputs alphabetically.
const std::vector<cv::String> kOutputNames = {"center", "kpt_heatmap", "kpt_regress",
                                              "kpt_offset", "box_scale", "box_offset"};
const int kOutputChannels[] = {1, kJointCount, 2 * kJointCount, 2 * kJointCount, 2, 2};
constexpr int kStride = 4;     // input pixels a heatmap cell
constexpr int kSizeStep = 32;  // the network's input sides are multiples of this

int roundUp(int v, int step) { return (v + step - 1) / step * step; }

cv::dnn::Net loadNet(const std::string& path) {
  cv::dnn::Net net = cv::dnn::readNetFromONNX(path);
  CV_Assert(!net.empty());
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  return net;
}

}  // namespace

struct MoveNetDetector::Impl {
  // Two copies of the network: cv::dnn re-plans a network whenever its input
  // size changes, and the whole-image and crop passes use different sizes.
  cv::dnn::Net imageNet;
  cv::dnn::Net cropNet;
  cv::Mat resized;
  cv::Mat padded;
  cv::Mat bgr;
  cv::Mat blob;
  std::vector<cv::Mat> outs;

  // Runs `net` on `region` of the frame scaled by `scale`, padded right and
  // bottom with black to `padded` (multiples of 32), and decodes the people,
  // in frame pixels (returned as observations of a width x height frame).
  std::vector<BodyObservation> people(cv::dnn::Net& net, const cv::Mat& frame, const cv::Rect& region, double scale,
                                      cv::Size paddedSize, int topK, float minScore) {
    const int w = std::clamp(static_cast<int>(std::lround(region.width * scale)), 1, paddedSize.width);
    const int h = std::clamp(static_cast<int>(std::lround(region.height * scale)), 1, paddedSize.height);
    detail::resizeTo(frame(region), resized, cv::Size(w, h));
    cv::copyMakeBorder(resized, padded, 0, paddedSize.height - h, 0, paddedSize.width - w, cv::BORDER_CONSTANT,
                       cv::Scalar::all(0));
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
                m.size[1] == kOutputChannels[i] && m.size[2] == paddedSize.height / kStride &&
                m.size[3] == paddedSize.width / kStride);
    }

    movenet::Heads heads;
    heads.rows = outs[0].size[2];
    heads.cols = outs[0].size[3];
    heads.center = outs[0].ptr<float>();
    heads.heatmap = outs[1].ptr<float>();
    heads.regress = outs[2].ptr<float>();
    heads.offset = outs[3].ptr<float>();
    heads.boxScale = outs[4].ptr<float>();
    heads.boxOffset = outs[5].ptr<float>();

    // Cell to frame pixel: kStride input pixels a cell, undo the scaling,
    // then move to the region's place in the frame.
    const double sx = kStride * static_cast<double>(region.width) / w;
    const double sy = kStride * static_cast<double>(region.height) / h;
    const double fw = frame.cols, fh = frame.rows;
    std::vector<BodyObservation> out;
    for (const movenet::Person& person : movenet::decode(heads, topK, minScore)) {
      BodyObservation body;
      for (size_t k = 0; k < person.joints.size(); ++k) {
        const movenet::Joint& j = person.joints[k];
        JointPoint p;
        p.x = (j.col * sx + region.x) / fw;
        p.y = 1.0 - (j.row * sy + region.y) / fh;
        p.confidence = j.score;
        body.joints[k] = p;
      }
      out.push_back(body);
    }
    return out;
  }
};

MoveNetDetector::MoveNetDetector(std::unique_ptr<Impl> impl, const MoveNetOptions& options)
    : impl_(std::move(impl)), options_(options) {}

MoveNetDetector::~MoveNetDetector() = default;

std::unique_ptr<MoveNetDetector> MoveNetDetector::create(const std::string& modelPath, std::string& error,
                                                         const MoveNetOptions& options) {
  try {
    auto impl = std::make_unique<Impl>();
    impl->imageNet = loadNet(modelPath);
    impl->cropNet = loadNet(modelPath);
    // One small pass proves the six heads are there with the expected shapes.
    const int side = 2 * kSizeStep;
    cv::Mat black(side, side, CV_8UC4, cv::Scalar::all(0));
    impl->people(impl->imageNet, black, cv::Rect(0, 0, side, side), 1.0, cv::Size(side, side), 1, 1.0f);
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
    const cv::Mat frame = detail::wrapBgra(image);
    const int longSide = std::max(kSizeStep, roundUp(options_.longSide, kSizeStep));
    const double scale = static_cast<double>(longSide) / std::max(frame.cols, frame.rows);
    const cv::Size scaled(std::max(1, static_cast<int>(std::lround(frame.cols * scale))),
                          std::max(1, static_cast<int>(std::lround(frame.rows * scale))));
    const cv::Size padded(roundUp(scaled.width, kSizeStep), roundUp(scaled.height, kSizeStep));
    return impl_->people(impl_->imageNet, frame, cv::Rect(0, 0, frame.cols, frame.rows), scale, padded,
                         options_.topK, options_.personScore);
  } catch (const cv::Exception&) {
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool MoveNetDetector::addBodiesNearFaces(const ImageView& image, const std::vector<FaceObservation>& faces,
                                         std::vector<BodyObservation>& bodies) {
  if (faces.empty() || options_.maxGuidedCrops <= 0) return true;
  if (!detail::isUsableImage(image)) return false;
  try {
    const cv::Mat frame = detail::wrapBgra(image);
    const double W = frame.cols, H = frame.rows;

    // Largest faces first: they are the people most worth a pose.
    std::vector<guidance::PixelBox> boxes;
    for (const FaceObservation& f : faces) boxes.push_back(guidance::facePixels(f, W, H));
    std::stable_sort(boxes.begin(), boxes.end(), [](const guidance::PixelBox& a, const guidance::PixelBox& b) {
      return a.width * a.height > b.width * b.height;
    });

    const int side = std::max(kSizeStep, roundUp(options_.guidedInputSide, kSizeStep));
    const cv::Rect whole(0, 0, frame.cols, frame.rows);
    int crops = 0;
    for (const guidance::PixelBox& face : boxes) {
      if (crops >= options_.maxGuidedCrops) break;
      if (!(face.width >= 1 && face.height >= 1)) continue;
      const bool covered = std::any_of(bodies.begin(), bodies.end(),
                                       [&](const BodyObservation& b) { return guidance::noseInside(b, face, W, H); });
      if (covered) continue;

      const guidance::PixelBox c = guidance::cropAround(face);
      const cv::Rect region =
          cv::Rect(static_cast<int>(std::floor(c.left)), static_cast<int>(std::floor(c.top)),
                   static_cast<int>(std::ceil(c.width)), static_cast<int>(std::ceil(c.height))) &
          whole;
      if (region.width < 1 || region.height < 1) continue;
      ++crops;
      // Scaled as the whole crop would be, so the face keeps its size in the
      // network input even where the crop is cut by the image edge.
      const double cropScale = side / std::max(c.width, c.height);
      const std::vector<BodyObservation> found = impl_->people(impl_->cropNet, frame, region, cropScale,
                                                               cv::Size(side, side), options_.topK, options_.personScore);
      // The person of this face: its kept nose inside the face, best nose first.
      const BodyObservation* best = nullptr;
      for (const BodyObservation& b : found)
        if (guidance::noseInside(b, face, W, H) && (!best || b.joints[0]->confidence > best->joints[0]->confidence))
          best = &b;
      if (!best) continue;

      // A body of the same person gives way, unless it is the pose of another face.
      auto poseOfAnotherFace = [&](const BodyObservation& b) {
        return std::any_of(boxes.begin(), boxes.end(), [&](const guidance::PixelBox& other) {
          return &other != &face && guidance::noseInside(b, other, W, H);
        });
      };
      bodies.erase(std::remove_if(bodies.begin(), bodies.end(),
                                  [&](const BodyObservation& b) {
                                    return guidance::samePerson(b, *best, W, H, face.width) && !poseOfAnotherFace(b);
                                  }),
                   bodies.end());
      bodies.push_back(*best);
    }
    return true;
  } catch (const cv::Exception&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace facepose
