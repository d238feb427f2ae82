#include "overlay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include <opencv2/imgproc.hpp>

#include "geometry.h"

namespace annotate {
namespace {

using facepose::Joint;
using facepose::PoseResult;

cv::Point at(double x, double y) { return cv::Point(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))); }

// Text on a dark plate so it reads on any background.
void label(cv::Mat& img, const std::string& text, cv::Point origin, double scale, const cv::Scalar& colour) {
  int baseline = 0;
  const int thickness = std::max(1, static_cast<int>(std::lround(scale * 1.5)));
  const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline);
  const cv::Rect plate(origin.x - 2, origin.y - size.height - 3, size.width + 4, size.height + baseline + 5);
  cv::rectangle(img, plate & cv::Rect(0, 0, img.cols, img.rows), cv::Scalar(20, 20, 20, 255), cv::FILLED);
  cv::putText(img, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, colour, thickness, cv::LINE_AA);
}

void drawPose(cv::Mat& img, const PoseResult& pose, const cv::Scalar& colour, int thickness) {
  const auto& b = pose.bbox;
  cv::rectangle(img, cv::Rect(static_cast<int>(b.x), static_cast<int>(b.y), static_cast<int>(b.w), static_cast<int>(b.h)),
                colour, std::max(1, thickness / 2));
  std::array<const facepose::KeypointResult*, facepose::kJointCount> byJoint{};
  for (const auto& k : pose.keypoints) byJoint[facepose::jointIndex(k.joint)] = &k;
  auto joint = [&](Joint j) { return byJoint[facepose::jointIndex(j)]; };
  for (const auto& [from, to] : limbs()) {
    const auto* a = joint(from);
    const auto* c = joint(to);
    if (a != nullptr && c != nullptr) cv::line(img, at(a->x, a->y), at(c->x, c->y), colour, thickness, cv::LINE_AA);
  }
  for (const auto& k : pose.keypoints) cv::circle(img, at(k.x, k.y), thickness + 2, colour, cv::FILLED, cv::LINE_AA);
}

}  // namespace

const std::vector<std::pair<Joint, Joint>>& limbs() {
  static const std::vector<std::pair<Joint, Joint>> kLimbs = {
      {Joint::Nose, Joint::LeftEye},           {Joint::Nose, Joint::RightEye},
      {Joint::LeftEye, Joint::LeftEar},        {Joint::RightEye, Joint::RightEar},
      {Joint::LeftShoulder, Joint::RightShoulder}, {Joint::LeftShoulder, Joint::LeftElbow},
      {Joint::LeftElbow, Joint::LeftWrist},    {Joint::RightShoulder, Joint::RightElbow},
      {Joint::RightElbow, Joint::RightWrist},  {Joint::LeftShoulder, Joint::LeftHip},
      {Joint::RightShoulder, Joint::RightHip}, {Joint::LeftHip, Joint::RightHip},
      {Joint::LeftHip, Joint::LeftKnee},       {Joint::LeftKnee, Joint::LeftAnkle},
      {Joint::RightHip, Joint::RightKnee},     {Joint::RightKnee, Joint::RightAnkle}};
  return kLimbs;
}

void drawMarks(cv::Mat& bgra, const FrameMarks& marks, ResultsKind kind) {
  const double scale = std::max(0.4, bgra.rows / 1440.0);
  const int thickness = std::max(1, static_cast<int>(std::lround(bgra.rows / 360.0)));
  std::vector<bool> faceMatched(marks.faces.size()), poseMatched(marks.poses.size());
  for (const auto& pair : marks.pairs) {
    if (pair.face < faceMatched.size()) faceMatched[pair.face] = true;
    if (pair.pose < poseMatched.size()) poseMatched[pair.pose] = true;
  }

  if (kind == ResultsKind::RegionScan) {
    if (marks.region) {
      const auto& r = *marks.region;
      cv::rectangle(bgra, cv::Rect(static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.w), static_cast<int>(r.h)),
                    kRegion, thickness, cv::LINE_8);
    }
    for (const auto& pose : marks.poses) drawPose(bgra, pose, kWholeFramePose, thickness);
    for (const auto& pose : marks.regionPoses) drawPose(bgra, pose, kRegionPose, thickness);
  } else {
    for (size_t i = 0; i < marks.poses.size(); ++i)
      drawPose(bgra, marks.poses[i], poseMatched[i] ? kMatchedPose : kLonePose, thickness);
  }

  for (size_t i = 0; i < marks.faces.size(); ++i) {
    const auto& f = marks.faces[i];
    const bool matched = kind == ResultsKind::RegionScan || faceMatched[i];
    const cv::Scalar colour = matched ? kMatchedFace : kLoneFace;
    cv::rectangle(bgra, cv::Rect(static_cast<int>(f.x), static_cast<int>(f.y), static_cast<int>(f.w), static_cast<int>(f.h)),
                  colour, thickness, cv::LINE_8);
    if (kind == ResultsKind::SyncResult) {
      char text[32];
      std::snprintf(text, sizeof text, "%.2f", static_cast<double>(f.confidence));
      label(bgra, text, cv::Point(static_cast<int>(f.x), static_cast<int>(f.y) - 4), scale, colour);
    }
  }

  for (const auto& pair : marks.pairs) {
    if (pair.face >= marks.faces.size() || pair.pose >= marks.poses.size()) continue;
    const auto& f = marks.faces[pair.face];
    const auto* nose = facepose::noseOf(marks.poses[pair.pose]);
    if (nose == nullptr) continue;
    const facepose::Point c = facepose::faceCenter(f.x, f.y, f.w, f.h);
    cv::line(bgra, at(c.x, c.y), at(nose->x, nose->y), kPairLine, thickness, cv::LINE_AA);
    char text[32];
    std::snprintf(text, sizeof text, "%.0f px", pair.distance);
    label(bgra, text, at((c.x + nose->x) / 2 + 4, (c.y + nose->y) / 2), scale, kPairLine);
  }

  std::string corner = "frame " + std::to_string(marks.frame) + "  faces " + std::to_string(marks.faces.size());
  if (kind == ResultsKind::RegionScan)
    corner += "  poses " + std::to_string(marks.poses.size()) + "  region poses " + std::to_string(marks.regionPoses.size());
  else
    corner += "  poses " + std::to_string(marks.poses.size()) + "  pairs " + std::to_string(marks.pairs.size());
  const int line = static_cast<int>(std::lround(30 * scale / 0.5));
  label(bgra, corner, cv::Point(8, 8 + line), scale * 1.2, cv::Scalar(255, 255, 255, 255));
}

}  // namespace annotate
