#include "frame_analysis.h"

#include "detection/pixel_records.h"

namespace run {

std::string progressLine(int64_t frameIndex, size_t faces, size_t poses) {
  return "  Frame " + std::to_string(frameIndex) + ": " + std::to_string(faces) + " faces, " + std::to_string(poses) +
         " poses";
}

std::vector<facepose::FrameResult> analyseFrames(facepose::FrameSource& source, int64_t maxFrames,
                                                 facepose::FaceDetector& faces, facepose::PoseDetector& poses,
                                                 int64_t width, int64_t height,
                                                 const std::function<void(const std::string&)>& say) {
  std::vector<facepose::FrameResult> frameResults;
  facepose::forEachFrame(source, maxFrames, [&](int64_t frameIndex, const facepose::ImageView& image) {
    auto [faceList, poseList] = facepose::detectFaceAndPose(faces, poses, image, width, height);
    frameResults.push_back(facepose::makeFrameResult(frameIndex, std::move(faceList), std::move(poseList)));
    const auto& record = frameResults.back();
    if (frameIndex % kProgressInterval == 0) say(progressLine(frameIndex, record.faces.size(), record.poses.size()));
  });
  return frameResults;
}

}  // namespace run
