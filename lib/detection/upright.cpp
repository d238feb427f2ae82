#include "detection/upright.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "image_input.h"

namespace facepose {

namespace {

int normalTurns(int clockwiseTurns) { return ((clockwiseTurns % 4) + 4) % 4; }

}  // namespace

bool turnImage(const ImageView& frame, int clockwiseTurns, Image& out) {
  const int turns = normalTurns(clockwiseTurns);
  if (!detail::isUsableImage(frame)) {
    out = Image{};
    return false;
  }
  const bool sideways = turns % 2 == 1;
  if (!out.reshape(sideways ? frame.height : frame.width, sideways ? frame.width : frame.height)) return false;
  const cv::Mat src = detail::wrapBgra(frame);
  cv::Mat dst(out.height(), out.width(), CV_8UC4, out.data(), static_cast<size_t>(out.stride()));
  try {
    if (turns == 0)
      src.copyTo(dst);
    else
      cv::rotate(src, dst, turns == 1 ? cv::ROTATE_90_CLOCKWISE : turns == 2 ? cv::ROTATE_180 : cv::ROTATE_90_COUNTERCLOCKWISE);
  } catch (const cv::Exception&) {
    out = Image{};
    return false;
  }
  return true;
}

Point frameFromTurned(Point turned, int clockwiseTurns, int frameWidth, int frameHeight) {
  const double u = turned.x, v = turned.y;
  switch (normalTurns(clockwiseTurns)) {
    case 1: return Point{v, frameHeight - u};
    case 2: return Point{frameWidth - u, frameHeight - v};
    case 3: return Point{frameWidth - v, u};
    default: return turned;
  }
}

Box frameFromTurned(const Box& turned, int clockwiseTurns, int frameWidth, int frameHeight) {
  const Point a = frameFromTurned(Point{turned.x, turned.y}, clockwiseTurns, frameWidth, frameHeight);
  const Point b = frameFromTurned(Point{turned.right(), turned.bottom()}, clockwiseTurns, frameWidth, frameHeight);
  const double left = std::min(a.x, b.x), top = std::min(a.y, b.y);
  return Box{left, top, std::max(a.x, b.x) - left, std::max(a.y, b.y) - top};
}

}  // namespace facepose
