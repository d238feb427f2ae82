#include "frame_analysis.h"

#include "detection/pixel_records.h"
#include "frame_pipeline.h"

namespace run {

std::string progressLine(int64_t frameIndex, size_t faces, size_t poses) {
  return "  Frame " + std::to_string(frameIndex) + ": " + std::to_string(faces) + " faces, " + std::to_string(poses) +
         " poses";
}

facepose::Expected<std::vector<facepose::FrameResult>> analyseFrames(
    facepose::FrameSource& source, int64_t maxFrames, std::vector<facepose::Detectors>& workers,
    const std::function<void(const std::string&)>& say, const std::function<void(int64_t)>& onFrame) {
  std::vector<facepose::FrameResult> frameResults;
  const facepose::FrameWork work = [&](int worker, int64_t frameIndex,
                                       const facepose::ImageView& image) -> facepose::Expected<facepose::Delivery> {
    facepose::Detectors& d = workers[static_cast<size_t>(worker)];
    facepose::Expected<facepose::FrameDetections> found = facepose::detectFaceAndPose(*d.face, *d.pose, image);
    if (!found) return facepose::Error{"frame " + std::to_string(frameIndex) + ": " + found.error().message};
    auto record = std::make_shared<facepose::FrameResult>(
        facepose::makeFrameResult(frameIndex, std::move(found->faces), std::move(found->poses)));
    return facepose::Delivery([&, record] {
      if (record->frame % facepose::kProgressInterval == 0)
        say(progressLine(record->frame, record->faces.size(), record->poses.size()));
      if (onFrame) onFrame(record->frame);
      frameResults.push_back(std::move(*record));
    });
  };
  facepose::PipelineOptions options;
  options.workers = static_cast<int>(workers.size());
  options.maxFrames = facepose::framesInFlight(options.workers);
  facepose::Expected<facepose::LoopEnd> end = facepose::runFramePipeline(source, maxFrames, work, options);
  // A source that fails part-way ends the loop like the end of the video:
  // the frames decoded so far are the result.
  if (!end) return end.error();
  return frameResults;
}

}  // namespace run
