// Small test pictures: black, with white pixels where a test wants them.
#pragma once

#include <cstring>
#include <initializer_list>
#include <utility>

#include <gtest/gtest.h>

#include "image.h"

namespace facepose::testing {

// A black image with white pixels at the given places (x, y).
inline Image imageWithSpots(int width, int height, std::initializer_list<std::pair<int, int>> spots) {
  Image image;
  EXPECT_TRUE(image.reshape(width, height));
  for (int y = 0; y < height; ++y) std::memset(image.row(y), 0, static_cast<size_t>(width) * 4);
  for (auto [x, y] : spots) std::memset(image.row(y) + 4 * x, 255, 4);
  return image;
}

}  // namespace facepose::testing
