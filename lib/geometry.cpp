/*
 * Computes box overlap, maps points and boxes between a frame and its turned picture, sizes
 * pictures for square pixels and recognises nose names. The functions keep no state. Box mappings
 * send two opposite corners through the point mappings and rebuild the box from them.
 */
#include "geometry.h"

#include <algorithm>

namespace facepose {

double intersectionArea(const Box& a, const Box& b) {
  const double iw = std::min(a.right(), b.right()) - std::max(a.x, b.x);
  const double ih = std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y);
  // Both sides are tested, since two negative ones would multiply to a positive area.
  return iw > 0 && ih > 0 ? iw * ih : 0;
}

// Negative sides count as zero. Two 10x10 boxes shifted by 5 along one axis share 50 of 150,
// giving 1/3.
double iou(const Box& a, const Box& b) {
  const double areaA = std::max(0.0, a.w) * std::max(0.0, a.h);
  const double areaB = std::max(0.0, b.w) * std::max(0.0, b.h);
  if (areaA <= 0 || areaB <= 0) return 0;
  const double inter = intersectionArea(a, b);
  if (inter <= 0) return 0;
  return inter / (areaA + areaB - inter);
}

namespace {

// Takes the corners in either order, because a turn changes which one is top left.
Box boxAround(Point a, Point b) {
  const double left = std::min(a.x, b.x), top = std::min(a.y, b.y);
  return Box{left, top, std::max(a.x, b.x) - left, std::max(a.y, b.y) - top};
}

}  // namespace

// The remainder of a negative number is negative in C++, hence the added 4: -1 gives 3.
int quarterTurns(int clockwiseTurns) { return ((clockwiseTurns % 4) + 4) % 4; }

PictureSize squarePixelSize(int64_t width, int64_t height, double pixelShape) {
  // Written as a negation so that NaN also keeps the size.
  if (!(pixelShape > 0) || pixelShape == 1 || !std::isfinite(pixelShape)) return PictureSize{width, height};
  const auto stretched = [](int64_t side, double by) {
    return std::max<int64_t>(1, static_cast<int64_t>(std::llround(static_cast<double>(side) * by)));
  };
  // 720x576 at 16/15 becomes 768x576; 720x480 at 8/9 becomes 720x540.
  if (pixelShape > 1) return PictureSize{stretched(width, pixelShape), height};
  return PictureSize{width, stretched(height, 1 / pixelShape)};
}

Point turnedFromFrame(Point p, int clockwiseTurns, double frameWidth, double frameHeight) {
  switch (quarterTurns(clockwiseTurns)) {
    case 1: return Point{frameHeight - p.y, p.x};
    case 2: return Point{frameWidth - p.x, frameHeight - p.y};
    case 3: return Point{p.y, frameWidth - p.x};
    default: return p;
  }
}

// Inverse of turnedFromFrame, taking the sides of the unturned frame. In a 100x50 frame turned
// once, (10, 20) maps to (30, 10), and case 1 here returns (50 - 30 = 20) as y.
Point frameFromTurned(Point p, int clockwiseTurns, double frameWidth, double frameHeight) {
  switch (quarterTurns(clockwiseTurns)) {
    case 1: return Point{p.y, frameHeight - p.x};
    case 2: return Point{frameWidth - p.x, frameHeight - p.y};
    case 3: return Point{frameWidth - p.y, p.x};
    default: return p;
  }
}

Box turnedFromFrame(const Box& b, int clockwiseTurns, double frameWidth, double frameHeight) {
  return boxAround(turnedFromFrame(Point{b.x, b.y}, clockwiseTurns, frameWidth, frameHeight),
                   turnedFromFrame(Point{b.right(), b.bottom()}, clockwiseTurns, frameWidth, frameHeight));
}

Box frameFromTurned(const Box& b, int clockwiseTurns, double frameWidth, double frameHeight) {
  return boxAround(frameFromTurned(Point{b.x, b.y}, clockwiseTurns, frameWidth, frameHeight),
                   frameFromTurned(Point{b.right(), b.bottom()}, clockwiseTurns, frameWidth, frameHeight));
}

bool isNoseName(std::string_view name) {
  // Only ASCII letters can lower-case to the letters of "nose".
  constexpr std::string_view kNose = "nose";
  if (name.size() < kNose.size()) return false;
  // Each start position is tried afresh, so "noNose" fails at 0 and matches at 2.
  for (size_t i = 0; i + kNose.size() <= name.size(); ++i) {
    size_t j = 0;
    while (j < kNose.size()) {
      char c = name[i + j];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kNose[j]) break;
      ++j;
    }
    if (j == kNose.size()) return true;
  }
  return false;
}

}  // namespace facepose
