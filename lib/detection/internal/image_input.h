// OpenCV views of the caller's BGRA images, the networks' input tensors
// made from them, and the closer look at a region that the face networks
// share. Internal to the detection library: the public headers never
// include OpenCV.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/detector.h"
#include "detection/inference.h"
#include "face_decode.h"

namespace facepose::detail {

// `v` rounded up to a multiple of `step` (network input sides).
inline int roundUpTo(int v, int step) { return (v + step - 1) / step * step; }

// True when the view describes a non-empty image whose rows can be read:
// pixels present, positive sizes, and a stride of at least 4 bytes a pixel.
bool isUsableImage(const ImageView& image);

// A cv::Mat of type CV_8UC4 over the caller's pixels, without copying.
// Only for a view that isUsableImage accepts; the Mat is read from, never
// written to.
cv::Mat wrapBgra(const ImageView& image);

// The whole pixels of `region` inside the image (its edges rounded
// outwards, then clamped); none when less than 2x2 pixels are left.
std::optional<cv::Rect> regionRect(const ImageView& image, const Box& region);

// The faces `find` gives on the crop of `region` (regionRect), moved into
// the image's pixels: none when less than 2x2 pixels of the region are in
// the image; an Error when the image is unusable, `find` fails or OpenCV
// throws.
template <typename Find>
Expected<std::vector<FaceObservation>> facesInRegion(const ImageView& image, const Box& region, Find&& find) {
  if (!isUsableImage(image)) return Error{"unusable image"};
  const std::optional<cv::Rect> rect = regionRect(image, region);
  if (!rect) return std::vector<FaceObservation>{};
  try {
    Expected<std::vector<FaceObservation>> found = find(wrapBgra(image)(*rect));
    if (!found) return found.error();
    for (FaceObservation& f : *found) {
      f.box.x += rect->x;
      f.box.y += rect->y;
    }
    return found;
  } catch (const cv::Exception& e) {
    return Error{std::string("face detection failed: ") + e.what()};
  }
}

// Resizes `src` to `size` with area averaging when shrinking (no aliasing on
// large frames), halving first while it is at least twice as large; bilinear
// when enlarging.
void resizeTo(const cv::Mat& src, cv::Mat& dst, cv::Size size);

// The networks take RGB scaled to -1..1, (v - 127.5) / 127.5, channels
// first: `out` receives three planes of rows x cols values.
void toRgbPlanes(const cv::Mat& bgra, float* out);
// The same into planes of `width` x `height` values (at least the image's
// size): the image in the top-left corner, black (-1) to its right and
// below, as if it had been padded first.
void toPaddedRgbPlanes(const cv::Mat& bgra, int width, int height, float* out);

// A network input made from an image: the image scaled into its top-left
// corner, black (-1) to the right and below up to multiples of a step.
struct ScaledInput {
  int width = 0;   // the scaled image, in input pixels
  int height = 0;
  int paddedWidth = 0;  // the tensor's sides
  int paddedHeight = 0;
  double scaleX = 1;  // input pixels per image pixel
  double scaleY = 1;

  // From input pixels back to the image's, for the face decoders.
  blazeface::InputPlacement placement() const {
    blazeface::InputPlacement p;
    p.scaleX = scaleX;
    p.scaleY = scaleY;
    return p;
  }
};

// Fills `input` with the RGB planes (toRgbPlanes) of `bgra` scaled by
// `scale` and padded to multiples of `step`; `resized` is a scratch image
// kept by the caller between calls (unused at scale 1).
ScaledInput makeScaledInput(const cv::Mat& bgra, double scale, int step, cv::Mat& resized, std::vector<float>& input);

// One network's run on a scaled image, with the buffers a detector keeps
// between runs.
struct ScaledRun {
  cv::Mat resized;
  std::vector<float> input;
  std::vector<inference::OutputTensor> outputs;  // the last run's

  // Runs `session` once on `bgra` scaled by `scale` and padded to multiples
  // of `step` (makeScaledInput, one image of 1 x 3 x H x W); the run's
  // outputs are then in `outputs`.
  Expected<ScaledInput> run(const inference::Session& session, const cv::Mat& bgra, double scale, int step);
};

}  // namespace facepose::detail
