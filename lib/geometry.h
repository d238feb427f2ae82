// Plane geometry in image pixels (origin top-left, x right, y down): the
// box that detection and tracking work with, its overlap, and the face
// distance shared by all three programs (the city-block distance between
// the integer centre of a face box and a nose point).
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

namespace facepose {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// A box with fractional edges: left, top, width and height.
struct Box {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool operator==(const Box&) const = default;

  double right() const { return x + w; }
  double bottom() const { return y + h; }
  Point centre() const { return Point{x + w / 2, y + h / 2}; }
  double area() const { return w * h; }
  // Edges included.
  bool contains(double px, double py) const { return px >= x && px <= x + w && py >= y && py <= y + h; }
  bool contains(const Box& b) const { return contains(b.x, b.y) && contains(b.right(), b.bottom()); }
  bool overlaps(const Box& b) const { return b.x < right() && x < b.right() && b.y < bottom() && y < b.bottom(); }
};

// The area two boxes share; 0 when they do not overlap.
double intersectionArea(const Box& a, const Box& b);

// Intersection over union; 0 when either box is empty.
double iou(const Box& a, const Box& b);

// Centre of a box with integer halving that truncates toward zero:
// x = 10, w = 5 gives 12. Computed in 128 bits so that no box read from a
// file can overflow.
inline Point faceCenter(int64_t x, int64_t y, int64_t w, int64_t h) {
  auto half = [](int64_t origin, int64_t extent) {
    return static_cast<double>(static_cast<__int128>(origin) + extent / 2);
  };
  return Point{half(x, w), half(y, h)};
}

// |dx| + |dy|, not the straight-line distance.
inline double cityBlockDistance(Point a, double x, double y) {
  return std::fabs(a.x - x) + std::fabs(a.y - y);
}

// Pictures turned by quarter turns clockwise (a video's frames shown as its
// display matrix says; any integer is taken modulo 4), in continuous
// coordinates (a pixel's left edge at x, its right at x + 1), so that
// points map exactly both ways. The frame is frameWidth x frameHeight; the
// turned picture has the sides swapped on an odd number of turns.
int quarterTurns(int clockwiseTurns);  // 0 to 3
Point turnedFromFrame(Point frame, int clockwiseTurns, double frameWidth, double frameHeight);
Point frameFromTurned(Point turned, int clockwiseTurns, double frameWidth, double frameHeight);
// The box around the mapped corners.
Box turnedFromFrame(const Box& frame, int clockwiseTurns, double frameWidth, double frameHeight);
Box frameFromTurned(const Box& turned, int clockwiseTurns, double frameWidth, double frameHeight);

// A picture of `width` x `height` pixels, each `pixelShape` times as wide as
// it is high, made of square pixels: the axis that grows is stretched (wider
// pixels widen the picture, narrower ones heighten it), so that no detail is
// lost. Rounded, at least 1 px a side; a shape that is not above 0 leaves
// the size as it is.
struct PictureSize {
  int64_t width = 0;
  int64_t height = 0;
  bool operator==(const PictureSize&) const = default;
};
PictureSize squarePixelSize(int64_t width, int64_t height, double pixelShape);

// A keypoint name denotes the nose when, lower-cased, it contains "nose".
bool isNoseName(std::string_view name);

// The first element of `keypoints` whose `name` denotes the nose, or nullptr.
template <typename Range>
auto findNose(const Range& keypoints) -> decltype(&*std::begin(keypoints)) {
  for (const auto& k : keypoints)
    if (isNoseName(k.name)) return &k;
  return nullptr;
}

}  // namespace facepose
