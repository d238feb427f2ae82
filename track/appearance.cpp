#include "appearance.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "detection/upright.h"
#include "turned_records.h"

namespace track {

namespace {

using facepose::Box;
using facepose::Joint;
using facepose::KeypointResult;
using facepose::PoseResult;

// Samples per side of a part at most: enough for histograms of 28 and 32 bins.
constexpr int kSamplesPerSide = 24;

std::optional<facepose::Point> jointAt(const PoseResult& pose, Joint j) {
  for (const KeypointResult& k : pose.keypoints)
    if (k.joint == j) return facepose::Point{k.x, k.y};
  return std::nullopt;
}

// The torso, the legs and the head: torso and legs from the joints where
// they are seen, from the pose's box where they are not; the head only from
// its joints.
std::array<std::optional<Box>, kParts> partsOf(const PoseResult& pose) {
  const Box box = facepose::boxOf(pose.bbox);
  Box torso{box.x + 0.25 * box.w, box.y + 0.25 * box.h, 0.5 * box.w, 0.3 * box.h};
  Box legs{box.x + 0.25 * box.w, box.y + 0.6 * box.h, 0.5 * box.w, 0.3 * box.h};
  const auto ls = jointAt(pose, Joint::LeftShoulder), rs = jointAt(pose, Joint::RightShoulder);
  const auto lh = jointAt(pose, Joint::LeftHip), rh = jointAt(pose, Joint::RightHip);
  if (ls && rs) {
    const double left = std::min(ls->x, rs->x), right = std::max(ls->x, rs->x);
    const double width = right - left;
    const double top = std::min(ls->y, rs->y);
    double bottom = top + 1.2 * width;
    if (lh || rh) bottom = std::max((lh ? lh->y : 0.0), (rh ? rh->y : 0.0));
    if (width >= 4 && bottom - top >= 4) {
      // Inside the shoulders: arms and background stay out.
      torso = Box{left + 0.15 * width, top + 0.1 * (bottom - top), 0.7 * width, 0.85 * (bottom - top)};
      const double legTop = bottom, legHeight = 0.8 * (bottom - top);
      const auto lk = jointAt(pose, Joint::LeftKnee), rk = jointAt(pose, Joint::RightKnee);
      double legBottom = legTop + legHeight;
      if (lk || rk) legBottom = std::max(lk ? lk->y : 0.0, rk ? rk->y : 0.0);
      if (legBottom - legTop >= 4) legs = Box{left + 0.1 * width, legTop, 0.8 * width, legBottom - legTop};
    }
  }
  // Hair and skin: a square around the face's joints, as wide as they
  // spread and at least half the shoulders.
  std::optional<Box> head;
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  int seen = 0;
  for (Joint j : {Joint::Nose, Joint::LeftEye, Joint::RightEye, Joint::LeftEar, Joint::RightEar})
    if (const auto p = jointAt(pose, j)) {
      x0 = std::min(x0, p->x), y0 = std::min(y0, p->y), x1 = std::max(x1, p->x), y1 = std::max(y1, p->y);
      ++seen;
    }
  if (seen >= 2) {
    double side = std::max(x1 - x0, y1 - y0) * 1.6;
    if (ls && rs) side = std::max(side, 0.5 * std::fabs(ls->x - rs->x));
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    head = Box{cx - side / 2, cy - side / 2, side, side};
  }
  // The torso in two halves: a jacket of two colours, or a shirt under an
  // open coat, is told from one of a single colour.
  const Box chest{torso.x, torso.y, torso.w, torso.h / 2};
  const Box belly{torso.x, torso.y + torso.h / 2, torso.w, torso.h / 2};
  return {chest, belly, legs, head};
}

// Writes the histograms of `part` to bins[0, kPartBins) and fine[0,
// kFinePartBins); false when the part is not wholly inside the image (a
// body cut by the frame's edge shows only some of its colours) or smaller
// than 4x4 pixels.
bool histogram(const facepose::ImageView& image, Box part, float* bins, float* fine) {
  const int x0 = static_cast<int>(std::lround(part.x)), y0 = static_cast<int>(std::lround(part.y));
  const int x1 = static_cast<int>(std::lround(part.right())), y1 = static_cast<int>(std::lround(part.bottom()));
  if (x0 < 0 || y0 < 0 || x1 > image.width || y1 > image.height || x1 - x0 < 4 || y1 - y0 < 4) return false;
  const int stepX = std::max(1, (x1 - x0) / kSamplesPerSide), stepY = std::max(1, (y1 - y0) / kSamplesPerSide);
  double total = 0;
  for (int y = y0; y < y1; y += stepY) {
    const uint8_t* row = image.pixels + static_cast<int64_t>(y) * image.stride;
    for (int x = x0; x < x1; x += stepX) {
      const uint8_t* p = row + 4 * x;
      const int b = p[0], g = p[1], r = p[2];
      const int hi = std::max({r, g, b}), lo = std::min({r, g, b});
      const double value = hi / 255.0, saturation = hi > 0 ? static_cast<double>(hi - lo) / hi : 0.0;
      int bin;
      if (saturation < 0.2 || value < 0.15) {
        bin = kColourBins + std::min(kGreyBins - 1, static_cast<int>(value * kGreyBins));
        // Shared between the two nearest of the finer levels by how near
        // each is: a grey a little lighter or darker (a person back in
        // other light) moves weight to the next level instead of jumping
        // to it.
        const double level = std::sqrt(value) * kFineGreyBins - 0.5;
        const int lower = static_cast<int>(std::floor(level));
        const double upperShare = level - lower;
        fine[kColourBins + std::clamp(lower, 0, kFineGreyBins - 1)] += static_cast<float>(1 - upperShare);
        fine[kColourBins + std::clamp(lower + 1, 0, kFineGreyBins - 1)] += static_cast<float>(upperShare);
      } else {
        const double range = hi - lo;
        double hue;  // degrees
        if (hi == r) hue = 60.0 * std::fmod((g - b) / range + 6.0, 6.0);
        else if (hi == g) hue = 60.0 * ((b - r) / range + 2.0);
        else hue = 60.0 * ((r - g) / range + 4.0);
        const int h = std::min(kHueBins - 1, static_cast<int>(hue / 360.0 * kHueBins));
        const int s = std::min(kSaturationBins - 1, static_cast<int>((saturation - 0.2) / 0.8 * kSaturationBins));
        bin = h * kSaturationBins + s;
        fine[bin] += 1;
      }
      bins[bin] += 1;
      total += 1;
    }
  }
  for (int i = 0; i < kPartBins; ++i) bins[i] = static_cast<float>(std::sqrt(bins[i] / total));
  for (int i = 0; i < kFinePartBins; ++i) fine[i] = static_cast<float>(std::sqrt(fine[i] / total));
  return true;
}

}  // namespace

std::vector<float> bodySignature(const facepose::ImageView& image, const PoseResult& pose) {
  const std::array<std::optional<Box>, kParts> parts = partsOf(pose);
  std::vector<float> out(kSignatureSize, 0.0f);
  auto measure = [&](int p) {
    const HistogramSpan coarse = histogramSpan(p), fine = histogramSpan(kParts + p);
    return parts[static_cast<size_t>(p)] &&
           histogram(image, *parts[static_cast<size_t>(p)], out.data() + coarse.start, out.data() + fine.start);
  };
  if (!measure(0) || !measure(1)) return {};
  // Legs or head out of view (a close-up, a person at the bottom edge, a
  // head not seen): the parts that are.
  for (int p = 2; p < kParts; ++p)
    if (!measure(p))
      for (const HistogramSpan h : {histogramSpan(p), histogramSpan(kParts + p)})
        std::fill(out.begin() + h.start, out.begin() + h.start + h.bins, 0.0f);
  return out;
}

facepose::Expected<std::vector<std::vector<float>>> bodySignatures(const facepose::ImageView& frame,
                                                                   const std::vector<facepose::PoseResult>& poses,
                                                                   int clockwiseTurns) {
  std::vector<std::vector<float>> out;
  out.reserve(poses.size());
  if (facepose::quarterTurns(clockwiseTurns) == 0) {
    for (const PoseResult& pose : poses) out.push_back(bodySignature(frame, pose));
    return out;
  }
  facepose::Expected<facepose::ImageView> shown = facepose::shownFrame(frame, clockwiseTurns);
  if (!shown) return shown.error();
  for (const PoseResult& pose : poses)
    out.push_back(bodySignature(*shown, facepose::turnedPose(pose, clockwiseTurns, frame.width, frame.height)));
  return out;
}

namespace {

// likeness() over the histograms first .. first + kParts - 1.
double likenessOver(const std::vector<float>& a, const std::vector<float>& b, int first) {
  if (a.size() != static_cast<size_t>(kSignatureSize) || b.size() != a.size()) return 0;
  double sum = 0;
  int shared = 0;
  for (int part = 0; part < kParts; ++part) {
    const HistogramSpan h = histogramSpan(first + part);
    double dot = 0, na = 0, nb = 0;
    for (size_t i = static_cast<size_t>(h.start); i < static_cast<size_t>(h.start + h.bins); ++i) {
      dot += static_cast<double>(a[i]) * b[i];
      na += static_cast<double>(a[i]) * a[i];
      nb += static_cast<double>(b[i]) * b[i];
    }
    if (na > 0 && nb > 0) {
      sum += dot;
      ++shared;
    }
  }
  return shared > 0 ? sum / shared : 0;
}

}  // namespace

double likeness(const std::vector<float>& a, const std::vector<float>& b) { return likenessOver(a, b, 0); }

double returnLikeness(const std::vector<float>& a, const std::vector<float>& b) { return likenessOver(a, b, kParts); }

void normaliseParts(std::vector<float>& signature) {
  if (signature.size() != static_cast<size_t>(kSignatureSize)) return;
  for (int histogram = 0; histogram < 2 * kParts; ++histogram) {
    const HistogramSpan h = histogramSpan(histogram);
    float* p = signature.data() + h.start;
    double n = 0;
    for (int i = 0; i < h.bins; ++i) n += static_cast<double>(p[i]) * p[i];
    if (n <= 0) continue;
    const double scale = 1.0 / std::sqrt(n);
    for (int i = 0; i < h.bins; ++i) p[i] = static_cast<float>(p[i] * scale);
  }
}

}  // namespace track
