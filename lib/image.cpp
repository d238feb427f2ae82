/*
 * Sizes an Image's pixel buffer, allocating only when the new size needs more bytes than are held.
 */
#include "image.h"

namespace facepose {

bool Image::reshape(int width, int height) {
  if (!withinImageLimits(width, height)) {
    *this = Image();
    return false;
  }
  constexpr int64_t kAlign = 64;
  // Rounds up to whole 64-byte steps: width 17 needs 68 bytes and gets a stride of 128.
  const int64_t stride = (static_cast<int64_t>(width) * 4 + kAlign - 1) / kAlign * kAlign;
  const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
  if (bytes > capacity_) {
    pixels_.reset();
    capacity_ = 0;
    pixels_.reset(static_cast<uint8_t*>(std::aligned_alloc(kAlign, bytes)));
    if (!pixels_) {
      *this = Image();
      return false;
    }
    capacity_ = bytes;
  }
  width_ = width;
  height_ = height;
  stride_ = stride;
  return true;
}

}  // namespace facepose
