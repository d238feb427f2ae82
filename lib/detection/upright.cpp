#include "detection/upright.h"

#include <opencv2/core.hpp>

#include "image_input.h"

namespace facepose {

bool turnImage(const ImageView& frame, int clockwiseTurns, Image& out) {
  const int turns = quarterTurns(clockwiseTurns);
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

Expected<ImageView> shownFrame(const ImageView& frame, int clockwiseTurns) {
  if (!detail::isUsableImage(frame)) return Error{"unusable image"};
  thread_local Image turned;
  if (!turnImage(frame, clockwiseTurns, turned)) return Error{"out of memory turning the frame as it is shown"};
  return turned.view();
}

}  // namespace facepose
