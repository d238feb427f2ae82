// Loading the detectors and the real media for the detection benchmarks.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/detector.h"
#include "detection/detectors.h"
#include "labelled_faces.h"

namespace facepose::bench {

// The networks as the programs load them, once per benchmark program, and
// one set of detectors over them; exits with the error when the models are
// missing. The face networks are the programs' choice: FACEPOSE_FACES picks
// others (any-angle, all, frontal, faceboxes, full-range, ssd, retinaface).
// `config` picks other networks or settings.
const DetectorFactory& sharedFactory();
Detectors& sharedDetectors();
DetectorFactory loadFactory(const DetectionConfig& config);

// A BGRA photo from the media folder; exits when it is missing.
cv::Mat loadPhoto(const std::string& name);

// Frames for timing: vtest.avi frames and a few photos, each resized to
// width x height, BGRA.
std::vector<cv::Mat> timingFrames(int width, int height);

// dlib's hand-labelled photos (Debian's dlib examples), BGRA, with their
// face boxes.
struct Photo {
  cv::Mat bgra;
  std::vector<LabelledBox> faces;
  // Faces also in the photo that are neither sized by nor counted: a face
  // found in one of them is no false one.
  std::vector<LabelledBox> alsoThere{};
};
std::vector<Photo> labelledPhotos();

// Every photo scaled so that its median face is `faceSize` px tall, packed in
// rows onto gray canvases of width x height (as many as it takes), the face
// boxes scaled and moved with them. Photos larger than a canvas once scaled
// are left out.
struct Canvas {
  cv::Mat bgra;
  std::vector<LabelledBox> faces;
  std::vector<size_t> photoOfFace;  // the photo each face comes from, an index into the photos
  std::vector<LabelledBox> alsoThere;
};
std::vector<Canvas> packAtFaceSize(const std::vector<Photo>& photos, int faceSize, int width, int height);

inline ImageView viewOf(const cv::Mat& bgra) {
  return ImageView{bgra.ptr<uint8_t>(), bgra.cols, bgra.rows, static_cast<int64_t>(bgra.step[0])};
}

}  // namespace facepose::bench
