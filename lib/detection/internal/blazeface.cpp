/*
 * Runs the BlazeFace network over an image at up to two scales and turns its raw tensors into one
 * list of faces. detectFaces picks the scales and calls Scratch::facesAt for each; that builds the
 * padded input, runs the session, joins the outputs of the two grids and passes them through the
 * decoding and suppression of face_decode. Boxes are in image pixels from the decoding on, so the
 * results of the two passes can be merged directly. Both passes write to the same Scratch buffers,
 * so a detector object serves one detectFaces call at a time.
 */
#include "blazeface.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "face_decode.h"
#include "image_input.h"

namespace facepose {

namespace bf = blazeface;

// The order matters: facesAt reads the outputs by index, 0 and 1 as logits, 2 and 3 as regressors.
const inference::ModelSignature& blazeFaceSignature() {
  // Score logits and box regressors of the fine grid (16-pixel cells), then
  // of the coarse grid (32-pixel cells).
  static const inference::ModelSignature signature{
      "input:0", {"Identity:0", "Identity_1:0", "Identity_2:0", "Identity_3:0"}};
  return signature;
}

struct BlazeFaceDetector::Scratch {
  cv::Mat resized;
  std::vector<float> input;
  std::vector<inference::OutputTensor> outputs;
  std::vector<float> logits;
  std::vector<float> regressors;
  std::map<std::pair<int, int>, std::vector<bf::Anchor>> anchors;  // by input size

  // The image scaled by `scale` into the top-left of an input padded with
  // black to multiples of 32, run once; the faces found, in image pixels.
  // A box needs `threshold`, or `largeThreshold` from `smallSide` input
  // pixels on; boxes from `weakThreshold` are kept too (they stay below
  // what they require).
  Expected<std::vector<bf::FaceBox>> facesAt(const inference::Session& session, const cv::Mat& bgra, double scale,
                                             float threshold, double smallSide, float largeThreshold,
                                             float weakThreshold, float nmsIou) {
    const detail::ScaledInput scaled = detail::makeScaledInput(bgra, scale, bf::kSizeStep, resized, input);
    const int pw = scaled.paddedWidth, ph = scaled.paddedHeight;
    inference::InputTensor in{{1, 3, ph, pw}, input};
    if (Status ran = session.run(in, outputs); !ran) return ran.error();
    // The subscript creates an empty table the first time an input size is seen; it is filled once
    // and reused for later images of that size.
    std::vector<bf::Anchor>& table = anchors[{pw, ph}];
    if (table.empty()) table = bf::anchorsFor(pw, ph);
    const size_t fine = static_cast<size_t>(bf::fineAnchorCount(pw, ph));
    const size_t coarse = table.size() - fine;
    const size_t reg = bf::kRegressorsPerAnchor;
    // The copies below read through bare pointers, so the counts are checked first. A 256x256
    // input needs 512, 384, 8192 and 6144 values.
    if (outputs[0].elementCount() != static_cast<int64_t>(fine) ||
        outputs[1].elementCount() != static_cast<int64_t>(coarse) ||
        outputs[2].elementCount() != static_cast<int64_t>(fine * reg) ||
        outputs[3].elementCount() != static_cast<int64_t>(coarse * reg))
      return Error{"face network output of unexpected size"};
    // Fine grid first, then coarse: decode pairs logits, regressors and anchors by index, and
    // anchorsFor lists the anchors in this order.
    logits.resize(table.size());
    regressors.resize(table.size() * reg);
    std::copy_n(outputs[0].values, fine, logits.data());
    std::copy_n(outputs[1].values, coarse, logits.data() + fine);
    std::copy_n(outputs[2].values, fine * reg, regressors.data());
    std::copy_n(outputs[3].values, coarse * reg, regressors.data() + fine * reg);

    bf::InputPlacement p;
    p.scaleX = scaled.scaleX;
    p.scaleY = scaled.scaleY;
    std::vector<bf::FaceBox> found =
        bf::decode(logits.data(), regressors.data(), table, std::min(threshold, weakThreshold), p);
    // Boxes are in image pixels by now, so the limit is converted too: 24 input pixels at scale
    // 0.55 are about 43.6 image pixels. A smallSide of 0 makes every box count as large.
    const double largeSide = smallSide / std::min(p.scaleX, p.scaleY);
    for (bf::FaceBox& b : found) b.required = std::max(b.box.w, b.box.h) >= largeSide ? largeThreshold : threshold;
    // Done before the suppression, where a large box that misses its threshold would still pull
    // the weighted mean of smaller boxes around the same face.
    bf::dropUnreported(found, weakThreshold);
    return bf::weightedNms(std::move(found), nmsIou);
  }
};

BlazeFaceDetector::BlazeFaceDetector(std::shared_ptr<const inference::Session> session,
                                     const BlazeFaceOptions& options)
    : session_(std::move(session)), scratch_(std::make_unique<Scratch>()), options_(options) {}

BlazeFaceDetector::~BlazeFaceDetector() = default;

Expected<std::vector<FaceObservation>> BlazeFaceDetector::detectFaces(const ImageView& image) {
  if (!detail::isUsableImage(image)) return Error{"unusable image"};
  try {
    const cv::Mat bgra = detail::wrapBgra(image);
    const int width = image.width;
    const int height = image.height;
    // Brings the long side to coarseLongSide, but to no less than one size step: 1920x1080 at 256
    // gives a scale of about 0.133.
    const double coarse = static_cast<double>(std::max(bf::kSizeStep, options_.coarseLongSide)) / std::max(width, height);

    std::vector<bf::FaceBox> faces;
    if (!options_.smallFacesOnly) {
      auto found = scratch_->facesAt(*session_, bgra, coarse, options_.coarseThreshold, 0, options_.coarseThreshold,
                                     options_.weakThreshold, options_.nmsIou);
      if (!found) return found.error();
      faces = std::move(*found);
    }
    // With the defaults the coarse scale must be at most 0.367, so this pass runs for long sides
    // from 699 px. With smallFacesOnly set, a smaller image gets no pass at all and yields an
    // empty list.
    if (options_.fineScale >= options_.minFineGain * coarse) {
      auto small = scratch_->facesAt(*session_, bgra, options_.fineScale, options_.fineThreshold, options_.fineSmallFace,
                                     options_.coarseThreshold, options_.weakThreshold, options_.nmsIou);
      if (!small) return small.error();
      if (options_.smallFacesOnly) {
        const double largeSide = options_.fineSmallFace / options_.fineScale;
        small->erase(std::remove_if(small->begin(), small->end(),
                                    [&](const bf::FaceBox& b) { return std::max(b.box.w, b.box.h) >= largeSide; }),
                     small->end());
      }
      faces.insert(faces.end(), small->begin(), small->end());
      // A face seen by both passes becomes one box here, keeping the score and the requirement of
      // its better-scoring find.
      faces = bf::weightedNms(std::move(faces), options_.nmsIou);
    }
    faces = bf::dropNested(std::move(faces));

    return bf::toObservations(faces);
  } catch (const cv::Exception& e) {
    return Error{std::string("face detection failed: ") + e.what()};
  }
}

}  // namespace facepose
