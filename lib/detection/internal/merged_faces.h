// One face detector made of several: each network finds faces the others
// miss (frontal close-ups, profiles and crowds, small faces), and a face
// found by more than one is reported once.
#pragma once

#include <memory>
#include <vector>

#include "detection/detector.h"

namespace facepose {

// The faces of all lists as one. Lists come in order of preference: faces
// reported come before weak ones, then those of earlier lists, then higher
// scores (scores of different networks do not compare). A face overlapping
// one taken by more than `iouThreshold`, or whose centre lies in one taken
// (or that holds its centre), is the same face and dropped.
std::vector<FaceObservation> mergeFaces(const std::vector<std::vector<FaceObservation>>& lists,
                                        float iouThreshold = 0.3f);

class MergedFaceDetector final : public FaceDetector {
 public:
  // `parts` in order of preference: where two find the same face, the box
  // of the earlier one is kept.
  explicit MergedFaceDetector(std::vector<std::unique_ptr<FaceDetector>> parts);

  // The first error of a part is the error of the whole.
  Expected<std::vector<FaceObservation>> detectFaces(const ImageView& image) override;
  // The faces the parts find in the region, merged.
  Expected<std::vector<FaceObservation>> detectFacesInRegion(const ImageView& image, const Box& region) override;

 private:
  std::vector<std::unique_ptr<FaceDetector>> parts_;
};

// Faces of `main`; where they include a reported face smaller than
// `smallFace` pixels tall, the frame is a crowd or a wide shot, and the
// faces of `small` (a network for small faces) are added to them, merged as
// MergedFaceDetector merges (main's first). A closer look at a region is
// main's alone.
class SmallFacesWhereFoundDetector final : public FaceDetector {
 public:
  SmallFacesWhereFoundDetector(std::unique_ptr<FaceDetector> main, std::unique_ptr<FaceDetector> small,
                               double smallFace);

  Expected<std::vector<FaceObservation>> detectFaces(const ImageView& image) override;
  Expected<std::vector<FaceObservation>> detectFacesInRegion(const ImageView& image, const Box& region) override;

 private:
  std::unique_ptr<FaceDetector> main_;
  std::unique_ptr<FaceDetector> small_;
  double smallFace_;
};

}  // namespace facepose
