// The hand-drawn face boxes of dlib's example photos (training.xml and
// testing.xml of dlib_faces/), for measuring the face detector.
#pragma once

#include <string>
#include <vector>

#include "geometry.h"

namespace facepose::bench {

// A hand-drawn box, in whole pixels of its photo.
using LabelledBox = Box;

struct LabelledImage {
  std::string path;  // the photo, folder joined in
  std::vector<LabelledBox> faces;
};

// The images and boxes listed in `xmlPath`; photo paths are resolved against
// the XML file's folder. Throws std::runtime_error when the file cannot be read.
std::vector<LabelledImage> readLabelledFaces(const std::string& xmlPath);

}  // namespace facepose::bench
