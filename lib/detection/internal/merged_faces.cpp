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
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.face.weak != b.face.weak) return !a.face.weak;
    if (a.list != b.list) return a.list < b.list;
    return a.face.confidence > b.face.confidence;
  });
  std::vector<FaceObservation> out;
  for (const Entry& e : entries) {
    const Point c = e.face.box.centre();
    const bool same = std::any_of(out.begin(), out.end(), [&](const FaceObservation& k) {
      const Point kc = k.box.centre();
      return iou(k.box, e.face.box) > iouThreshold || k.box.contains(c.x, c.y) || e.face.box.contains(kc.x, kc.y);
    });
    if (!same) out.push_back(e.face);
  }
  return out;
}

MergedFaceDetector::MergedFaceDetector(std::vector<std::unique_ptr<FaceDetector>> parts) : parts_(std::move(parts)) {}

namespace {

// Each part's faces, by `find`, merged; the first part's error, if any.
template <typename Find>
Expected<std::vector<FaceObservation>> mergedFrom(const std::vector<std::unique_ptr<FaceDetector>>& parts, Find&& find) {
  std::vector<std::vector<FaceObservation>> lists;
  lists.reserve(parts.size());
  for (const auto& part : parts) {
    Expected<std::vector<FaceObservation>> faces = find(*part);
    if (!faces) return faces.error();
    lists.push_back(std::move(*faces));
  }
  return mergeFaces(lists);
}

}  // namespace

Expected<std::vector<FaceObservation>> MergedFaceDetector::detectFaces(const ImageView& image) {
  return mergedFrom(parts_, [&](FaceDetector& part) { return part.detectFaces(image); });
}

Expected<std::vector<FaceObservation>> MergedFaceDetector::detectFacesInRegion(const ImageView& image,
                                                                             const Box& region) {
  return mergedFrom(parts_, [&](FaceDetector& part) { return part.detectFacesInRegion(image, region); });
}

SmallFacesWhereFoundDetector::SmallFacesWhereFoundDetector(std::unique_ptr<FaceDetector> main,
                                                           std::unique_ptr<FaceDetector> small, double smallFace)
    : main_(std::move(main)), small_(std::move(small)), smallFace_(smallFace) {}

Expected<std::vector<FaceObservation>> SmallFacesWhereFoundDetector::detectFaces(const ImageView& image) {
  Expected<std::vector<FaceObservation>> faces = main_->detectFaces(image);
  if (!faces) return faces;
  const bool smallOne = std::any_of(faces->begin(), faces->end(), [&](const FaceObservation& f) {
    return !f.weak && std::fabs(f.box.h) < smallFace_;
  });
  if (!smallOne) return faces;
  Expected<std::vector<FaceObservation>> small = small_->detectFaces(image);
  if (!small) return small;
  return mergeFaces({std::move(*faces), std::move(*small)});
}

Expected<std::vector<FaceObservation>> SmallFacesWhereFoundDetector::detectFacesInRegion(const ImageView& image,
                                                                                       const Box& region) {
  return main_->detectFacesInRegion(image, region);
}

}  // namespace facepose
