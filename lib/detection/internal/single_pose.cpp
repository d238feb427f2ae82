#include "single_pose.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/pixel_records.h"
#include "image_input.h"

namespace facepose {

namespace singlepose {

namespace {

// The weights the original graph adds to distances (stored as float16).
constexpr float kCentreBias = 1.8f;
constexpr float kJointBias = 1.7998046875f;
// Joints counted for a body's extent.
constexpr float kCropJointScore = 0.2f;
// A body seen without its hips gets a crop of at least this many head spans
// (the extent of the face joints), its centre this share of the crop's side
// below the head: the head in the top fifth, the body below it in view. On
// the labelled pose sets this finds a man at a table seen to his chest
// (OKS 0.22 -> 0.75); anywhere from 6 to 8 spans, with the head 0.2-0.4 of
// the side above the centre, gives the same people.
constexpr double kHeadSpans = 6;
constexpr double kHeadAboveCentre = 0.3;
constexpr size_t kPlane = static_cast<size_t>(kCells) * kCells;

// The centre score's divisor at each cell: it depends on the cell alone.
const std::array<float, kPlane>& centreDivisors() {
  static const std::array<float, kPlane> divisors = [] {
    const float half = kCells / 2.0f;
    std::array<float, kPlane> d{};
    for (int y = 0; y < kCells; ++y)
      for (int x = 0; x < kCells; ++x) d[static_cast<size_t>(y * kCells + x)] = std::hypot(y - half, x - half) + kCentreBias;
    return d;
  }();
  return divisors;
}

}  // namespace

std::array<Point, kJointCount> decode(const Heads& heads) {
  const std::array<float, kPlane>& divisor = centreDivisors();
  int cy = 0, cx = 0;
  float best = -1;
  for (int y = 0; y < kCells; ++y)
    for (int x = 0; x < kCells; ++x) {
      const float w = heads.center[y * kCells + x] / divisor[static_cast<size_t>(y * kCells + x)];
      if (w > best) best = w, cy = y, cx = x;
    }
  std::array<Point, kJointCount> joints;
  const size_t at = static_cast<size_t>(cy) * kCells + cx;
  for (int k = 0; k < kJointCount; ++k) {
    const float jy = cy + heads.regress[(2 * k) * kPlane + at];
    const float jx = cx + heads.regress[(2 * k + 1) * kPlane + at];
    const float* heat = heads.heatmap + k * kPlane;
    int ry = 0, rx = 0;
    float top = -1;
    for (int y = 0; y < kCells; ++y)
      for (int x = 0; x < kCells; ++x) {
        const float w = heat[y * kCells + x] / (std::hypot(y - jy, x - jx) + kJointBias);
        if (w > top) top = w, ry = y, rx = x;
      }
    const size_t cell = static_cast<size_t>(ry) * kCells + rx;
    const float y = ry + heads.offset[(2 * k) * kPlane + cell];
    const float x = rx + heads.offset[(2 * k + 1) * kPlane + cell];
    joints[static_cast<size_t>(k)] = Point{x * kInputSide / kCells, y * kInputSide / kCells, heat[cell]};
  }
  return joints;
}

namespace {

// The box around the joints [first, last) scoring at least `minScore`; none
// when no such joint is there.
std::optional<Box> extentOf(const BodyObservation& body, size_t first, size_t last, float minScore) {
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (size_t k = first; k < last; ++k)
    if (const auto& j = body.joints[k]; j && j->confidence >= minScore) {
      x0 = std::min(x0, j->x), x1 = std::max(x1, j->x);
      y0 = std::min(y0, j->y), y1 = std::max(y1, j->y);
    }
  if (x0 > x1) return std::nullopt;
  return Box{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

Box cropFor(const BodyObservation& body, float minScore) {
  const std::optional<Box> all = extentOf(body, 0, kJointCount, minScore);
  if (!all) return Box{};
  const double x0 = all->x, y0 = all->y, x1 = all->right(), y1 = all->bottom();
  double side = 1.25 * std::max({all->w, all->h, 1.0});
  auto mid = [&](facepose::Joint a, facepose::Joint b) -> std::optional<facepose::Point> {
    const auto& p = body[a];
    const auto& q = body[b];
    if (!p || !q || p->confidence < minScore || q->confidence < minScore) return std::nullopt;
    return facepose::Point{(p->x + q->x) / 2, (p->y + q->y) / 2};
  };
  const auto shoulders = mid(facepose::Joint::LeftShoulder, facepose::Joint::RightShoulder);
  const auto hips = mid(facepose::Joint::LeftHip, facepose::Joint::RightHip);
  if (shoulders && hips) side = std::max(side, 4 * std::hypot(shoulders->x - hips->x, shoulders->y - hips->y));
  double cx = all->centre().x, cy = all->centre().y;
  // The lower body was not seen: it is below the head, out of the joints'
  // extent.
  const std::optional<Box> head =
      hips ? std::nullopt : extentOf(body, 0, jointIndex(facepose::Joint::LeftShoulder), minScore);
  if (head && kHeadSpans * std::max(head->w, head->h) > side) {
    side = kHeadSpans * std::max(head->w, head->h);
    cx = head->centre().x;
    cy = head->centre().y + kHeadAboveCentre * side;
    // Joints already found stay in view (a hand raised above the head).
    side = std::max(side, 2 * std::max({cx - x0, x1 - cx, cy - y0, y1 - cy}));
  }
  return Box{cx - side / 2, cy - side / 2, side, side};
}

}  // namespace singlepose

const inference::ModelSignature& singlePoseSignature() {
  static const inference::ModelSignature signature{"input", {"center", "kpt_heatmap", "kpt_regress", "kpt_offset"}};
  return signature;
}

struct RefinedPoseDetector::Scratch {
  cv::Mat crop;
  std::vector<float> input;
  std::vector<inference::OutputTensor> outputs;
};

RefinedPoseDetector::RefinedPoseDetector(std::unique_ptr<PoseDetector> people,
                                         std::shared_ptr<const inference::Session> session)
    : people_(std::move(people)), session_(std::move(session)), scratch_(std::make_unique<Scratch>()) {}

RefinedPoseDetector::~RefinedPoseDetector() = default;

Expected<std::vector<BodyObservation>> RefinedPoseDetector::detectBodies(const ImageView& image) {
  auto bodies = people_->detectBodies(image);
  if (!bodies) return bodies.error();
  return refine(image, std::move(*bodies));
}

Expected<std::vector<BodyObservation>> RefinedPoseDetector::detectBodiesWithFaces(
    const ImageView& image, const std::vector<FaceObservation>& faces) {
  auto bodies = people_->detectBodiesWithFaces(image, faces);
  if (!bodies) return bodies.error();
  return refine(image, std::move(*bodies));
}

Expected<std::vector<BodyObservation>> RefinedPoseDetector::refine(const ImageView& image,
                                                                   std::vector<BodyObservation> bodies) {
  namespace sp = singlepose;
  if (bodies.empty()) return bodies;
  if (!detail::isUsableImage(image)) return Error{"unusable image"};
  try {
    Scratch& s = *scratch_;
    const cv::Mat bgra = detail::wrapBgra(image);
    const size_t side = sp::kInputSide, plane = side * side * 3;
    std::vector<Box> crops;
    for (const BodyObservation& b : bodies) crops.push_back(sp::cropFor(b, sp::kCropJointScore));
    s.input.assign(plane * bodies.size(), -1.0f);
    for (size_t i = 0; i < bodies.size(); ++i) {
      if (crops[i].area() <= 0) continue;
      const double scale = sp::kInputSide / crops[i].w;
      const cv::Matx23d toInput(scale, 0, -crops[i].x * scale, 0, scale, -crops[i].y * scale);
      // Bilinear both ways: warpAffine has no area averaging (it takes
      // INTER_AREA for INTER_LINEAR).
      cv::warpAffine(bgra, s.crop, toInput, cv::Size(sp::kInputSide, sp::kInputSide), cv::INTER_LINEAR,
                     cv::BORDER_CONSTANT, cv::Scalar::all(0));
      detail::toRgbPlanes(s.crop, s.input.data() + i * plane);
    }
    const int64_t n = static_cast<int64_t>(bodies.size());
    inference::InputTensor tensor{{n, 3, sp::kInputSide, sp::kInputSide}, s.input};
    if (Status ran = session_->run(tensor, s.outputs); !ran) return ran.error();
    const size_t cells = static_cast<size_t>(sp::kCells) * sp::kCells;
    const size_t per[] = {1, kJointCount, 2 * kJointCount, 2 * kJointCount};
    for (size_t o = 0; o < 4; ++o)
      if (s.outputs[o].elementCount() != static_cast<int64_t>(per[o] * cells) * n)
        return Error{"pose network output of unexpected size"};
    for (size_t i = 0; i < bodies.size(); ++i) {
      if (crops[i].area() <= 0) continue;
      const sp::Heads heads{s.outputs[0].values + i * per[0] * cells, s.outputs[1].values + i * per[1] * cells,
                            s.outputs[2].values + i * per[2] * cells, s.outputs[3].values + i * per[3] * cells};
      const auto joints = sp::decode(heads);
      const double toImage = crops[i].w / sp::kInputSide;
      for (size_t k = 0; k < joints.size(); ++k) {
        auto& slot = bodies[i].joints[k];
        if (joints[k].score < kJointConfidenceThreshold) continue;
        if (slot && slot->confidence > joints[k].score) continue;
        slot = JointPoint{crops[i].x + joints[k].x * toImage, crops[i].y + joints[k].y * toImage, joints[k].score};
      }
    }
    return bodies;
  } catch (const cv::Exception& e) {
    return Error{std::string("pose refinement failed: ") + e.what()};
  }
}

}  // namespace facepose
