// A video file read with FFmpeg: its first video stream (not an attached
// picture such as cover art), decoded frame by frame with the decoder's own
// threads and converted to BGRA.
#pragma once

#include <memory>
#include <string>

#include "frame_source.h"

namespace facepose {

struct VideoProperties {
  // The stream's coded frame size, no rotation applied; 1920 x 1080 when
  // the container does not say.
  int64_t width = 1920;
  int64_t height = 1080;
  float fps = 0;         // average frame rate, else the real base rate, else 0
  double duration = 0;   // seconds; NaN when unknown
};

enum class OpenFailure { None, CannotOpen, NoVideoTrack, CannotDecode };

class VideoFile final : public FrameSource {
 public:
  // Opens `path` and its decoder. On failure returns nullptr, sets `failure`
  // and `reason` (FFmpeg's own words, e.g. "Invalid data found when
  // processing input").
  static std::unique_ptr<VideoFile> open(const std::string& path, OpenFailure& failure, std::string& reason);
  ~VideoFile() override;

  const VideoProperties& properties() const { return properties_; }
  bool next(Sample& sample) override;

 private:
  struct State;
  explicit VideoFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  VideoProperties properties_;
};

}  // namespace facepose
