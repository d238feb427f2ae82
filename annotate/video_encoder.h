// Writing frames to an H.264 MP4 file with FFmpeg's libraries (libx264).
//
// The file is an AtomicFile (safe_write.h): written under a temporary name
// in the destination's folder and renamed into place once finished; a writer
// dropped before that removes it, so a failed run never leaves a
// half-written video behind.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "safe_write.h"
#include "status.h"

namespace annotate {

// The timestamps of the frames written, in ticks of 1/90000 s (MPEG's
// clock): from 0 at the first frame, keeping the gaps between the frames'
// times. A frame without a time comes a frame period (at `fps`; 25 when
// unknown) after the frame before; one whose time rounds onto or before the
// frame before's, a tick after it; one more than an MP4 frame length
// (2^31 - 1 ticks, 6.6 hours) after it, a frame period after it, the times
// that follow counted on from there.
class FrameStamps {
 public:
  static constexpr int kTicksPerSecond = 90000;
  static constexpr double kMaxGapTicks = 2147483647.0;
  explicit FrameStamps(double fps);
  int64_t next(std::optional<double> seconds);

 private:
  int64_t period_;
  std::optional<int64_t> last_;
  std::optional<double> origin_;  // the time shown at tick 0
};

class VideoEncoder {
 public:
  // A width x height video at `fps` frames a second (odd sizes are rounded
  // down to even ones, as 4:2:0 colour needs), whose pixels are shown
  // pixelWidth:pixelHeight wide to high (1:1 square).
  static facepose::Expected<std::unique_ptr<VideoEncoder>> create(const std::string& path, int width, int height,
                                                                  double fps, int pixelWidth = 1, int pixelHeight = 1);
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // The next frame as planar 4:2:0 (I420: the Y plane, then U, then V, each
  // row tightly packed), of exactly width() x height(), as toI420 makes it
  // (on another thread than the encoding one, so that the conversion is
  // not in its way), and when it is shown in seconds (FrameStamps).
  facepose::Status writeI420(const cv::Mat& i420, std::optional<double> seconds = std::nullopt);
  int width() const;
  int height() const;
  // Flushes the encoder, completes the file and syncs it; file() then only
  // waits to be renamed into place (its commit(), or commitTogether with the
  // files that go with it).
  facepose::Status finish();
  facepose::AtomicFile& file();

 private:
  struct State;
  explicit VideoEncoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// BGRA to I420 of `width` x `height` (both even), scaling when the sizes
// differ; BT.601 limited range, as H.264 players assume when unmarked.
cv::Mat toI420(const cv::Mat& bgra, int width, int height);

}  // namespace annotate
