// A decoded frame or any other image handed between the frame source and
// the detectors, without owning its pixels.
#pragma once

#include <cstdint>

namespace facepose {

// A BGRA image (4 bytes a pixel: blue, green, red, alpha), rows top to bottom.
struct ImageView {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int64_t stride = 0;  // bytes from one row to the next
};

}  // namespace facepose
