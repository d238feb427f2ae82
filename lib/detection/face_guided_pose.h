// A body-pose detector that can make use of the faces found in the same
// image.
//
// Crowded group photos and head-and-shoulders shots give MoveNet weak person
// centres: many people whose face is plain to see get no pose from the
// whole-image pass. Such a detector looks again at each face left without a
// pose nose inside it, on a crop framed around that face, where the person
// is large and centred. detectFaceAndPose uses this when the pose detector
// offers it; any other PoseDetector is simply run on the image.
#pragma once

#include <vector>

#include "detector.h"

namespace facepose {

class FaceGuidedPoseDetector : public PoseDetector {
 public:
  // Looks again around each face of `faces` (observations of `image`) that
  // no body's kept nose falls in, and adds to `bodies` the people found there
  // with their nose in the face. false when the run failed.
  virtual bool addBodiesNearFaces(const ImageView& image, const std::vector<FaceObservation>& faces,
                                  std::vector<BodyObservation>& bodies) = 0;

  // True when detectBodies may run on another thread while a face detector
  // (a different object) runs: the detector shares nothing with it.
  virtual bool runsAlongsideFaceDetection() const { return false; }
};

}  // namespace facepose
