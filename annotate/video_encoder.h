// Writing frames to an H.264 MP4 file with FFmpeg's libraries (libx264).
//
// The file is an AtomicFile (safe_write.h): written under a temporary name
// in the destination's folder and renamed into place by finish(); a writer
// dropped before that removes it, so a failed run never leaves a
// half-written video behind.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "status.h"

namespace annotate {

class VideoEncoder {
 public:
  // A width x height video at `fps` frames a second (odd sizes are rounded
  // down to even ones, as 4:2:0 colour needs).
  static facepose::Expected<std::unique_ptr<VideoEncoder>> create(const std::string& path, int width, int height,
                                                                  double fps);
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // The next frame as planar 4:2:0 (I420: the Y plane, then U, then V, each
  // row tightly packed), of exactly width() x height(), as toI420 makes it
  // (on another thread than the encoding one, so that the conversion is
  // not in its way), and when it is shown in seconds: the video keeps the
  // gaps between the frames' times, from 0 at the first frame. A frame
  // without a time, or with one not after the frame before's, comes a frame
  // period (at `fps`) after the frame before.
  facepose::Status writeI420(const cv::Mat& i420, std::optional<double> seconds = std::nullopt);
  int width() const;
  int height() const;
  // Flushes the encoder, completes the file, syncs it and renames it into place.
  facepose::Status finish();

 private:
  struct State;
  explicit VideoEncoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// BGRA to I420 of `width` x `height` (both even), scaling when the sizes
// differ; BT.601 limited range, as H.264 players assume when unmarked.
cv::Mat toI420(const cv::Mat& bgra, int width, int height);

}  // namespace annotate
