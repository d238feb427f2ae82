#include "movenet.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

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

using detail::roundUpTo;

// The score of the body's most confident joint.
float strongestJoint(const BodyObservation& body) {
  float best = 0;
  for (const std::optional<JointPoint>& j : body.joints)
    if (j) best = std::max(best, j->confidence);
  return best;
}

}  // namespace

using guidance::ScoredBody;

// A part of the image to run the network on: `region` scaled by `scale` into
// the top-left of a `padded` input (multiples of 32, black beyond).
struct NetworkInput {
  cv::Rect region;
  double scale = 1;
};

struct MoveNetDetector::Scratch {
  cv::Mat resized;
  std::vector<float> input;
  std::vector<inference::OutputTensor> outputs;

  // Runs the network once on all `inputs` (one batch, every one padded to
  // `paddedSize`) and decodes each one's people scoring at least `minScore`.
  Expected<std::vector<std::vector<ScoredBody>>> people(const inference::Session& session, const cv::Mat& frame,
                                                        const std::vector<NetworkInput>& inputs, cv::Size paddedSize,
                                                        int topK, float minScore) {
    const size_t batch = inputs.size();
    const size_t itemValues = static_cast<size_t>(3) * paddedSize.area();
    input.resize(batch * itemValues);
    std::vector<cv::Size> scaled;
    for (size_t n = 0; n < batch; ++n) {
      const NetworkInput& in = inputs[n];
      const int w = std::clamp(static_cast<int>(std::lround(in.region.width * in.scale)), 1, paddedSize.width);
      const int h = std::clamp(static_cast<int>(std::lround(in.region.height * in.scale)), 1, paddedSize.height);
      scaled.emplace_back(w, h);
      detail::resizeTo(frame(in.region), resized, cv::Size(w, h));
      detail::toPaddedRgbPlanes(resized, paddedSize.width, paddedSize.height, input.data() + n * itemValues);
    }

    const int64_t rows = paddedSize.height / kStride;
    const int64_t cols = paddedSize.width / kStride;
    const int64_t items = static_cast<int64_t>(batch);
    inference::InputTensor in{{items, 3, paddedSize.height, paddedSize.width}, input};
    if (Status ran = session.run(in, outputs); !ran) return ran.error();
    for (size_t i = 0; i < outputs.size(); ++i)
      if (outputs[i].shape != std::vector<int64_t>{items, kOutputChannels[i], rows, cols})
        return Error{"pose network output of unexpected shape"};

    std::vector<std::vector<ScoredBody>> out(batch);
    for (size_t n = 0; n < batch; ++n) {
      // Item n's planes follow those of the items before it in every head.
      auto head = [&](size_t i) { return outputs[i].values + n * static_cast<size_t>(kOutputChannels[i] * rows * cols); };
      movenet::Heads heads;
      heads.rows = static_cast<int>(rows);
      heads.cols = static_cast<int>(cols);
      heads.center = head(0);
      heads.heatmap = head(1);
      heads.regress = head(2);
      heads.offset = head(3);
      heads.boxScale = head(4);
      heads.boxOffset = head(5);
      // Cell to image pixel: kStride input pixels a cell, undo the scaling,
      // then move to the region's place in the image.
      const cv::Rect& region = inputs[n].region;
      const double sx = kStride * static_cast<double>(region.width) / scaled[n].width;
      const double sy = kStride * static_cast<double>(region.height) / scaled[n].height;
      for (const movenet::Person& person : movenet::decode(heads, topK, minScore)) {
        ScoredBody found;
        found.score = person.score;
        for (size_t k = 0; k < person.joints.size(); ++k) {
          const movenet::Joint& j = person.joints[k];
          found.body.joints[k] = JointPoint{j.col * sx + region.x, j.row * sy + region.y, j.score};
        }
        out[n].push_back(found);
      }
    }
    return out;
  }

  // The whole image's people scoring at least `minScore`; those none of
  // whose joints scores `personJoint` are marked unsure.
  Expected<std::vector<ScoredBody>> wholeImage(const inference::Session& session, const cv::Mat& frame, int longSide,
                                               int topK, float minScore, float personJoint) {
    longSide = std::max(kSizeStep, roundUpTo(longSide, kSizeStep));
    const double scale = static_cast<double>(longSide) / std::max(frame.cols, frame.rows);
    const cv::Size scaledSize(std::max(1, static_cast<int>(std::lround(frame.cols * scale))),
                              std::max(1, static_cast<int>(std::lround(frame.rows * scale))));
    const cv::Size paddedSize(roundUpTo(scaledSize.width, kSizeStep), roundUpTo(scaledSize.height, kSizeStep));
    auto found = people(session, frame, {NetworkInput{cv::Rect(0, 0, frame.cols, frame.rows), scale}}, paddedSize,
                        topK, minScore);
    if (!found) return found.error();
    for (ScoredBody& b : found->front()) b.unsure = strongestJoint(b.body) < personJoint;
    return std::move(found->front());
  }

  // Adds the people of the coarse whole-image pass to `found`
  // (guidance::addSecondPass): replacing where it runs on every image
  // (coarseAlways), only adding where it runs on some.
  Status addCoarsePass(const inference::Session& session, const cv::Mat& frame, const MoveNetOptions& options,
                       float minScore, const std::vector<Box>& faces, std::vector<ScoredBody>& found) {
    auto more = wholeImage(session, frame, options.coarseLongSide, options.topK, minScore, options.personJoint);
    if (!more) return more.error();
    guidance::addSecondPass(found, *more, faces, /*replace=*/options.coarseAlways, options.personScore);
    return {};
  }
};

MoveNetDetector::MoveNetDetector(std::shared_ptr<const inference::Session> session, const MoveNetOptions& options)
    : session_(std::move(session)), scratch_(std::make_unique<Scratch>()), options_(options) {}

MoveNetDetector::~MoveNetDetector() = default;

bool MoveNetDetector::coarsePass() const {
  return options_.coarseLongSide > 0 &&
         roundUpTo(options_.coarseLongSide, kSizeStep) < std::max(kSizeStep, roundUpTo(options_.longSide, kSizeStep));
}

Expected<std::vector<BodyObservation>> MoveNetDetector::detectBodies(const ImageView& image) {
  if (!detail::isUsableImage(image)) return Error{"unusable image"};
  try {
    const cv::Mat frame = detail::wrapBgra(image);
    auto found = scratch_->wholeImage(*session_, frame, options_.longSide, options_.topK, options_.personScore,
                                      options_.personJoint);
    if (!found) return found.error();
    if (coarsePass() && options_.coarseAlways)
      if (Status added = scratch_->addCoarsePass(*session_, frame, options_, options_.personScore, {}, *found);
          !added)
        return added.error();
    std::vector<BodyObservation> bodies;
    for (ScoredBody& b : *found)
      if (!b.unsure) bodies.push_back(b.body);
    return bodies;
  } catch (const cv::Exception& e) {
    return Error{std::string("pose detection failed: ") + e.what()};
  }
}

Expected<std::vector<BodyObservation>> MoveNetDetector::detectBodiesWithFaces(
    const ImageView& image, const std::vector<FaceObservation>& faces) {
  if (faces.empty() || options_.maxGuidedCrops <= 0) return detectBodies(image);
  if (!detail::isUsableImage(image)) return Error{"unusable image"};
  try {
    const cv::Mat frame = detail::wrapBgra(image);
    const float minScore = std::min(options_.personScore, options_.faceConfirmedScore);
    auto found =
        scratch_->wholeImage(*session_, frame, options_.longSide, options_.topK, minScore, options_.personJoint);
    if (!found) return found.error();
    std::vector<Box> boxes;
    for (const FaceObservation& f : faces) boxes.push_back(f.box);
    const bool coarse = coarsePass();
    if (coarse && options_.coarseAlways)
      if (Status added = scratch_->addCoarsePass(*session_, frame, options_, minScore, boxes, *found); !added)
        return added.error();

    // The people of the whole image, with the weak ones that a face
    // confirms; the faces still without a body are `uncovered`.
    std::vector<BodyObservation> bodies;
    std::vector<size_t> uncovered;
    auto takeWholeImage = [&] {
      std::vector<BodyObservation> weak;
      bodies.clear();
      uncovered.clear();
      for (ScoredBody& b : *found) (b.score >= options_.personScore && !b.unsure ? bodies : weak).push_back(b.body);
      for (size_t f : guidance::largestFirst(boxes)) {
        const Box& face = boxes[f];
        if (!(face.w >= 1 && face.h >= 1) || guidance::covered(bodies, face)) continue;
        if (std::optional<size_t> person = guidance::personOfFace(weak, face)) {
          bodies.push_back(weak[*person]);
          weak.erase(weak.begin() + static_cast<std::ptrdiff_t>(*person));
        } else {
          uncovered.push_back(f);
        }
      }
    };
    takeWholeImage();
    if (coarse && !options_.coarseAlways && !uncovered.empty()) {
      if (Status added = scratch_->addCoarsePass(*session_, frame, options_, minScore, boxes, *found); !added)
        return added.error();
      takeWholeImage();
    }

    // Crops around the faces still without a body, in waves: the people a
    // crop shows serve every such face in view, so a crowd needs fewer
    // crops than faces.
    const int side = std::max(kSizeStep, roundUpTo(options_.guidedInputSide, kSizeStep));
    std::vector<size_t> pending = uncovered;
    int crops = 0;
    while (!pending.empty() && crops < options_.maxGuidedCrops) {
      const size_t room = static_cast<size_t>(std::min(options_.maxGuidedCrops - crops, std::max(1, options_.cropBatch)));
      const guidance::CropWave wave = guidance::planCropWave(boxes, pending, room, frame.cols, frame.rows);
      if (wave.crops.empty()) break;
      std::vector<NetworkInput> inputs;
      for (const guidance::CropWave::Crop& c : wave.crops) {
        const cv::Rect region(static_cast<int>(c.region.x), static_cast<int>(c.region.y), static_cast<int>(c.region.w),
                              static_cast<int>(c.region.h));
        // Scaled as the whole view would be, so the face keeps its size in
        // the network input even where the view is cut by the image edge.
        inputs.push_back(NetworkInput{region, side / std::max(c.view.w, c.view.h)});
      }
      auto people = scratch_->people(*session_, frame, inputs, cv::Size(side, side), options_.topK,
                                     options_.faceConfirmedScore);
      if (!people) return people.error();
      crops += static_cast<int>(wave.crops.size());
      for (size_t i = 0; i < wave.crops.size(); ++i) {
        std::vector<BodyObservation> candidates;
        for (ScoredBody& b : (*people)[i]) candidates.push_back(b.body);
        // The crop's own face first, then the other faces wholly in view.
        std::vector<size_t> inView{wave.crops[i].face};
        for (size_t g : uncovered)
          if (g != wave.crops[i].face && wave.crops[i].view.contains(boxes[g])) inView.push_back(g);
        for (size_t g : inView) {
          if (guidance::covered(bodies, boxes[g])) continue;
          if (std::optional<size_t> person = guidance::personOfFace(candidates, boxes[g]))
            guidance::addPersonOfFace(bodies, candidates[*person], boxes, g);
        }
      }
      pending.clear();
      for (size_t f : wave.later)
        if (!guidance::covered(bodies, boxes[f])) pending.push_back(f);
    }
    return bodies;
  } catch (const cv::Exception& e) {
    return Error{std::string("pose detection failed: ") + e.what()};
  }
}

}  // namespace facepose
