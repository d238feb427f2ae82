#include "movenet.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "image_input.h"
#include "pose_decode.h"
#include "pose_guidance.h"

namespace facepose {

const inference::ModelSignature& moveNetSignature() {
  static const inference::ModelSignature signature{
      "input", {"center", "kpt_heatmap", "kpt_regress", "kpt_offset", "box_scale", "box_offset"}};
  return signature;
}

namespace {

constexpr int64_t kOutputChannels[] = {1, kJointCount, 2 * kJointCount, 2 * kJointCount, 2, 2};
constexpr int kStride = 4;     // input pixels a heatmap cell
constexpr int kSizeStep = 32;  // the network's input sides are multiples of this

int roundUp(int v, int step) { return (v + step - 1) / step * step; }

}  // namespace

struct MoveNetDetector::Scratch {
  cv::Mat resized;
  cv::Mat padded;
  std::vector<float> input;
  std::vector<inference::OutputTensor> outputs;

  // Runs the network on `region` of the frame scaled by `scale`, padded right
  // and bottom with black to `paddedSize` (multiples of 32), and decodes the
  // people, as observations of the whole frame.
  Expected<std::vector<BodyObservation>> people(const inference::Session& session, const cv::Mat& frame,
                                                const cv::Rect& region, double scale, cv::Size paddedSize, int topK,
                                                float minScore) {
    const int w = std::clamp(static_cast<int>(std::lround(region.width * scale)), 1, paddedSize.width);
    const int h = std::clamp(static_cast<int>(std::lround(region.height * scale)), 1, paddedSize.height);
    detail::resizeTo(frame(region), resized, cv::Size(w, h));
    cv::copyMakeBorder(resized, padded, 0, paddedSize.height - h, 0, paddedSize.width - w, cv::BORDER_CONSTANT,
                       cv::Scalar::all(0));
    input.resize(static_cast<size_t>(3) * paddedSize.area());
    detail::toRgbPlanes(padded, input.data());

    const int64_t rows = paddedSize.height / kStride;
    const int64_t cols = paddedSize.width / kStride;
    inference::InputTensor in{{1, 3, paddedSize.height, paddedSize.width}, input};
    if (Status ran = session.run(in, outputs); !ran) return ran.error();
    for (size_t i = 0; i < outputs.size(); ++i)
      if (outputs[i].shape != std::vector<int64_t>{1, kOutputChannels[i], rows, cols})
        return Error{"pose network output of unexpected shape"};

    movenet::Heads heads;
    heads.rows = static_cast<int>(rows);
    heads.cols = static_cast<int>(cols);
    heads.center = outputs[0].values;
    heads.heatmap = outputs[1].values;
    heads.regress = outputs[2].values;
    heads.offset = outputs[3].values;
    heads.boxScale = outputs[4].values;
    heads.boxOffset = outputs[5].values;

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

MoveNetDetector::MoveNetDetector(std::shared_ptr<const inference::Session> session, const MoveNetOptions& options)
    : session_(std::move(session)), scratch_(std::make_unique<Scratch>()), options_(options) {}

MoveNetDetector::~MoveNetDetector() = default;

Expected<std::vector<BodyObservation>> MoveNetDetector::detectBodies(const ImageView& image) {
  if (!detail::isUsableImage(image)) return Error{"unusable image"};
  try {
    const cv::Mat frame = detail::wrapBgra(image);
    const int longSide = std::max(kSizeStep, roundUp(options_.longSide, kSizeStep));
    const double scale = static_cast<double>(longSide) / std::max(frame.cols, frame.rows);
    const cv::Size scaled(std::max(1, static_cast<int>(std::lround(frame.cols * scale))),
                          std::max(1, static_cast<int>(std::lround(frame.rows * scale))));
    const cv::Size padded(roundUp(scaled.width, kSizeStep), roundUp(scaled.height, kSizeStep));
    return scratch_->people(*session_, frame, cv::Rect(0, 0, frame.cols, frame.rows), scale, padded, options_.topK,
                            options_.personScore);
  } catch (const cv::Exception& e) {
    return Error{std::string("pose detection failed: ") + e.what()};
  }
}

Status MoveNetDetector::addBodiesNearFaces(const ImageView& image, const std::vector<FaceObservation>& faces,
                                           std::vector<BodyObservation>& bodies) {
  if (faces.empty() || options_.maxGuidedCrops <= 0) return {};
  if (!detail::isUsableImage(image)) return Error{"unusable image"};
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
      Expected<std::vector<BodyObservation>> found = scratch_->people(
          *session_, frame, region, cropScale, cv::Size(side, side), options_.topK, options_.personScore);
      if (!found) return found.error();
      // The person of this face: its kept nose inside the face, best nose first.
      const BodyObservation* best = nullptr;
      for (const BodyObservation& b : *found)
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
    return {};
  } catch (const cv::Exception& e) {
    return Error{std::string("pose detection failed: ") + e.what()};
  }
}

}  // namespace facepose
