/*
 * Runs several face detectors over the same image and joins their lists into one. Each public call
 * collects one list per part in part order, stopping at the first error, and hands them to
 * mergeFaces, where a list's index is its preference. Whole-image detection may then run one more
 * detector and merge again.
 */
#include "merged_faces.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace facepose {

std::vector<FaceObservation> mergeFaces(const std::vector<std::vector<FaceObservation>>& lists, float iouThreshold) {
  struct Entry {
    FaceObservation face;
    size_t list;
  };
  std::vector<Entry> entries;
  for (size_t l = 0; l < lists.size(); ++l)
    for (const FaceObservation& f : lists[l]) entries.push_back(Entry{f, l});
  // Rank outweighs list and score: a weak 0.9 face of list 0 comes after a reported 0.5 face of
  // list 1. Full ties keep their input order.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (mergeRank(a.face) != mergeRank(b.face)) return mergeRank(a.face) < mergeRank(b.face);
    if (a.list != b.list) return a.list < b.list;
    return a.face.confidence > b.face.confidence;
  });
  std::vector<FaceObservation> out;
  // Greedy: a face is compared only with those already kept, so one that overlaps nothing but a
  // dropped face survives.
  for (const Entry& e : entries) {
    const bool same = std::any_of(out.begin(), out.end(),
                                  [&](const FaceObservation& k) { return sameFace(k.box, e.face.box, iouThreshold); });
    if (!same) out.push_back(e.face);
  }
  return out;
}

bool sameFace(const Box& a, const Box& b, float iouThreshold) {
  const Point ca = a.centre(), cb = b.centre();
  // The centre tests catch nested boxes: a 20x20 box in the middle of a 100x100 one has an IoU of
  // just 0.04.
  return iou(a, b) > iouThreshold || a.contains(cb.x, cb.y) || b.contains(ca.x, ca.y);
}

MergedFaceDetector::MergedFaceDetector(std::vector<std::unique_ptr<FaceDetector>> parts) : parts_(std::move(parts)) {}

MergedFaceDetector::MergedFaceDetector(std::vector<std::unique_ptr<FaceDetector>> parts,
                                       std::unique_ptr<FaceDetector> smallFaces, double smallFace)
    : parts_(std::move(parts)), smallFaces_(std::move(smallFaces)), smallFace_(smallFace) {}

namespace {

// Each part's faces, by `find`; the first part's error, if any.
template <typename Find>
Expected<std::vector<std::vector<FaceObservation>>> listsFrom(const std::vector<std::unique_ptr<FaceDetector>>& parts,
                                                              Find&& find) {
  std::vector<std::vector<FaceObservation>> lists;
  // One spare place for the list detectFaces may append.
  lists.reserve(parts.size() + 1);
  for (const auto& part : parts) {
    Expected<std::vector<FaceObservation>> faces = find(*part);
    if (!faces) return faces.error();
    lists.push_back(std::move(*faces));
  }
  return lists;
}

}  // namespace

Expected<std::vector<FaceObservation>> MergedFaceDetector::detectFaces(const ImageView& image) {
  auto lists = listsFrom(parts_, [&](FaceDetector& part) { return part.detectFaces(image); });
  if (!lists) return lists.error();
  std::vector<FaceObservation> merged = mergeFaces(*lists);
  if (!smallFaces_) return merged;
  // Weak faces do not trigger the extra run, nor does a height equal to smallFace_.
  const bool smallOne = std::any_of(merged.begin(), merged.end(), [&](const FaceObservation& f) {
    return !f.weak && std::fabs(f.box.h) < smallFace_;
  });
  if (!smallOne) return merged;
  Expected<std::vector<FaceObservation>> small = smallFaces_->detectFaces(image);
  if (!small) return small.error();
  lists->push_back(std::move(*small));
  // Merges the untouched lists again, not `merged`, so a reported small face can still displace a
  // weak one kept earlier.
  return mergeFaces(*lists);
}

Expected<std::vector<FaceObservation>> MergedFaceDetector::detectFacesInRegion(const ImageView& image,
                                                                             const Box& region) {
  auto lists = listsFrom(parts_, [&](FaceDetector& part) { return part.detectFacesInRegion(image, region); });
  if (!lists) return lists.error();
  return mergeFaces(*lists);
}

}  // namespace facepose
