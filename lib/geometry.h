// The face distance shared by all three programs: the city-block distance
// between the integer centre of a face box and a nose point.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

namespace facepose {

struct Point {
  double x = 0;
  double y = 0;
};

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
