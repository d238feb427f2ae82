/*
 * Runs the inner detector on the image and on its three quarter turns, then merges the four lists;
 * a failure in any pass fails the whole call.
 */
#include "turned_faces.h"

#include <utility>

#include "detection/upright.h"
#include "merged_faces.h"

namespace facepose {

Expected<std::vector<FaceObservation>> TurnedFaceDetector::detectFaces(const ImageView& image) {
  Expected<std::vector<FaceObservation>> upright = inner_->detectFaces(image);
  if (!upright) return upright.error();
  std::vector<std::vector<FaceObservation>> lists{std::move(*upright)};
  for (int turns = 1; turns < 4; ++turns) {
    if (!turnImage(image, turns, turned_)) return Error{"out of memory turning the frame"};
    Expected<std::vector<FaceObservation>> found = inner_->detectFaces(turned_.view());
    if (!found) return found.error();
    std::vector<FaceObservation> kept;
    for (FaceObservation& f : *found)
      if (!f.weak && f.confidence >= kTurnedFaceThreshold) {
        // Boxes go back to the unturned image's pixels before the merge, which needs all passes in
        // one frame; the sizes given are the original image's, not those of turned_.
        f.box = frameFromTurned(f.box, turns, image.width, image.height);
        kept.push_back(f);
      }
    lists.push_back(std::move(kept));
  }
  return mergeFaces(lists);
}

}  // namespace facepose
