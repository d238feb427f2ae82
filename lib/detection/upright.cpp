/*
 * Brings a decoded frame into the form its video is shown in, then carries detections back to the
 * decoded pixels. The way out turns first and stretches second, so the way back divides by the
 * stretch first and undoes the turn second. Pictures live in per-thread buffers, so a returned
 * view lasts until the same thread prepares its next frame.
 */
#include "detection/upright.h"

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "image_input.h"

namespace facepose {

// A quarter turn lays each pixel on its side, so odd turns invert the ratio: 4:3 pixels give 4/3
// unturned and 3/4 after one turn. A size that is zero or negative leaves the shape at 1.
Showing::Showing(int turns, int pixelWidth, int pixelHeight) : clockwiseTurns(turns) {
  if (pixelWidth > 0 && pixelHeight > 0)
    pixelShape = quarterTurns(turns) % 2 == 1 ? static_cast<double>(pixelHeight) / pixelWidth
                                               : static_cast<double>(pixelWidth) / pixelHeight;
}

bool turnImage(const ImageView& frame, int clockwiseTurns, Image& out) {
  const int turns = quarterTurns(clockwiseTurns);
  if (!detail::isUsableImage(frame)) {
    out = Image{};
    return false;
  }
  const bool sideways = turns % 2 == 1;
  if (!out.reshape(sideways ? frame.height : frame.width, sideways ? frame.width : frame.height)) return false;
  const cv::Mat src = detail::wrapBgra(frame);
  // Wraps the memory of `out`. Size and type already match what OpenCV will produce, so it writes
  // here instead of allocating its own buffer.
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

Expected<ImageView> shownFrame(const ImageView& frame, int clockwiseTurns) {
  if (!detail::isUsableImage(frame)) return Error{"unusable image"};
  thread_local Image turned;
  if (!turnImage(frame, clockwiseTurns, turned)) return Error{"out of memory turning the frame as it is shown"};
  return turned.view();
}

Expected<ImageView> shownFrame(const ImageView& frame, const Showing& showing) {
  if (!detail::isUsableImage(frame)) return Error{"unusable image"};
  // Without a turn nothing is copied: the view still points at the caller's pixels and lasts only
  // as long as they do.
  Expected<ImageView> turned =
      quarterTurns(showing.clockwiseTurns) == 0 ? Expected<ImageView>(frame) : shownFrame(frame, showing.clockwiseTurns);
  if (!turned) return turned;
  const PictureSize size = squarePixelSize(turned->width, turned->height, showing.pixelShape);
  if (size.width == turned->width && size.height == turned->height) return turned;
  // Tested while the sides are still 64-bit, before the casts to int below.
  if (!withinImageLimits(size.width, size.height))
    return Error{"frame of " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                 " px as shown, beyond the image limits"};
  // Separate from the turning buffer, which the resize may be reading while it writes here.
  thread_local Image stretched;
  if (!stretched.reshape(static_cast<int>(size.width), static_cast<int>(size.height)))
    return Error{"out of memory stretching the frame as it is shown"};
  cv::Mat dst(stretched.height(), stretched.width(), CV_8UC4, stretched.data(), static_cast<size_t>(stretched.stride()));
  try {
    cv::resize(detail::wrapBgra(*turned), dst, dst.size(), 0, 0, cv::INTER_LINEAR);
  } catch (const cv::Exception&) {
    return Error{"out of memory stretching the frame as it is shown"};
  }
  return stretched.view();
}

void putBackIntoFrame(std::vector<FaceObservation>& faces, int clockwiseTurns, double frameWidth, double frameHeight,
                      double xScale, double yScale) {
  for (FaceObservation& f : faces) {
    // With a 100x50 frame, one turn and xScale 2, the box (20, 10, 20, 10) becomes (10, 10, 10,
    // 10) here and (10, 30, 10, 10) in the frame.
    const Box turned{f.box.x / xScale, f.box.y / yScale, f.box.w / xScale, f.box.h / yScale};
    f.box = frameFromTurned(turned, clockwiseTurns, frameWidth, frameHeight);
  }
}

void putBackIntoFrame(std::vector<BodyObservation>& bodies, int clockwiseTurns, double frameWidth, double frameHeight,
                      double xScale, double yScale) {
  for (BodyObservation& body : bodies)
    for (std::optional<JointPoint>& joint : body.joints)
      if (joint) {
        const Point p = frameFromTurned(Point{joint->x / xScale, joint->y / yScale}, clockwiseTurns, frameWidth,
                                        frameHeight);
        joint->x = p.x;
        joint->y = p.y;
      }
}

}  // namespace facepose
