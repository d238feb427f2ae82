#include "track_frames.h"

#include <memory>

#include "detection/pixel_records.h"
#include "frame_pipeline.h"
#include "video_settings.h"

namespace track {

namespace {

// One frame's detections: every face (weak ones marked) and the poses.
struct Detected {
  std::vector<facepose::FaceResult> faces;
  std::vector<bool> weak;
  std::vector<facepose::PoseResult> poses;
};

facepose::Expected<Detected> detect(facepose::Detectors& d, const facepose::ImageView& image) {
  auto faces = d.face->detectFaces(image);
  if (!faces) return faces.error();
  std::vector<facepose::FaceObservation> reported;
  for (const facepose::FaceObservation& f : *faces)
    if (!f.weak) reported.push_back(f);
  auto bodies = d.pose->detectBodiesWithFaces(image, reported);
  if (!bodies) return bodies.error();
  Detected out;
  for (const facepose::FaceObservation& f : *faces) {
    out.faces.push_back(facepose::toFaceResult(f, image.width, image.height));
    out.weak.push_back(f.weak);
  }
  for (const facepose::BodyObservation& b : *bodies)
    if (auto pose = facepose::toPoseResult(b, image.width, image.height)) out.poses.push_back(std::move(*pose));
  return out;
}

}  // namespace

facepose::Expected<TrackedVideo> trackFrames(facepose::FrameSource& source, int64_t maxFrames,
                                             std::vector<facepose::Detectors>& workers,
                                             const TrackerOptions& options,
                                             const std::function<void(const std::string&)>& say,
                                             const std::function<void(int64_t)>& onFrame) {
  TrackedVideo out;
  FaceTracker tracker(options);
  const facepose::FrameWork work = [&](int worker, int64_t frameIndex,
                                       const facepose::ImageView& image) -> facepose::Expected<facepose::Delivery> {
    auto found = detect(workers[static_cast<size_t>(worker)], image);
    if (!found) return facepose::Error{"frame " + std::to_string(frameIndex) + ": " + found.error().message};
    auto shared = std::make_shared<Detected>(std::move(*found));
    // Tracking needs the frames in order: it runs on delivery.
    return facepose::Delivery([&, shared, frameIndex] {
      std::vector<FaceDetection> faces;
      for (size_t i = 0; i < shared->faces.size(); ++i) {
        const facepose::FaceResult& f = shared->faces[i];
        faces.push_back(FaceDetection{Box{static_cast<double>(f.x), static_cast<double>(f.y), static_cast<double>(f.w),
                                          static_cast<double>(f.h)},
                                      shared->weak[i]});
      }
      const std::vector<std::optional<int64_t>> ids = tracker.update(faces);
      TrackedFrame frame;
      frame.frame = frameIndex;
      for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i]) frame.faces.push_back(TrackedFace{shared->faces[i], *ids[i]});
      frame.poses = std::move(shared->poses);
      if (frameIndex % facepose::kProgressInterval == 0) say(progressLine(frame));
      if (onFrame) onFrame(frameIndex);
      out.frames.push_back(std::move(frame));
    });
  };
  facepose::PipelineOptions pipeline;
  pipeline.workers = static_cast<int>(workers.size());
  pipeline.maxFrames = facepose::framesInFlight(pipeline.workers);
  facepose::Expected<facepose::LoopEnd> end = facepose::runFramePipeline(source, maxFrames, work, pipeline);
  // A source that fails part-way ends the loop like the end of the video.
  if (!end) return end.error();
  out.samples = end->samples;
  out.traces = tracker.tracesStarted();
  return out;
}

}  // namespace track
