#include "matching.h"

#include <algorithm>

namespace facepose {

MeanAndMedian meanAndMedian(std::vector<double> values) {
  MeanAndMedian out;
  if (values.empty()) return out;
  std::sort(values.begin(), values.end());
  double sum = 0.0;
  for (double v : values) sum += v;
  out.mean = sum / static_cast<double>(values.size());
  out.median = values[values.size() / 2];
  return out;
}

}  // namespace facepose
