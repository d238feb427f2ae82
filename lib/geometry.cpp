#include "geometry.h"

#include <algorithm>

namespace facepose {

double iou(const Box& a, const Box& b) {
  const double areaA = std::max(0.0, a.w) * std::max(0.0, a.h);
  const double areaB = std::max(0.0, b.w) * std::max(0.0, b.h);
  if (areaA <= 0 || areaB <= 0) return 0;
  const double iw = std::min(a.right(), b.right()) - std::max(a.x, b.x);
  const double ih = std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y);
  if (iw <= 0 || ih <= 0) return 0;
  const double inter = iw * ih;
  return inter / (areaA + areaB - inter);
}

bool isNoseName(std::string_view name) {
  // Only ASCII letters can lower-case to the letters of "nose".
  constexpr std::string_view kNose = "nose";
  if (name.size() < kNose.size()) return false;
  for (size_t i = 0; i + kNose.size() <= name.size(); ++i) {
    size_t j = 0;
    while (j < kNose.size()) {
      char c = name[i + j];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kNose[j]) break;
      ++j;
    }
    if (j == kNose.size()) return true;
  }
  return false;
}

}  // namespace facepose
