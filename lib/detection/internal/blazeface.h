// Face rectangles with BlazeFace (MediaPipe's back-camera model), run on
// whole images of any size (models/blazeface_any_size.py).
//
// The network finds faces well from about 14 of its input pixels up to about
// its own 256 px, and many from 10 px. So every image is searched twice: once
// whole with its long side at 256 px, for the large faces, and once at a
// fixed scale for the small ones (skipped for images small enough that the
// first pass sees them well). Measured with bench/detection/crowd_bench on
// faces of 16-24 px: recall 0.71-0.75 at 0.55 and threshold 0.4 (precision
// 0.95 over all faces); 0.6 finds a few more for 15 % more time (the demo
// then falls under 25 frames a second), 0.7 one in ten more for 40 % more,
// and a threshold of 0.35 finds faces in a horse's coat. Small faces score
// low: the fine pass takes them from a lower threshold, but only while they
// are small in its input; larger boxes there need the coarse pass's
// threshold (a dog's face or crowd texture can score 0.5 at any size).
// Faces found by both passes are merged.
#pragma once

#include <memory>
#include <vector>

#include "detection/detector.h"
#include "detection/inference.h"

namespace facepose {

struct BlazeFaceOptions {
  int coarseLongSide = 256;
  float coarseThreshold = 0.6f;  // 0.5 let the back of a head and a dog through
  double fineScale = 0.55;       // a 20 px face becomes 11 px
  // The fine pass runs only when it enlarges faces this many times over the
  // coarse pass.
  double minFineGain = 1.5;
  float fineThreshold = 0.4f;
  double fineSmallFace = 24;  // input pixels (44 px at 0.55); larger boxes need coarseThreshold
  float nmsIou = 0.3f;  // boxes overlapping more than this are one face
  // Only the fine pass, and only its small faces (under fineSmallFace input
  // pixels): for a detector merged with networks that find larger faces.
  bool smallFacesOnly = false;
  // Also report faces scoring from this up to their pass's threshold, marked
  // weak (for a tracker that lets them keep a trace alive). Off above 1.
  float weakThreshold = 2.0f;
};

// The network's input and outputs, checked when the model is opened.
const inference::ModelSignature& blazeFaceSignature();

class BlazeFaceDetector final : public FaceDetector {
 public:
  explicit BlazeFaceDetector(std::shared_ptr<const inference::Session> session, const BlazeFaceOptions& options = {});
  ~BlazeFaceDetector() override;
  BlazeFaceDetector(const BlazeFaceDetector&) = delete;
  BlazeFaceDetector& operator=(const BlazeFaceDetector&) = delete;

  Expected<std::vector<FaceObservation>> detectFaces(const ImageView& image) override;

 private:
  struct Scratch;
  std::shared_ptr<const inference::Session> session_;
  std::unique_ptr<Scratch> scratch_;
  BlazeFaceOptions options_;
};

}  // namespace facepose
