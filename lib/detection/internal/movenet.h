// Body poses with MoveNet MultiPose Lightning (17 COCO joints, several
// people) on the ONNX file made by models/movenet_to_onnx.py; the
// post-processing is pose_decode.h.
#pragma once

#include <memory>
#include <vector>

#include "detection/detector.h"
#include "detection/inference.h"

namespace facepose {

struct MoveNetOptions {
  // The image's long side is scaled to this many pixels (rounded up to a
  // multiple of 32); the short side is padded to a multiple of 32. At 448
  // nine in ten people 55-75 px tall in vtest.avi's 576 px frames are found
  // (384: three in four).
  int longSide = 448;
  // A second whole-image pass with the long side at this many pixels (0:
  // none) finds the people too large for the first: the network is trained
  // on 256 px inputs, and close-up people filling a 448 px input come out
  // with few joints or joints of their neighbours. Its people join those of
  // the first pass (guidance::addSecondPass).
  int coarseLongSide = 0;
  // It runs only when smaller than the first pass: on every image, where a
  // stronger pose of a person replaces the first pass's; or only when faces
  // are given and some face has no body after the first pass and the weak
  // people faces confirm (where it saves crops), and then it only adds
  // people, so that a person seen in every frame keeps the pose of one pass.
  bool coarseAlways = false;
  int topK = 20;             // centre candidates decoded (the original graph uses 6)
  float personScore = 0.2f;  // people below this are dropped
  // A person of a whole-image pass is kept only when one of its joints
  // scores at least this, unless a face confirms it (below: it counts as a
  // weak person whatever its score). On photos without people the network
  // took a dog's chest (darknet's dog photo) and a motorcycle's front
  // (scikit-image's) for people of 7 and 8 joints, none scoring more than
  // 0.39 and 0.42. With it, run reports 3 of vtest.avi's 3833 poses fewer
  // (walkers of 80 px whose joints all score 0.44-0.45), 2 of the demo's
  // 1507 fewer (a shoulder alone), 6 more on the 720p group clip (sure
  // poses of the coarse pass in place of unsure ones) and the same on the
  // 720p crowd clip.
  float personJoint = 0.45f;
  // With faces: a person of the whole-image pass scoring at least this (and
  // below personScore, or without a joint scoring personJoint) is kept when
  // its nose lies in a face that no other body's nose is in: the face
  // confirms what the weak centre suggests.
  float faceConfirmedScore = 0.05f;
  // Then faces still without a body's nose get a crop of their own: at most
  // this many crops an image (0 turns it off), each scaled into a square
  // network input of this side, run together in batches of up to cropBatch.
  int maxGuidedCrops = 1000;
  int guidedInputSide = 160;
  int cropBatch = 8;
};

// The network's input and outputs, checked when the model is opened.
const inference::ModelSignature& moveNetSignature();

class MoveNetDetector final : public PoseDetector {
 public:
  explicit MoveNetDetector(std::shared_ptr<const inference::Session> session, const MoveNetOptions& options = {});
  ~MoveNetDetector() override;
  MoveNetDetector(const MoveNetDetector&) = delete;
  MoveNetDetector& operator=(const MoveNetDetector&) = delete;

  // Every joint of every person found (personScore, personJoint), in image
  // pixels, confidence = joint score (no joint threshold here). People in
  // decreasing order of centre score; with coarseAlways, those of the first
  // pass (some replaced by the coarse pass's), then the coarse pass's others.
  Expected<std::vector<BodyObservation>> detectBodies(const ImageView& image) override;

  // The whole-image pass (with the coarse one when coarseAlways, or when a
  // face is left without a body's nose after it), then for each face
  // (largest first) that no body's kept nose falls in: a weaker person of
  // that pass whose nose is in the face (faceConfirmedScore), else a look
  // at a crop around the face (up to maxGuidedCrops). A person found there
  // with its nose in the face is added, replacing a body that is the same
  // person (unless that body is the pose of another face).
  Expected<std::vector<BodyObservation>> detectBodiesWithFaces(const ImageView& image,
                                                               const std::vector<FaceObservation>& faces) override;

 private:
  // Whether the coarse pass is asked for and smaller than the first.
  bool coarsePass() const;

  struct Scratch;
  std::shared_ptr<const inference::Session> session_;
  std::unique_ptr<Scratch> scratch_;
  MoveNetOptions options_;
};

}  // namespace facepose
