/*
 * Cuts the neighbourhood of a face out of a frame and looks for head-and-shoulders poses there, or
 * on the whole frame. faceCropRect gives a fractional rectangle, regionPixels rounds it,
 * cropRegion copies those pixels, and detectPoseInRegion runs the detector on the copy and reduces
 * each body through headAndShoulders. Poses found in a region stay in its own coordinates, so
 * callers need the origin from regionPixels to place them in the frame.
 */
#include "crop_region.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "detection/pixel_records.h"
#include "geometry.h"

namespace regionscan {

using facepose::Joint;

// Width and height are measured from the unclamped left and top, so a region pushed in from the
// left keeps its size. With a face 100 wide centred on x = 60, left is -90 and the result starts
// at 0, 300 wide; centred on 1850 in a 1920 frame, left is 1700 and 220 remain.
Rect faceCropRect(const facepose::FaceResult& face, int64_t frameWidth, int64_t frameHeight) {
  facepose::Point centre = facepose::faceCenter(face.x, face.y, face.w, face.h);
  double cw = 3.0 * static_cast<double>(face.w);
  double ch = 3.0 * static_cast<double>(face.h);
  double left = centre.x - cw / 2;
  double top = centre.y - ch / 2;
  return Rect{std::max(0.0, left), std::max(0.0, top), std::min(cw, static_cast<double>(frameWidth) - left),
              std::min(ch, static_cast<double>(frameHeight) - top)};
}

// A face 3 wide centred on 20 gives left 15.5 and width 9, hence x = 15 and w = 9.
BBox regionPixels(const Rect& rect) {
  auto floorToInt = [](double v) { return facepose::truncToInt64(std::floor(v)); };
  return BBox{floorToInt(rect.x), floorToInt(rect.y), facepose::truncToInt64(std::fabs(rect.w)),
              facepose::truncToInt64(std::fabs(rect.h))};
}

std::optional<facepose::Image> cropRegion(const facepose::ImageView& frame, const BBox& region) {
  // Comes before the casts to int, which the size must fit.
  if (!facepose::withinImageLimits(region.w, region.h)) return std::nullopt;
  facepose::Image out;
  if (!out.reshape(static_cast<int>(region.w), static_cast<int>(region.h))) return std::nullopt;
  // Opaque black, then the part of the frame that the region covers.
  static constexpr uint8_t kBlack[4] = {0, 0, 0, 255};
  for (int y = 0; y < out.height(); ++y) {
    uint8_t* row = out.row(y);
    for (int x = 0; x < out.width(); ++x) std::memcpy(row + 4 * x, kBlack, 4);
  }
  const int64_t x0 = std::max<int64_t>(region.x, 0);
  const int64_t x1 = std::min<int64_t>(region.x + region.w, frame.width);
  const int64_t y0 = std::max<int64_t>(region.y, 0);
  const int64_t y1 = std::min<int64_t>(region.y + region.h, frame.height);
  // Without overlap the result is still an image, wholly black.
  if (frame.pixels == nullptr || x0 >= x1 || y0 >= y1) return out;
  for (int64_t y = y0; y < y1; ++y) {
    const uint8_t* src = frame.pixels + y * frame.stride + x0 * 4;
    uint8_t* dst = out.row(static_cast<int>(y - region.y)) + (x0 - region.x) * 4;
    std::memcpy(dst, src, static_cast<size_t>(x1 - x0) * 4);
  }
  return out;
}

std::optional<PoseResult> headAndShoulders(const facepose::BodyObservation& body) {
  static constexpr Joint kJoints[] = {Joint::Nose, Joint::LeftEye, Joint::RightEye, Joint::LeftShoulder,
                                      Joint::RightShoulder};
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double minX = kInf, minY = kInf, maxX = -kInf, maxY = -kInf;
  std::optional<std::pair<double, double>> nose;
  for (Joint joint : kJoints) {
    const std::optional<facepose::JointPoint> point = facepose::keptJoint(body, joint);
    if (!point) continue;
    const double px = point->x;
    const double py = point->y;
    minX = std::min(minX, px);
    minY = std::min(minY, py);
    maxX = std::max(maxX, px);
    maxY = std::max(maxY, py);
    if (joint == Joint::Nose) nose = {px, py};
  }
  // A kept nose has also set all four bounds, so no infinity reaches paddedPoseBox.
  if (!nose) return std::nullopt;
  const BBox box = facepose::paddedPoseBox(minX, minY, maxX, maxY);
  PoseResult pose;
  pose.bbox = box;
  pose.noseX = nose->first;
  pose.noseY = nose->second;
  return pose;
}

facepose::Expected<std::vector<PoseResult>> detectPoseInRegion(facepose::PoseDetector& detector,
                                                               const facepose::ImageView& frame,
                                                               const std::optional<Rect>& cropRect,
                                                               const facepose::Showing& showing) {
  // Declared outside the if because image only views these pixels, which must last through
  // detectBodies.
  std::optional<facepose::Image> region;
  facepose::ImageView image = frame;
  if (cropRect) {
    region = cropRegion(frame, regionPixels(*cropRect));
    if (!region) return std::vector<PoseResult>{};
    image = region->view();
  }
  auto bodies = facepose::detectBodies(detector, image, showing);
  if (!bodies) return bodies.error();
  std::vector<PoseResult> poses;
  for (const auto& body : *bodies)
    if (auto pose = headAndShoulders(body)) poses.push_back(*pose);
  return poses;
}

}  // namespace regionscan
