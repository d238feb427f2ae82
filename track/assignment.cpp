#include "assignment.h"

#include <dlib/matrix.h>
#include <dlib/optimization/max_cost_assignment.h>

#include <algorithm>
#include <cmath>

namespace track {

std::vector<int> assignBest(const std::vector<std::vector<double>>& score, double least) {
  const size_t rows = score.size();
  const size_t cols = rows == 0 ? 0 : score[0].size();
  std::vector<int> out(rows, -1);
  if (rows == 0 || cols == 0) return out;
  // dlib works on a square matrix of integers: scores in millionths, the
  // missing rows or columns and the pairs below `least` at zero.
  const long n = static_cast<long>(std::max(rows, cols));
  dlib::matrix<long> cost = dlib::zeros_matrix<long>(n, n);
  for (size_t r = 0; r < rows; ++r)
    for (size_t c = 0; c < cols; ++c)
      if (score[r][c] >= least) cost(static_cast<long>(r), static_cast<long>(c)) = std::lround(score[r][c] * 1e6);
  const std::vector<long> pairs = dlib::max_cost_assignment(cost);
  for (size_t r = 0; r < rows; ++r) {
    const long c = pairs[r];
    if (c < static_cast<long>(cols) && score[r][static_cast<size_t>(c)] >= least) out[r] = static_cast<int>(c);
  }
  return out;
}

}  // namespace track
