// A BGRA image that owns its pixels, and the largest image the programs
// accept.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "image_view.h"

namespace facepose {

// Frames and images beyond these are refused: a video that declares a larger
// size is not opened, and no larger buffer is ever made.
inline constexpr int64_t kMaxImageSide = 16384;
inline constexpr int64_t kMaxImagePixels = 100'000'000;

// True for sizes from 1x1 up to the limits above.
inline bool withinImageLimits(int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImagePixels;
}

// Rows start on 64-byte boundaries, as FFmpeg's and OpenCV's vector code like.
class Image {
 public:
  Image() = default;
  // A moved-from image is empty, and reshape() gives it memory of its own.
  Image(Image&& other) noexcept { *this = std::move(other); }
  Image& operator=(Image&& other) noexcept {
    pixels_ = std::move(other.pixels_);
    capacity_ = std::exchange(other.capacity_, 0);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    stride_ = std::exchange(other.stride_, 0);
    return *this;
  }

  // Makes this a width x height image, reusing its memory when large enough.
  // The pixels are left as they were (not cleared). False, and an empty
  // image, when the size is outside the limits or memory runs out.
  bool reshape(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  int64_t stride() const { return stride_; }
  uint8_t* row(int y) { return pixels_.get() + y * stride_; }
  const uint8_t* row(int y) const { return pixels_.get() + y * stride_; }
  uint8_t* data() { return pixels_.get(); }
  ImageView view() const { return ImageView{pixels_.get(), width_, height_, stride_}; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> pixels_;
  size_t capacity_ = 0;
  int width_ = 0;
  int height_ = 0;
  int64_t stride_ = 0;
};

}  // namespace facepose
