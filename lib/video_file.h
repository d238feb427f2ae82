// A video file read with FFmpeg: its first video stream (not an attached
// picture such as cover art), decoded frame by frame with the decoder's own
// threads and converted to BGRA: HDR video (PQ or HLG) brought to SDR's look
// (tone_map.h), full range kept where the frame says so.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "frame_source.h"
#include "geometry.h"

namespace facepose {

struct VideoProperties {
  // The stream's coded frame size, no rotation applied; 1920 x 1080 when
  // the container does not say.
  int64_t width = 1920;
  int64_t height = 1080;
  float fps = 0;         // average frame rate, else the real base rate, else 0
  double duration = 0;   // seconds; NaN when unknown
  // Quarter turns clockwise that show the frames upright (0 to 3), from the
  // stream's display matrix: 1 for a phone's portrait clip stored sideways.
  int clockwiseTurns = 0;
  // The shape of a stored pixel as the frames are meant to be shown, width
  // to height in lowest terms: 1:1 (square) unless the stream says otherwise
  // (DV, HDV and some broadcast streams store wider or narrower pixels: PAL
  // 16:9 DV 64:45, HDV 4:3). A shape within 1 % of square (a scaler's
  // rounding, such as 1125:1124), beyond 4:1 either way, or one that would
  // stretch the frame past the image limits (image.h) is taken as square.
  // Boxes and points stay in stored pixels.
  int pixelWidth = 1;
  int pixelHeight = 1;
};

// The frame made of square pixels (squarePixelSize, geometry.h), not turned:
// the number of pixels the detectors see of each frame.
inline PictureSize squarePixelSize(const VideoProperties& video) {
  return squarePixelSize(video.width, video.height, static_cast<double>(video.pixelWidth) / video.pixelHeight);
}

// Quarter turns clockwise, 0 to 3, for the rotation a display matrix gives
// (degrees counterclockwise, as FFmpeg's av_display_rotation_get returns
// it); a rotation more than 5 degrees from a multiple of 90, or none, is 0.
int clockwiseTurnsForRotation(double counterclockwiseDegrees);

// The quarter turns of a display matrix (9 entries, FFmpeg's layout); 0 for
// a matrix that also mirrors the picture, whose turn depends on the order
// of the two (rare: such frames are searched as decoded).
int clockwiseTurnsOf(const std::array<int32_t, 9>& displayMatrix);

class VideoFile final : public FrameSource {
 public:
  // Opens `path` and its decoder. The error is the line the programs print
  // after "[ERROR] ":
  //   "Cannot open video <path>: <FFmpeg's reason>"
  //   "No video track found"
  //   "Cannot decode video <path>: <reason>"
  //   "Video <path> has frames of WxH, beyond the limit of 16384 px a side and 100 megapixels"
  static Expected<std::unique_ptr<VideoFile>> open(const std::string& path);
  ~VideoFile() override;

  const VideoProperties& properties() const { return properties_; }

  // Each sample carries when its frame is shown (presentation timestamps,
  // from the first frame; never running backwards).
  // Frames beyond the size limits of image.h are never decoded into memory:
  // the decoder refuses them and they are dropped like damaged frames; a
  // frame that cannot be converted is a sample without an image. Damaged
  // packets are dropped and decoding goes on; a file that cannot be read
  // further ends the source with an Error after the frames still decoded.
  Expected<bool> next(Sample& sample) override;

 private:
  struct State;
  explicit VideoFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  VideoProperties properties_;
};

}  // namespace facepose
