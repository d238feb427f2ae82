// Face rectangles with BlazeFace (MediaPipe's back-camera model, 256x256
// input) run by OpenCV's dnn module.
//
// The model finds faces reliably from about 14 of its 256 input pixels, so a
// wide frame squeezed whole into 256x256 misses small faces (at 1920x1080,
// those under about 100 px). Large frames are therefore also cut into
// overlapping square tiles of at most 720 px, each run on its own, which
// brings the limit down to about 40 px. Tile results pass a slightly higher
// score threshold (more, smaller faces means more chances for crowd texture,
// hands or the back of a head to pass), boxes cut by an inner tile edge are
// dropped (the neighbouring tile or the whole-frame pass sees that face
// whole), and duplicates across passes are merged.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detector.h"

namespace facepose {

struct BlazeFaceOptions {
  float scoreThreshold = 0.6f;       // whole-frame pass
  float tileScoreThreshold = 0.65f;  // tile passes
  float nmsIou = 0.3f;               // boxes overlapping more than this are one face
  // Tiles are squares of the frame's short side, at most maxTileSide pixels,
  // used only when they enlarge faces at least minTileGain times over the
  // whole-frame pass (the frame's long side over the tile side).
  int maxTileSide = 720;
  double minTileGain = 1.5;
  double tileOverlap = 0.15;  // least share of a tile side common to neighbours
  int maxTiles = 12;          // very large or very long frames get larger tiles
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
