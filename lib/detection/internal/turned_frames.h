// Detectors that also search the image turned by each quarter turn, for
// footage where people lie on their side or upside down: people lying down,
// a camera on its side or upside down whose video does not say so. The
// networks are trained on people standing up. On dlib's 43 labelled faces
// turned with their photos, through all that run reports, 0.95 are found at
// 30 degrees, 0.63 at 60 and 0.30-0.35 from 90 to 180 (detection_quality_bench
// TurnedFaces); of the labelled people of the pose sets, 0.71 are found at
// OKS 0.5 upright, 0.14 turned a quarter turn and 0.10 upside down
// (labelled_bench).
#pragma once

#include <memory>
#include <vector>

#include "detection/detector.h"
#include "image.h"

namespace facepose {

// A face of a turned pass counts from this score. At the networks' own
// thresholds (0.5-0.6) the three turned passes took textures, hands and
// hair for faces: on the labelled photos in context, precision fell from
// 0.94 to 0.73 and on the close-up face sets from 1.00 to 0.87, with every
// such face scoring below 0.7. At 0.75 both stay as they were, and dlib's
// faces turned by 60-180 degrees are found at 0.81-0.98 (0.85 loses a
// quarter of them).
inline constexpr float kTurnedFaceThreshold = 0.75f;

class TurnedFaceDetector final : public FaceDetector {
 public:
  explicit TurnedFaceDetector(std::unique_ptr<FaceDetector> inner) : inner_(std::move(inner)) {}

  // The inner detector's faces on the image as it is, as it gives them;
  // then those it finds on the image turned by one, two and three quarter
  // turns (faces it reports, not weak ones, from kTurnedFaceThreshold up,
  // surest first), in the image's pixels and marked with their turn, each
  // unless it is a reported face already there (sameFace of
  // merged_faces.h); one that is only a weak face takes its place.
  Expected<std::vector<FaceObservation>> detectFaces(const ImageView& image) override;
  // The inner detector's: a region is cut around a head, turned upright by
  // the caller where the body shows it lies turned.
  Expected<std::vector<FaceObservation>> detectFacesInRegion(const ImageView& image, const Box& region) override {
    return inner_->detectFacesInRegion(image, region);
  }

 private:
  std::unique_ptr<FaceDetector> inner_;
  Image turned_;  // kept between frames
};

// How sure a body is: the sum of the scores of its kept joints (those above
// kJointConfidenceThreshold).
double sureness(const BodyObservation& body);

// A body of a turned pass counts when one of its joints scores this or
// more. The turned passes see people and things on their side too: in
// vtest.avi a yellow coat lying on the grass gave a person of 8-13 joints
// whose surest joint scored 0.45-0.61, under 0.6 in all but 3 of 100
// frames; of the labelled people turned with their photos, the same are
// found at OKS 0.5 with this anywhere from 0.55 to 0.65 (0.67 of them).
inline constexpr float kTurnedBodyJoint = 0.6f;

// True when a body of a turned pass counts: kTurnedBodyJoint.
bool sureTurned(const BodyObservation& body);

// The bodies of several passes over one image (the image as it is first,
// then turned, all in the image's pixels) as one list: the image's own
// bodies, in their order, with the people lying turned that the turned
// passes show. Those passes' bodies count when sureTurned, surest first
// (sureness); two bodies are one person when most of the joints both keep
// lie close (guidance::sameAcrossScales) or the boxes around their kept
// joints overlap by half of the smaller one or more. A turned body that is
// one person with a surer one of another turned pass is dropped; one that
// is no person of the image is added at the end; one that is exactly one
// person of the image takes that body's place when it is surer (the network
// reads a person upside down as a tangle of joints on the same place), as
// long as no other turned body has; one that is several of the image's
// people is dropped (it may be two people read as one).
std::vector<BodyObservation> mergeTurnedPasses(const std::vector<std::vector<BodyObservation>>& passes);

class TurnedPoseDetector final : public PoseDetector {
 public:
  explicit TurnedPoseDetector(std::unique_ptr<PoseDetector> inner) : inner_(std::move(inner)) {}

  // The inner detector's bodies on the image as it is and turned by one,
  // two and three quarter turns, in the image's pixels, merged by
  // mergeTurnedPasses.
  Expected<std::vector<BodyObservation>> detectBodies(const ImageView& image) override;
  // The same, each turned pass helped by the faces found in that turn
  // (FaceObservation::quarterTurns; turned with the image) that no body of
  // the image as it is covers with its nose.
  Expected<std::vector<BodyObservation>> detectBodiesWithFaces(const ImageView& image,
                                                               const std::vector<FaceObservation>& faces) override;

 private:
  Expected<std::vector<BodyObservation>> search(const ImageView& image, const std::vector<FaceObservation>* faces);
  std::unique_ptr<PoseDetector> inner_;
  Image turned_;  // kept between frames
};

}  // namespace facepose
