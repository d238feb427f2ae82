// What a face detector and a body-pose detector deliver for one image, and
// the small interfaces that let tests put fakes in place of the networks.
//
// Observations are in pixels of the image they were found in, origin at its
// top-left corner, x right, y down, with fractions. Turning them into the
// integer records of records.h is the job of pixel_records.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "geometry.h"
#include "image_view.h"
#include "joints.h"
#include "status.h"

namespace facepose {

struct FaceObservation {
  Box box;
  float confidence = 0;
  // Below the score at which the detector reports a face; only a detector
  // asked for weak faces gives them (a tracker may use them to keep a trace).
  bool weak = false;
  // Found in the image turned clockwise by this many quarter turns (the
  // turned frames of FACEPOSE_TURNED); 0 as it is.
  int quarterTurns = 0;
  // Reported only where a body shows a head in it (pixel_records.h): a
  // face that one network alone finds, at a score where that network also
  // takes textures for faces.
  bool needsBody = false;
  bool operator==(const FaceObservation&) const = default;
};

struct JointPoint {
  double x = 0;
  double y = 0;
  float confidence = 0;
};

struct BodyObservation {
  // An empty slot means the detector could not deliver that joint.
  std::array<std::optional<JointPoint>, kJointCount> joints;

  const std::optional<JointPoint>& operator[](Joint joint) const { return joints[jointIndex(joint)]; }
};

// A detector object serves one thread at a time; the programs give every
// worker its own (the networks behind them are shared).
class FaceDetector {
 public:
  virtual ~FaceDetector() = default;
  // All faces of the image. An Error when the image is unusable or the
  // network could not be run: never mistaken for "no face".
  virtual Expected<std::vector<FaceObservation>> detectFaces(const ImageView& image) = 0;

  // The faces inside `region` (image pixels), looked for at a size where a
  // head filling the region is large for the network: for a head that a
  // body's joints show but the whole-image search missed. A detector that
  // cannot look closer finds nothing.
  virtual Expected<std::vector<FaceObservation>> detectFacesInRegion(const ImageView& /*image*/,
                                                                     const Box& /*region*/) {
    return std::vector<FaceObservation>{};
  }
};

class PoseDetector {
 public:
  virtual ~PoseDetector() = default;
  // All bodies of the image, or an Error as for detectFaces.
  virtual Expected<std::vector<BodyObservation>> detectBodies(const ImageView& image) = 0;

  // All bodies of the image, helped by the faces found in it: crowded group
  // shots and close-ups give weak person centres to a whole-image pass, and
  // a face without a body's nose in it says where to look again. A detector
  // that cannot use the faces gives detectBodies(image).
  virtual Expected<std::vector<BodyObservation>> detectBodiesWithFaces(const ImageView& image,
                                                                     const std::vector<FaceObservation>& /*faces*/) {
    return detectBodies(image);
  }
};

}  // namespace facepose
