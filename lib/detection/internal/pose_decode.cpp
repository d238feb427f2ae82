/*
 * Turns the network's head maps into scored people whose joints stay in map cells. decode thins
 * the centre map to its local peaks, takes the strongest of them as candidates, and places the
 * joints of each one whose centre is strong enough. Every candidate is built before the first is
 * decoded, because a joint's score is a maximum over all of them. The helpers keep no state and
 * read the planes through raw pointers without bounds checks, so rows and cols must match the
 * buffers.
 */
#include "pose_decode.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>

namespace facepose::movenet {

namespace {

// The graph's tolerance for "equals its 5x5 neighbourhood maximum".
constexpr float kPeakTolerance = 1.0132789611816406e-06f;
// Spread of the distance weighting, times the map's short side.
constexpr float kDistanceScale = 0.300048828125f;
constexpr int kPoolRadius = 2;

// The centre map with everything but 5x5 local maxima set to 0. The window
// is clipped at the map's edges, as TensorFlow's SAME max-pooling ignores
// its padding.
std::vector<float> centrePeaks(const Heads& h) {
  // The window maximum is taken in two passes, along rows and then down columns of those row
  // maxima. That gives the same result as scanning the square, with at most 10 reads a cell
  // instead of 25.
  const int rows = h.rows, cols = h.cols;
  std::vector<float> rowMax(static_cast<size_t>(rows) * cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      float m = -std::numeric_limits<float>::infinity();
      for (int cc = std::max(0, c - kPoolRadius); cc <= std::min(cols - 1, c + kPoolRadius); ++cc)
        m = std::max(m, h.center[static_cast<size_t>(r) * cols + cc]);
      rowMax[static_cast<size_t>(r) * cols + c] = m;
    }
  std::vector<float> peaks(static_cast<size_t>(rows) * cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      float m = -std::numeric_limits<float>::infinity();
      for (int rr = std::max(0, r - kPoolRadius); rr <= std::min(rows - 1, r + kPoolRadius); ++rr)
        m = std::max(m, rowMax[static_cast<size_t>(rr) * cols + c]);
      const size_t i = static_cast<size_t>(r) * cols + c;
      const float v = h.center[i];
      // Neighbours of equal height both survive, so a flat top can yield several candidates. Cells
      // set to 0 can still be chosen later when there are fewer peaks than topK.
      peaks[i] = std::fabs(v - m) < kPeakTolerance ? v : 0.0f;
    }
  return peaks;
}

// Indices of the k largest values; ties go to the lower index, as TopKV2.
std::vector<int> topIndices(const std::vector<float>& values, int k) {
  std::vector<int> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  // Clamped to the number of values, since partial_sort needs its middle iterator within the
  // range; a negative k selects nothing.
  const size_t n = std::min(order.size(), static_cast<size_t>(std::max(k, 0)));
  auto before = [&](int a, int b) {
    const float va = values[static_cast<size_t>(a)], vb = values[static_cast<size_t>(b)];
    // partial_sort is not stable, so the index has to be part of the comparison for ties, such as
    // the many zeroed cells, to come out in a fixed order.
    return va > vb || (va == vb && a < b);
  };
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n), order.end(), before);
  order.resize(n);
  return order;
}

// One candidate's regressed joints and its box of cells, [top, bottom) x [left, right).
struct Candidate {
  int row = 0;
  int col = 0;
  std::array<float, kJointCount> jointRow{};
  std::array<float, kJointCount> jointCol{};
  float top = 0, bottom = 0, left = 0, right = 0;

  bool inside(float r, float c) const { return r >= top && r < bottom && c >= left && c < right; }
};

// Undoes the row-major index: with 112 columns, index 1000 is row 8, column 104. Regressed joints
// are relative to that cell and may land outside the map.
Candidate candidateAt(const Heads& h, int index) {
  const size_t plane = static_cast<size_t>(h.rows) * h.cols;
  const size_t at = static_cast<size_t>(index);
  Candidate c;
  c.row = index / h.cols;
  c.col = index % h.cols;
  const float r = static_cast<float>(c.row), col = static_cast<float>(c.col);
  for (int k = 0; k < kJointCount; ++k) {
    c.jointRow[static_cast<size_t>(k)] = r + h.regress[(2 * static_cast<size_t>(k)) * plane + at];
    c.jointCol[static_cast<size_t>(k)] = col + h.regress[(2 * static_cast<size_t>(k) + 1) * plane + at];
  }
  const float cy = r + h.boxOffset[at];
  const float cx = col + h.boxOffset[plane + at];
  // A negative size becomes 0, which leaves an empty box: inside is then false everywhere and the
  // candidate weighs nothing.
  const float halfH = std::max(h.boxScale[at], 0.0f) * 0.5f;
  const float halfW = std::max(h.boxScale[plane + at], 0.0f) * 0.5f;
  const float rows = static_cast<float>(h.rows), cols = static_cast<float>(h.cols);
  c.top = std::max(std::min(cy - halfH, rows), 0.0f);
  c.bottom = std::max(std::min(cy + halfH, rows), 0.0f);
  c.left = std::max(std::min(cx - halfW, cols), 0.0f);
  c.right = std::max(std::min(cx + halfW, cols), 0.0f);
  return c;
}

// heat * exp(-d^2 / spread) inside the candidate's box, 0 outside.
float weightAt(const Candidate& c, int k, float heat, float r, float col, float spread) {
  if (!c.inside(r, col)) return 0.0f;
  const float dr = r - c.jointRow[static_cast<size_t>(k)];
  const float dc = col - c.jointCol[static_cast<size_t>(k)];
  return heat * std::exp(-(dr * dr + dc * dc) / spread);
}

}  // namespace

std::vector<Person> decode(const Heads& h, int topK, float minScore) {
  std::vector<Person> people;
  if (h.rows <= 0 || h.cols <= 0 || topK <= 0) return people;
  const size_t plane = static_cast<size_t>(h.rows) * h.cols;
  const std::vector<float> peaks = centrePeaks(h);
  const std::vector<int> chosen = topIndices(peaks, topK);

  std::vector<Candidate> candidates;
  candidates.reserve(chosen.size());
  for (int index : chosen) candidates.push_back(candidateAt(h, index));

  // Sets how fast weights fall with distance: on a 64 x 112 map it is about 19.2, so a cell 4 away
  // from the regressed joint keeps exp(-16 / 19.2), about 0.43 of its heat.
  const float spread = static_cast<float>(std::min(h.rows, h.cols)) * kDistanceScale;
  for (size_t p = 0; p < candidates.size(); ++p) {
    const float centre = peaks[static_cast<size_t>(chosen[p])];
    // Skips only the decoding; the candidate stays in the list and can still raise the joint
    // scores of others below.
    if (!(centre >= minScore)) continue;
    const Candidate& cand = candidates[p];
    Person person;
    person.row = cand.row;
    person.col = cand.col;
    float scoreSum = 0;
    int counted = 0;
    for (int k = 0; k < kJointCount; ++k) {
      const float* heat = h.heatmap + static_cast<size_t>(k) * plane;
      // First cell, row-major, of the largest weight. Cells outside the box
      // weigh 0, so when nothing inside weighs more the answer is cell 0.
      float best = 0;
      int bestIndex = 0;
      // Rounding both bounds up visits exactly the whole cells that inside accepts: top 2.3 and
      // bottom 5.0 give rows 3 and 4.
      const int r0 = std::max(0, static_cast<int>(std::ceil(cand.top)));
      const int r1 = std::min(h.rows, static_cast<int>(std::ceil(cand.bottom)));
      const int c0 = std::max(0, static_cast<int>(std::ceil(cand.left)));
      const int c1 = std::min(h.cols, static_cast<int>(std::ceil(cand.right)));
      for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c) {
          const int i = r * h.cols + c;
          const float w = weightAt(cand, k, heat[i], static_cast<float>(r), static_cast<float>(c), spread);
          if (w > best) {
            best = w;
            bestIndex = i;
          }
        }
      const int br = bestIndex / h.cols, bc = bestIndex % h.cols;
      float score = 0;
      // Another candidate may regress closer to this cell and give it more: an own weight of 0.5
      // becomes 0.7 if a neighbour weighs it so. The position stays as picked.
      for (const Candidate& other : candidates)
        score = std::max(score, weightAt(other, k, heat[bestIndex], static_cast<float>(br), static_cast<float>(bc),
                                         spread));
      Joint& j = person.joints[static_cast<size_t>(k)];
      j.row = static_cast<float>(br) + h.offset[(2 * static_cast<size_t>(k)) * plane + static_cast<size_t>(bestIndex)];
      j.col = static_cast<float>(bc) +
              h.offset[(2 * static_cast<size_t>(k) + 1) * plane + static_cast<size_t>(bestIndex)];
      j.score = score;
      if (score > kJointScoreFloor) {
        // With centre 0.8 and counted joints 0.5 and 0.7 the person scores (0.40 + 0.56) / 2 =
        // 0.48. Joints at or below the floor are still returned but don't lower the mean.
        scoreSum += centre * score;
        ++counted;
      }
    }
    // Reciprocal then product, in float, as the graph computes it.
    person.score = (1.0f / static_cast<float>(std::max(counted, 1))) * scoreSum;
    // A second test is needed because the joints can pull a passing centre down: 0.25 with a joint
    // mean of 0.6 ends at 0.15.
    if (person.score >= minScore) people.push_back(person);
  }
  return people;
}

}  // namespace facepose::movenet
