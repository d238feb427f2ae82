/*
 * Runs face and pose detection over the frames of a source and gathers one record per analysed
 * frame. The work is split into callbacks for runOrdered: analyse detects with one worker's
 * detectors and touches no shared result, deliver appends the finished record, and progressLine
 * reads the record appended last.
 */
#include "frame_analysis.h"

#include "detection/pixel_records.h"

namespace run {

std::string progressLine(int64_t frameIndex, size_t faces, size_t poses) {
  return "  Frame " + std::to_string(frameIndex) + ": " + std::to_string(faces) + " faces, " + std::to_string(poses) +
         " poses";
}

facepose::Expected<std::vector<facepose::FrameResult>> analyseFrames(facepose::FrameSource& source,
                                                                     int64_t sampleLimit,
                                                                     std::vector<facepose::Detectors>& workers,
                                                                     const facepose::Showing& showing,
                                                                     const facepose::Progress& progress) {
  using facepose::FrameResult;
  std::vector<FrameResult> frameResults;
  facepose::FrameSteps<FrameResult> steps;
  steps.analyse = [&](int worker, int64_t frameIndex, const facepose::ImageView& image) -> facepose::Expected<FrameResult> {
    facepose::Detectors& d = workers[static_cast<size_t>(worker)];
    facepose::Expected<facepose::FrameDetections> found = facepose::detectFaceAndPose(*d.face, *d.pose, image, showing);
    if (!found) return found.error();
    return facepose::makeFrameResult(frameIndex, std::move(found->faces), std::move(found->poses));
  };
  steps.progressLine = [&](int64_t frameIndex) {
    // back() is the record of frameIndex only if deliver has just run for that frame; on an empty
    // vector the call would be undefined.
    return progressLine(frameIndex, frameResults.back().faces.size(), frameResults.back().poses.size());
  };
  steps.deliver = [&](int64_t, FrameResult&& r) -> facepose::Status {
    frameResults.push_back(std::move(r));
    return {};
  };
  facepose::DriverOptions options;
  // The worker number given to analyse indexes workers without a check, so the count must match
  // the size of that vector.
  options.workers = static_cast<int>(workers.size());
  options.progress = progress;
  // A source that fails part-way ends the loop like the end of the video:
  // the frames decoded so far are the result.
  facepose::Expected<facepose::LoopEnd> end = facepose::runOrdered(source, sampleLimit, steps, options);
  // On an error the records gathered so far are dropped and only the error goes back.
  if (!end) return end.error();
  return frameResults;
}

}  // namespace run
