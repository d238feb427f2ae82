#include "face_decode.h"

#include <algorithm>
#include <cmath>

namespace facepose::blazeface {

double iou(const FaceBox& a, const FaceBox& b) {
  const double areaA = std::max(0.0, a.width()) * std::max(0.0, a.height());
  const double areaB = std::max(0.0, b.width()) * std::max(0.0, b.height());
  if (areaA <= 0 || areaB <= 0) return 0;
  const double iw = std::min(a.right, b.right) - std::max(a.left, b.left);
  const double ih = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  if (iw <= 0 || ih <= 0) return 0;
  const double inter = iw * ih;
  return inter / (areaA + areaB - inter);
}

namespace {

std::vector<Anchor> makeAnchors() {
  std::vector<Anchor> out;
  out.reserve(kAnchorCount);
  struct Grid {
    int cells;
    int perCell;
  };
  for (Grid g : {Grid{16, 2}, Grid{8, 6}})
    for (int y = 0; y < g.cells; ++y)
      for (int x = 0; x < g.cells; ++x)
        for (int i = 0; i < g.perCell; ++i)
          out.push_back(Anchor{(static_cast<float>(x) + 0.5f) / static_cast<float>(g.cells),
                               (static_cast<float>(y) + 0.5f) / static_cast<float>(g.cells)});
  return out;
}

}  // namespace

const std::vector<Anchor>& anchors() {
  static const std::vector<Anchor> table = makeAnchors();
  return table;
}

float scoreFromLogit(float logit) {
  const float clipped = std::clamp(logit, -100.0f, 100.0f);
  return 1.0f / (1.0f + std::exp(-clipped));
}

std::vector<FaceBox> decode(const float* logits, const float* regressors, float threshold,
                            const InputPlacement& placement) {
  const std::vector<Anchor>& table = anchors();
  std::vector<FaceBox> out;
  constexpr double kSide = kInputSize;
  for (int i = 0; i < kAnchorCount; ++i) {
    const float score = scoreFromLogit(logits[i]);
    if (!(score >= threshold)) continue;
    const float* r = regressors + static_cast<size_t>(i) * kRegressorsPerAnchor;
    // Regressors are in model pixels, centre relative to the anchor centre.
    const double cx = table[static_cast<size_t>(i)].x * kSide + r[0];
    const double cy = table[static_cast<size_t>(i)].y * kSide + r[1];
    const double w = std::fabs(static_cast<double>(r[2]));
    const double h = std::fabs(static_cast<double>(r[3]));
    auto toFrameX = [&](double m) { return (m - placement.offsetX) / placement.scaleX + placement.originX; };
    auto toFrameY = [&](double m) { return (m - placement.offsetY) / placement.scaleY + placement.originY; };
    FaceBox box{toFrameX(cx - w / 2), toFrameY(cy - h / 2), toFrameX(cx + w / 2), toFrameY(cy + h / 2), score};
    if (std::isfinite(box.left) && std::isfinite(box.top) && std::isfinite(box.right) && std::isfinite(box.bottom))
      out.push_back(box);
  }
  return out;
}

std::vector<FaceBox> weightedNms(std::vector<FaceBox> boxes, float iouThreshold) {
  std::stable_sort(boxes.begin(), boxes.end(), [](const FaceBox& a, const FaceBox& b) { return a.score > b.score; });
  std::vector<FaceBox> out;
  std::vector<FaceBox> rest;
  while (!boxes.empty()) {
    const FaceBox best = boxes.front();
    double sum = 0, left = 0, top = 0, right = 0, bottom = 0;
    rest.clear();
    for (const FaceBox& b : boxes) {
      if (iou(best, b) > iouThreshold || &b == &boxes.front()) {
        sum += b.score;
        left += b.left * b.score;
        top += b.top * b.score;
        right += b.right * b.score;
        bottom += b.bottom * b.score;
      } else {
        rest.push_back(b);
      }
    }
    if (sum > 0)
      out.push_back(FaceBox{left / sum, top / sum, right / sum, bottom / sum, best.score});
    else
      out.push_back(best);
    boxes.swap(rest);
  }
  return out;
}

namespace {

// Starts of `count` windows of length `side` spread evenly over [0, length].
std::vector<int> spread(int length, int side, int count) {
  std::vector<int> starts;
  if (count <= 1) {
    starts.push_back(0);
    return starts;
  }
  const double step = static_cast<double>(length - side) / (count - 1);
  for (int i = 0; i < count; ++i) starts.push_back(static_cast<int>(std::lround(step * i)));
  return starts;
}

}  // namespace

std::vector<Region> squareTiles(int width, int height, int side, double minOverlap) {
  std::vector<Region> tiles;
  side = std::min({side, width, height});
  if (side <= 0 || (side >= width && side >= height)) return tiles;
  // Smallest count along an axis whose neighbours share at least minOverlap.
  const double stride = side * (1.0 - std::clamp(minOverlap, 0.0, 0.9));
  auto countAlong = [&](int length) { return 1 + static_cast<int>(std::ceil((length - side) / stride - 1e-9)); };
  for (int y : spread(height, side, countAlong(height)))
    for (int x : spread(width, side, countAlong(width))) tiles.push_back(Region{x, y, side, side});
  return tiles;
}

std::vector<Region> faceTiles(int width, int height, int maxSide, double minGain, double minOverlap, int maxTiles) {
  const int shortSide = std::min(width, height);
  const int longSide = std::max(width, height);
  int side = std::min(shortSide, maxSide);
  if (side <= 0 || longSide < minGain * side) return {};
  std::vector<Region> tiles = squareTiles(width, height, side, minOverlap);
  while (static_cast<int>(tiles.size()) > std::max(maxTiles, 1) && side < shortSide) {
    side = std::min(shortSide, side + std::max(1, side / 4));
    if (longSide < minGain * side) return {};
    tiles = squareTiles(width, height, side, minOverlap);
  }
  // Strips far longer than wide cannot be covered by few squares: whole frame only.
  if (static_cast<int>(tiles.size()) > std::max(maxTiles, 1)) return {};
  return tiles;
}

bool touchesInnerEdge(const FaceBox& box, const Region& tile, int frameWidth, int frameHeight, double margin) {
  const int tileRight = tile.x + tile.width;
  const int tileBottom = tile.y + tile.height;
  if (tile.x > 0 && box.left < tile.x + margin) return true;
  if (tile.y > 0 && box.top < tile.y + margin) return true;
  if (tileRight < frameWidth && box.right > tileRight - margin) return true;
  if (tileBottom < frameHeight && box.bottom > tileBottom - margin) return true;
  return false;
}

}  // namespace facepose::blazeface
