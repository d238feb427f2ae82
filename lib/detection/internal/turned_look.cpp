/*
 * Cuts a tilted square out of an image as an upright copy, runs the face detector on that copy and
 * maps the boxes found back into image pixels. One point mapping, imageFromUpright, both builds
 * the warp and later places each box's centre, so the two agree. No state is kept between calls.
 */
#include "turned_look.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include <opencv2/imgproc.hpp>

#include "image_input.h"

namespace facepose::detail {

namespace {

// The copy's pixel size in image pixels, and the turn as a cosine and sine.
struct Turn {
  double scale;
  double cos;
  double sin;
};

Turn turnOf(const Box& square, int side, double clockwiseDegrees) {
  const double radians = clockwiseDegrees * std::numbers::pi / 180;
  // Width alone sets the scale, so the box is taken to be square: 2048 wide at side 1024 gives 2
  // image pixels a copy pixel.
  return Turn{square.w / side, std::cos(radians), std::sin(radians)};
}

}  // namespace

Point imageFromUpright(Point upright, const Box& square, int side, double clockwiseDegrees) {
  const Turn t = turnOf(square, side, clockwiseDegrees);
  // With y down, a clockwise turn takes (x, y) to (x cos - y sin, x sin + y cos).
  const double dx = (upright.x - side / 2.0) * t.scale;
  const double dy = (upright.y - side / 2.0) * t.scale;
  const Point c = square.centre();
  return Point{c.x + dx * t.cos - dy * t.sin, c.y + dx * t.sin + dy * t.cos};
}

Box imageFaceFromUpright(const Box& upright, const Box& square, int side, double clockwiseDegrees) {
  const Point c = imageFromUpright(upright.centre(), square, side, clockwiseDegrees);
  const double scale = square.w / side;
  double w = std::fabs(upright.w) * scale, h = std::fabs(upright.h) * scale;
  const double quarter = std::fmod(std::fabs(clockwiseDegrees), 180.0);
  // The result stays axis-aligned. Folding by 180 treats opposite turns alike: -100 and 280 both
  // give 100 and swap, 200 gives 20 and does not.
  if (quarter > 45 && quarter < 135) std::swap(w, h);
  return Box{c.x - w / 2, c.y - h / 2, w, h};
}

Expected<std::vector<FaceObservation>> facesInTurnedSquare(FaceDetector& detector, const ImageView& image,
                                                           const Box& square, double clockwiseDegrees) {
  if (!isUsableImage(image)) return Error{"unusable image"};
  // The negated test also catches a NaN width. Such a square yields no faces rather than an error,
  // and side below is at least 2.
  if (!(square.w >= 2) || !std::isfinite(square.w) || !std::isfinite(square.x) || !std::isfinite(square.y))
    return std::vector<FaceObservation>{};
  const int side = static_cast<int>(std::min<double>(kTurnedLookSide, std::ceil(square.w)));
  cv::Mat upright;
  try {
    // warpAffine's map from the copy's pixels to the image's (pixel centres
    // at whole coordinates, hence the half-pixel shifts).
    const Point origin = imageFromUpright(Point{0.5, 0.5}, square, side, clockwiseDegrees);
    const Point alongX = imageFromUpright(Point{1.5, 0.5}, square, side, clockwiseDegrees);
    const Point alongY = imageFromUpright(Point{0.5, 1.5}, square, side, clockwiseDegrees);
    // The first two columns are the image steps for one copy pixel right and down: at 90 degrees
    // and scale 1, (0, 1) and (-1, 0).
    const cv::Matx23d map(alongX.x - origin.x, alongY.x - origin.x, origin.x - 0.5,  //
                          alongX.y - origin.y, alongY.y - origin.y, origin.y - 0.5);
    // WARP_INVERSE_MAP because the map already runs from copy to image; without it OpenCV would
    // invert it first.
    cv::warpAffine(wrapBgra(image), upright, map, cv::Size(side, side), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 255));
  } catch (const cv::Exception& e) {
    return Error{std::string("face detection failed: ") + e.what()};
  }
  // The view borrows the pixels of upright, which must outlive the search.
  const ImageView view{upright.data, upright.cols, upright.rows, static_cast<int64_t>(upright.step)};
  Expected<std::vector<FaceObservation>> found = detector.detectFacesInRegion(view, Box{0, 0, double(side), double(side)});
  if (!found) return found.error();
  for (FaceObservation& f : *found) f.box = imageFaceFromUpright(f.box, square, side, clockwiseDegrees);
  return found;
}

}  // namespace facepose::detail
