#include "track_frames.h"

#include "detection/pixel_records.h"

namespace track {

facepose::Expected<TrackedVideo> trackFrames(facepose::FrameSource& source, int64_t sampleLimit,
                                             std::vector<facepose::Detectors>& workers, const TrackerOptions& options,
                                             const facepose::Progress& progress) {
  using facepose::FrameDetections;
  TrackedVideo out;
  FaceTracker tracker(options);
  facepose::FrameSteps<FrameDetections> steps;
  steps.analyse = [&](int worker, int64_t, const facepose::ImageView& image) {
    facepose::Detectors& d = workers[static_cast<size_t>(worker)];
    return facepose::detectFaceAndPose(*d.face, *d.pose, image);
  };
  // Tracking needs the frames in order: it runs on delivery.
  steps.deliver = [&](int64_t frameIndex, FrameDetections&& found) -> facepose::Status {
    std::vector<FaceDetection> faces;
    for (size_t i = 0; i < found.faces.size(); ++i) {
      const facepose::FaceResult& f = found.faces[i];
      faces.push_back(FaceDetection{
          Box{static_cast<double>(f.x), static_cast<double>(f.y), static_cast<double>(f.w), static_cast<double>(f.h)},
          found.weak[i]});
    }
    const std::vector<std::optional<int64_t>> ids = tracker.update(faces);
    TrackedFrame frame;
    frame.frame = frameIndex;
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i]) frame.faces.push_back(TrackedFace{found.faces[i], *ids[i]});
    frame.poses = std::move(found.poses);
    out.frames.push_back(std::move(frame));
    return {};
  };
  steps.progressLine = [&](int64_t) { return progressLine(out.frames.back()); };
  facepose::DriverOptions driver;
  driver.workers = static_cast<int>(workers.size());
  driver.progress = progress;
  // A source that fails part-way ends the loop like the end of the video.
  facepose::Expected<facepose::LoopEnd> end = facepose::runOrdered(source, sampleLimit, steps, driver);
  if (!end) return end.error();
  out.samples = end->samples;
  out.traces = tracker.tracesStarted();
  return out;
}

}  // namespace track
