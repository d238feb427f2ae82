// Face rectangles with BlazeFace (MediaPipe's back-camera model, 256x256
// input) run by OpenCV's dnn module.
//
// The model sees faces down to about 8 of its 256 input pixels, so a whole
// wide frame squeezed into 256x256 misses small faces. Large frames are
// therefore also cut into overlapping square tiles, each run on its own; the
// tile results pass a stricter score threshold (tiles show more texture at a
// scale where crowds, hands and animals start to look like faces), boxes cut
// by a tile edge are dropped, and duplicates across passes are merged.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detector.h"

namespace facepose {

struct BlazeFaceOptions {
  float scoreThreshold = 0.5f;      // whole-frame pass
  float tileScoreThreshold = 0.75f;  // tile passes
  float nmsIou = 0.3f;              // boxes overlapping more than this are one face
  // Tiles are squares of tileSide times the frame's short side; they are
  // used only when the frame's long side is at least minTileGain tile sides.
  double tileSide = 1.0;
  double minTileGain = 1.5;
  double tileOverlap = 0.15;  // share of a tile side common to neighbours
  // A tile box this close (share of the tile side) to an inner tile edge is dropped.
  double tileEdgeMargin = 0.01;
};

class BlazeFaceDetector : public FaceDetector {
 public:
  // Loads the ONNX model; nullptr and `error` set when it cannot be loaded.
  static std::unique_ptr<BlazeFaceDetector> create(const std::string& modelPath, std::string& error,
                                                   const BlazeFaceOptions& options = {});
  ~BlazeFaceDetector() override;
  BlazeFaceDetector(const BlazeFaceDetector&) = delete;
  BlazeFaceDetector& operator=(const BlazeFaceDetector&) = delete;

  // Boxes normalised to the image, origin lower-left; std::nullopt when the
  // image is unusable or OpenCV fails. Not safe to call from two threads at once.
  std::optional<std::vector<FaceObservation>> detectFaces(const ImageView& image) override;

  const BlazeFaceOptions& options() const { return options_; }
  void setOptions(const BlazeFaceOptions& options) { options_ = options; }

 private:
  struct Impl;
  BlazeFaceDetector(std::unique_ptr<Impl> impl, const BlazeFaceOptions& options);
  std::unique_ptr<Impl> impl_;
  BlazeFaceOptions options_;
};

}  // namespace facepose
