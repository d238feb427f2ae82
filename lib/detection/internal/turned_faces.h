// A face detector that also searches the image turned by each quarter turn,
// for footage where faces lie on their side or upside down: people lying
// down, a camera on its side or upside down whose video does not say so.
// The networks are trained on faces within about 45 degrees of upright: on
// dlib's 43 labelled faces turned with their photos, through all that run
// reports, 0.95 are found at 30 degrees, 0.63 at 60 and 0.30-0.35 from 90
// to 180 (detection_quality_bench TurnedFaces).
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

  // The inner detector's faces on the image as it is, then on the image
  // turned by one, two and three quarter turns (of those, the faces it
  // reports, not weak ones, from kTurnedFaceThreshold up), in the image's
  // pixels and merged: where two passes find one face, the earlier pass's
  // box is kept.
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

}  // namespace facepose
