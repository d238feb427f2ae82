#include "crop_region.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "detection/pixel_records.h"
#include "geometry.h"

namespace regionscan {

using facepose::Joint;

Rect faceCropRect(const facepose::FaceResult& face, int64_t frameWidth, int64_t frameHeight) {
  facepose::Point centre = facepose::faceCenter(face.x, face.y, face.w, face.h);
  double cw = 3.0 * static_cast<double>(face.w);
  double ch = 3.0 * static_cast<double>(face.h);
  double left = centre.x - cw / 2;
  double top = centre.y - ch / 2;
  return Rect{std::max(0.0, left), std::max(0.0, top), std::min(cw, static_cast<double>(frameWidth) - left),
              std::min(ch, static_cast<double>(frameHeight) - top)};
}

BBox regionPixels(const Rect& rect) {
  auto floorToInt = [](double v) { return facepose::truncToInt64(std::floor(v)); };
  return BBox{floorToInt(rect.x), floorToInt(rect.y), facepose::truncToInt64(std::fabs(rect.width)),
              facepose::truncToInt64(std::fabs(rect.height))};
}

std::optional<RegionImage> cropRegion(const facepose::ImageView& frame, const BBox& region) {
  if (region.w <= 0 || region.h <= 0 || region.w > kMaxRegionSide || region.h > kMaxRegionSide) return std::nullopt;
  RegionImage out;
  out.width = static_cast<int>(region.w);
  out.height = static_cast<int>(region.h);
  const size_t rowBytes = static_cast<size_t>(out.width) * 4;
  out.pixels.resize(rowBytes * static_cast<size_t>(out.height));
  // Opaque black, then the part of the frame that the region covers.
  for (size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
  const int64_t x0 = std::max<int64_t>(region.x, 0);
  const int64_t x1 = std::min<int64_t>(region.x + region.w, frame.width);
  const int64_t y0 = std::max<int64_t>(region.y, 0);
  const int64_t y1 = std::min<int64_t>(region.y + region.h, frame.height);
  if (frame.pixels == nullptr || x0 >= x1 || y0 >= y1) return out;
  for (int64_t y = y0; y < y1; ++y) {
    const uint8_t* src = frame.pixels + y * frame.stride + x0 * 4;
    uint8_t* dst = out.pixels.data() + static_cast<size_t>(y - region.y) * rowBytes +
                   static_cast<size_t>(x0 - region.x) * 4;
    std::memcpy(dst, src, static_cast<size_t>(x1 - x0) * 4);
  }
  return out;
}

std::optional<PoseResult> headAndShoulders(const facepose::BodyObservation& body, double width, double height) {
  static constexpr Joint kJoints[] = {Joint::Nose, Joint::LeftEye, Joint::RightEye, Joint::LeftShoulder,
                                      Joint::RightShoulder};
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double minX = kInf, minY = kInf, maxX = -kInf, maxY = -kInf;
  std::optional<std::pair<double, double>> nose;
  for (Joint joint : kJoints) {
    const auto& point = body.joints[static_cast<size_t>(joint)];
    if (!point || !(point->confidence > facepose::kJointConfidenceThreshold)) continue;
    double px = point->x * width;
    double py = (1 - point->y) * height;
    minX = std::min(minX, px);
    minY = std::min(minY, py);
    maxX = std::max(maxX, px);
    maxY = std::max(maxY, py);
    if (joint == Joint::Nose) nose = {px, py};
  }
  if (!nose) return std::nullopt;
  const double margin = facepose::kPoseBoxMargin;
  PoseResult pose;
  pose.bbox = BBox{facepose::truncToInt64(std::max(0.0, minX - margin)),
                   facepose::truncToInt64(std::max(0.0, minY - margin)),
                   facepose::truncToInt64((maxX - minX) + 2 * margin), facepose::truncToInt64((maxY - minY) + 2 * margin)};
  pose.noseX = nose->first;
  pose.noseY = nose->second;
  return pose;
}

std::vector<PoseResult> detectPoseInRegion(facepose::PoseDetector& detector, const facepose::ImageView& frame,
                                           int64_t width, int64_t height, const std::optional<Rect>& cropRect) {
  std::optional<RegionImage> region;
  facepose::ImageView image = frame;
  if (cropRect) {
    region = cropRegion(frame, regionPixels(*cropRect));
    if (!region) return {};
    image = region->view();
  }
  auto bodies = detector.detectBodies(image);
  std::vector<PoseResult> poses;
  if (!bodies) return poses;
  for (const auto& body : *bodies)
    if (auto pose = headAndShoulders(body, static_cast<double>(width), static_cast<double>(height)))
      poses.push_back(*pose);
  return poses;
}

}  // namespace regionscan
