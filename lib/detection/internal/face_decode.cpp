/*
 * Turns raw face network output into boxes in frame pixels and then thins out duplicates. A box
 * carries both its score and the score it requires; one that falls short is weak, and that
 * comparison decides what is dropped, what ranks first and what is delivered as weak. decode
 * leaves the requirement at 0, and requireByHeight or clippedFaces raises it afterwards.
 * clippedFaces chains the last steps: clip, hardNms, dropNested, toObservations. The functions
 * keep no state between calls.
 */
#include "face_decode.h"

#include <algorithm>
#include <cmath>

namespace facepose::blazeface {

// Anchors carry no index of their own, so their position in this list is what ties them to the
// logits and regressors. A 64x32 input gives 4 x 2 x 2 = 16 fine anchors, the first at (8, 8),
// then 2 x 1 x 6 = 12 coarse ones. Integer division leaves out a partial cell at the edge.
std::vector<Anchor> anchorsFor(int width, int height) {
  std::vector<Anchor> out;
  struct Grid {
    int cell;
    int perCell;
  };
  for (Grid g : {Grid{16, 2}, Grid{32, 6}}) {
    const int cols = width / g.cell, rows = height / g.cell;
    out.reserve(out.size() + static_cast<size_t>(rows) * cols * g.perCell);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x)
        for (int i = 0; i < g.perCell; ++i)
          out.push_back(Anchor{(static_cast<float>(x) + 0.5f) * g.cell, (static_cast<float>(y) + 0.5f) * g.cell});
  }
  return out;
}

// Must agree with the 16-pixel, 2-per-cell grid in anchorsFor.
int fineAnchorCount(int width, int height) { return (width / 16) * (height / 16) * 2; }

float scoreFromLogit(float logit) {
  const float clipped = std::clamp(logit, -100.0f, 100.0f);
  return 1.0f / (1.0f + std::exp(-clipped));
}

std::vector<FaceBox> decode(const float* logits, const float* regressors, const std::vector<Anchor>& anchors,
                            float threshold, const InputPlacement& placement) {
  std::vector<FaceBox> out;
  for (size_t i = 0; i < anchors.size(); ++i) {
    const float score = scoreFromLogit(logits[i]);
    // Written as a negated comparison so that a NaN score, which fails every comparison, is
    // skipped too.
    if (!(score >= threshold)) continue;
    const float* r = regressors + i * kRegressorsPerAnchor;
    const double cx = anchors[i].x + static_cast<double>(r[0]);
    const double cy = anchors[i].y + static_cast<double>(r[1]);
    // The sign of a size is ignored, so a negative regressor cannot put the right edge left of the
    // left one.
    const double w = std::fabs(static_cast<double>(r[2]));
    const double h = std::fabs(static_cast<double>(r[3]));
    // Undoes the placement: with offset 10, scale 0.5 and origin 100, input pixel 60 becomes (60 -
    // 10) / 0.5 + 100 = 200.
    auto toFrameX = [&](double m) { return (m - placement.offsetX) / placement.scaleX + placement.originX; };
    auto toFrameY = [&](double m) { return (m - placement.offsetY) / placement.scaleY + placement.originY; };
    const double left = toFrameX(cx - w / 2), top = toFrameY(cy - h / 2);
    const Box box{left, top, toFrameX(cx + w / 2) - left, toFrameY(cy + h / 2) - top};
    if (std::isfinite(box.x) && std::isfinite(box.y) && std::isfinite(box.w) && std::isfinite(box.h))
      out.push_back(FaceBox{box, score});
  }
  return out;
}

// Overlap is measured against the best box itself, not against the growing mean. Scores 0.9 and
// 0.6 with left edges 10 and 20 give (9 + 12) / 1.5 = 14, and the merged box keeps score 0.9.
std::vector<FaceBox> weightedNms(std::vector<FaceBox> boxes, float iouThreshold) {
  std::stable_sort(boxes.begin(), boxes.end(), [](const FaceBox& a, const FaceBox& b) { return a.score > b.score; });
  std::vector<FaceBox> out;
  std::vector<FaceBox> rest;
  while (!boxes.empty()) {
    const FaceBox best = boxes.front();
    double sum = 0, left = 0, top = 0, right = 0, bottom = 0;
    rest.clear();
    for (const FaceBox& b : boxes) {
      // The address test makes the best box join its own group even when its overlap with itself
      // does not exceed the threshold, as with an empty box. Without it such a box would go back
      // to rest each round and the loop would not end.
      if (iou(best.box, b.box) > iouThreshold || &b == &boxes.front()) {
        sum += b.score;
        left += b.box.x * b.score;
        top += b.box.y * b.score;
        right += b.box.right() * b.score;
        bottom += b.box.bottom() * b.score;
      } else {
        rest.push_back(b);
      }
    }
    // Scores that add up to 0 would make the mean divide by zero, so the best box is then taken as
    // it is.
    if (sum > 0)
      out.push_back(FaceBox{Box{left / sum, top / sum, right / sum - left / sum, bottom / sum - top / sum}, best.score,
                            best.required});
    else
      out.push_back(best);
    boxes.swap(rest);
  }
  return out;
}

namespace {

// Faces the detector reports before weak ones, then by score.
bool reportedFirst(const FaceBox& a, const FaceBox& b) {
  // A box scoring 0.5 that requires 0.5 comes before one scoring 0.6 that requires 0.8.
  const bool strongA = a.score >= a.required, strongB = b.score >= b.required;
  if (strongA != strongB) return strongA;
  return a.score > b.score;
}

}  // namespace

void dropUnreported(std::vector<FaceBox>& boxes, float weakThreshold) {
  boxes.erase(std::remove_if(boxes.begin(), boxes.end(),
                             [&](const FaceBox& b) { return b.score < b.required && b.score < weakThreshold; }),
              boxes.end());
}

// Heights are in frame pixels, hence the scale: 250 px at scale 2 is 500 input pixels, which
// reaches a largeSide of 384. Taking the maximum means largeThreshold can raise the requirement
// but not lower it. Any earlier requirement is overwritten.
void requireByHeight(std::vector<FaceBox>& boxes, float threshold, double inputScale, double largeSide,
                     float largeThreshold, float weakThreshold) {
  for (FaceBox& b : boxes)
    b.required = b.box.h * inputScale >= largeSide ? std::max(threshold, largeThreshold) : threshold;
  dropUnreported(boxes, weakThreshold);
}

std::vector<FaceObservation> toObservations(const std::vector<FaceBox>& boxes) {
  std::vector<FaceObservation> out;
  out.reserve(boxes.size());
  for (const FaceBox& b : boxes) out.push_back(FaceObservation{b.box, b.score, b.score < b.required});
  return out;
}

std::vector<FaceBox> hardNms(std::vector<FaceBox> boxes, float iouThreshold) {
  std::stable_sort(boxes.begin(), boxes.end(), reportedFirst);
  std::vector<FaceBox> kept;
  // A dropped box suppresses nothing: if A overlaps B and B overlaps C, but A and C are apart,
  // both A and C stay.
  for (const FaceBox& b : boxes) {
    bool overlaps = false;
    for (const FaceBox& k : kept)
      if (iou(k.box, b.box) > iouThreshold) {
        overlaps = true;
        break;
      }
    if (!overlaps) kept.push_back(b);
  }
  return kept;
}

std::vector<FaceBox> dropNested(std::vector<FaceBox> boxes) {
  // Ranking goes through indices so that boxes stays in its own order for the result.
  std::vector<size_t> order(boxes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return reportedFirst(boxes[a], boxes[b]); });
  auto centreIn = [](const FaceBox& b, const FaceBox& a) {
    const Point c = b.box.centre();
    return a.box.contains(c.x, c.y);
  };
  std::vector<bool> keep(boxes.size(), true);
  for (size_t k = 0; k < order.size(); ++k) {
    const FaceBox& b = boxes[order[k]];
    for (size_t j = 0; j < k; ++j) {
      const FaceBox& a = boxes[order[j]];
      // As in hardNms, a box already dropped cannot drop others. The centre is tested both ways
      // because the better box may be the smaller or the larger of the two.
      if (keep[order[j]] && (centreIn(b, a) || centreIn(a, b))) {
        keep[order[k]] = false;
        break;
      }
    }
  }
  std::vector<FaceBox> out;
  for (size_t i = 0; i < boxes.size(); ++i)
    if (keep[i]) out.push_back(boxes[i]);
  return out;
}

std::vector<FaceObservation> clippedFaces(std::vector<FaceBox> boxes, float threshold, int width, int height,
                                          float nmsIou) {
  for (FaceBox& b : boxes) {
    // The maximum preserves a stricter requirement set earlier by requireByHeight.
    b.required = std::max(b.required, threshold);
    const double x0 = std::max(0.0, b.box.x), y0 = std::max(0.0, b.box.y);
    const double x1 = std::min<double>(width, b.box.right());
    const double y1 = std::min<double>(height, b.box.bottom());
    // A box beyond the border would get a negative size here: in an image 100 wide, one spanning
    // 120 to 150 has x1 - x0 = -20. It becomes 0, and the area test below removes the box.
    b.box = Box{x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
  }
  boxes.erase(std::remove_if(boxes.begin(), boxes.end(), [](const FaceBox& b) { return b.box.area() <= 0; }),
              boxes.end());
  return toObservations(dropNested(hardNms(std::move(boxes), nmsIou)));
}

}  // namespace facepose::blazeface
