// How the programs that read a video begin: the path is checked, the video
// opened and announced on the console; and how their frame loop is watched.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "frame_driver.h"
#include "live_progress.h"
#include "status.h"
#include "video_file.h"

namespace facepose {

// Anything at the path passes, a folder too (FFmpeg then says whether it is
// a video); nothing there is the Error "Video file not found: <path>".
Status checkVideoExists(const std::string& path);

// Says "<tag> Loading video: <path>", opens it and says "<tag> <video
// line>" (size, rate and length: text_format.h's videoLine). The Error is
// VideoFile::open's.
Expected<std::unique_ptr<VideoFile>> openAnnounced(const std::string& tag, const std::string& path,
                                                   const std::function<void(const std::string&)>& say);

// Runs analyse(video, progress) under a live progress line tagged
// `liveTag` that expects the frames `sampleLimit` allows of this video, and
// clears the line after it; the video (its decoder) is released then too.
template <typename Analyse>
auto withLiveProgress(const std::string& liveTag, int64_t sampleLimit, std::unique_ptr<VideoFile>& video,
                      Analyse&& analyse) {
  const VideoProperties& p = video->properties();
  LiveProgress live(liveTag, expectedFrames(sampleLimit, p.duration, p.fps));
  auto result = analyse(static_cast<FrameSource&>(*video), Progress::on(live));
  live.clear();
  video.reset();
  return result;
}

}  // namespace facepose
