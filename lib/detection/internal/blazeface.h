// Face rectangles with BlazeFace (MediaPipe's back-camera model, 256x256
// input).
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
#include <vector>

#include "detection/detector.h"
#include "detection/inference.h"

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

// The network's input and outputs, checked when the model is opened.
const inference::ModelSignature& blazeFaceSignature();

class BlazeFaceDetector final : public FaceDetector {
 public:
  explicit BlazeFaceDetector(std::shared_ptr<const inference::Session> session, const BlazeFaceOptions& options = {});
  ~BlazeFaceDetector() override;
  BlazeFaceDetector(const BlazeFaceDetector&) = delete;
  BlazeFaceDetector& operator=(const BlazeFaceDetector&) = delete;

  // Boxes normalised to the image, origin lower-left.
  Expected<std::vector<FaceObservation>> detectFaces(const ImageView& image) override;

  const BlazeFaceOptions& options() const { return options_; }
  void setOptions(const BlazeFaceOptions& options) { options_ = options; }

 private:
  struct Scratch;
  std::shared_ptr<const inference::Session> session_;
  std::unique_ptr<Scratch> scratch_;
  BlazeFaceOptions options_;
};

}  // namespace facepose
