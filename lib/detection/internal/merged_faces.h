// One face detector made of several: each network finds faces the others
// miss (frontal close-ups, profiles and crowds, small faces), and a face
// found by more than one is reported once.
#pragma once

#include <memory>
#include <vector>

#include "detection/detector.h"

namespace facepose {

// The faces of all lists as one. Lists come in order of preference: faces
// reported come before those that need a body (FaceObservation::needsBody),
// and those before weak ones, then those of earlier lists, then higher
// scores (scores of different networks do not compare). A face overlapping
// one taken by more than `iouThreshold`, or whose centre lies in one taken
// (or that holds its centre), is the same face and dropped.
std::vector<FaceObservation> mergeFaces(const std::vector<std::vector<FaceObservation>>& lists,
                                        float iouThreshold = 0.3f);

// Where a face stands when two are found on one place: 0 for a face
// reported, 1 for one that needs a body (FaceObservation::needsBody: it may
// yet be left out), 2 for a weak one. The lower takes the place.
inline int mergeRank(const FaceObservation& f) { return f.weak ? 2 : f.needsBody ? 1 : 0; }

// The rule mergeFaces goes by: two boxes are one face when they overlap by
// more than `iouThreshold` or either holds the other's centre.
bool sameFace(const Box& a, const Box& b, float iouThreshold = 0.3f);

class MergedFaceDetector final : public FaceDetector {
 public:
  // `parts` in order of preference: where two find the same face, the box
  // of the earlier one is kept.
  explicit MergedFaceDetector(std::vector<std::unique_ptr<FaceDetector>> parts);
  // The same, and a last part for small faces that runs only where the
  // others find a reported face less than `smallFace` pixels tall (a crowd
  // or a wide shot); its faces are merged as a last part's.
  MergedFaceDetector(std::vector<std::unique_ptr<FaceDetector>> parts, std::unique_ptr<FaceDetector> smallFaces,
                     double smallFace);

  // The first error of a part is the error of the whole.
  Expected<std::vector<FaceObservation>> detectFaces(const ImageView& image) override;
  // The faces the parts find in the region, merged (without the part for
  // small faces: a region is a head's close-up).
  Expected<std::vector<FaceObservation>> detectFacesInRegion(const ImageView& image, const Box& region) override;

 private:
  std::vector<std::unique_ptr<FaceDetector>> parts_;
  std::unique_ptr<FaceDetector> smallFaces_;
  double smallFace_ = 0;
};

}  // namespace facepose
