#include "image_input.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

namespace facepose::detail {

bool isUsableImage(const ImageView& image) {
  if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) return false;
  const int64_t rowBytes = static_cast<int64_t>(image.width) * 4;
  if (image.stride < rowBytes) return false;
  // The whole buffer must be addressable by the Mat's size_t arithmetic.
  const int64_t rows = image.height;
  return image.stride <= std::numeric_limits<int64_t>::max() / rows;
}

cv::Mat wrapBgra(const ImageView& image) {
  // cv::Mat has no read-only header; nothing in the library writes through it.
  return cv::Mat(image.height, image.width, CV_8UC4, const_cast<uint8_t*>(image.pixels),
                 static_cast<size_t>(image.stride));
}

std::optional<cv::Rect> regionRect(const ImageView& image, const Box& region) {
  const int x0 = std::clamp(static_cast<int>(std::floor(region.x)), 0, image.width);
  const int y0 = std::clamp(static_cast<int>(std::floor(region.y)), 0, image.height);
  const int x1 = std::clamp(static_cast<int>(std::ceil(region.right())), 0, image.width);
  const int y1 = std::clamp(static_cast<int>(std::ceil(region.bottom())), 0, image.height);
  if (x1 - x0 < 2 || y1 - y0 < 2) return std::nullopt;
  return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

void resizeTo(const cv::Mat& src, cv::Mat& dst, cv::Size size) {
  if (src.size() == size) {
    src.copyTo(dst);
    return;
  }
  // OpenCV's area resize is fast only at a whole ratio given as a factor
  // (0.06 ms to halve a 451x531 crop; 2 ms when the half size is given as a
  // size instead), and slow at any other ratio (5 ms from 1280x720 to
  // 448x252). So: halve by the factor while the image is at least twice the
  // size asked for, and take the last step, of less than two, from the
  // smaller image (2.5 ms from 640x360).
  cv::Mat scratch[2];
  const cv::Mat* from = &src;
  int next = 0;
  while (from->cols >= 2 * size.width && from->rows >= 2 * size.height) {
    cv::resize(*from, scratch[next], cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    from = &scratch[next];
    next ^= 1;
  }
  if (from->size() == size) {
    from->copyTo(dst);
    return;
  }
  const bool shrinking = size.width <= from->cols && size.height <= from->rows;
  cv::resize(*from, dst, size, 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
}

namespace {
constexpr float kScale = 1.0f / 127.5f;
}  // namespace

void toPaddedRgbPlanes(const cv::Mat& bgra, int width, int height, float* out) {
  CV_Assert(bgra.type() == CV_8UC4 && width >= bgra.cols && height >= bgra.rows);
  const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
  float* r = out;
  float* g = out + plane;
  float* b = out + 2 * plane;
  const size_t right = static_cast<size_t>(width - bgra.cols);
  for (int y = 0; y < bgra.rows; ++y) {
    const uint8_t* p = bgra.ptr<uint8_t>(y);
    for (int x = 0; x < bgra.cols; ++x, p += 4) {
      *r++ = p[2] * kScale - 1.0f;
      *g++ = p[1] * kScale - 1.0f;
      *b++ = p[0] * kScale - 1.0f;
    }
    r = std::fill_n(r, right, -1.0f);
    g = std::fill_n(g, right, -1.0f);
    b = std::fill_n(b, right, -1.0f);
  }
  const size_t below = static_cast<size_t>(height - bgra.rows) * static_cast<size_t>(width);
  std::fill_n(r, below, -1.0f);
  std::fill_n(g, below, -1.0f);
  std::fill_n(b, below, -1.0f);
}

void toRgbPlanes(const cv::Mat& bgra, float* out) { toPaddedRgbPlanes(bgra, bgra.cols, bgra.rows, out); }

ScaledInput makeScaledInput(const cv::Mat& bgra, double scale, int step, cv::Mat& resized, std::vector<float>& input) {
  ScaledInput in;
  in.width = std::max(1, static_cast<int>(std::lround(bgra.cols * scale)));
  in.height = std::max(1, static_cast<int>(std::lround(bgra.rows * scale)));
  in.paddedWidth = roundUpTo(in.width, step);
  in.paddedHeight = roundUpTo(in.height, step);
  in.scaleX = static_cast<double>(in.width) / bgra.cols;
  in.scaleY = static_cast<double>(in.height) / bgra.rows;
  const bool sameSize = in.width == bgra.cols && in.height == bgra.rows;
  // Above half size bilinear sampling barely aliases, and area averaging
  // at such a ratio costs ten times as much (6.5 ms for a 720p frame).
  if (sameSize)
    ;  // read as it is
  else if (scale >= 0.5)
    cv::resize(bgra, resized, cv::Size(in.width, in.height), 0, 0, cv::INTER_LINEAR);
  else
    resizeTo(bgra, resized, cv::Size(in.width, in.height));
  input.resize(static_cast<size_t>(in.paddedWidth) * in.paddedHeight * 3);
  toPaddedRgbPlanes(sameSize ? bgra : resized, in.paddedWidth, in.paddedHeight, input.data());
  return in;
}

Expected<ScaledInput> ScaledRun::run(const inference::Session& session, const cv::Mat& bgra, double scale, int step) {
  const ScaledInput in = makeScaledInput(bgra, scale, step, resized, input);
  const inference::InputTensor tensor{{1, 3, in.paddedHeight, in.paddedWidth}, input};
  if (Status ran = session.run(tensor, outputs); !ran) return ran.error();
  return in;
}

}  // namespace facepose::detail
