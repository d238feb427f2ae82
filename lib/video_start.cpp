/*
 * Looks up a video's path, then opens the video between two console lines, the second said on
 * success only.
 */
#include "video_start.h"

#include <sys/stat.h>

#include "text_format.h"

namespace facepose {

Status checkVideoExists(const std::string& path) {
  // The keyword struct is needed here, since stat also names the function called below.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error{"Video file not found: " + path};
  return {};
}

Expected<std::unique_ptr<VideoFile>> openAnnounced(const std::string& tag, const std::string& path,
                                                   const std::function<void(const std::string&)>& say) {
  say(tag + " Loading video: " + path);
  auto video = VideoFile::open(path);
  if (!video) return video.error();
  const VideoProperties& p = (*video)->properties();
  say(tag + " " + videoLine(p.width, p.height, p.fps, p.duration));
  return video;
}

}  // namespace facepose
