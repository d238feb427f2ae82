/*
 * Turns a stream of decoded frames into tracked faces, poses and persons. The analyse step detects
 * faces and poses and measures each pose's look, touching only its own worker's detectors. The
 * deliver step then takes the results in frame order and feeds the two trackers, the tracklet log
 * and the output, state that outlives each frame. Once the loop has ended, the log's summaries are
 * linked into persons.
 */
#include "track_frames.h"

#include "appearance.h"
#include "detection/pixel_records.h"
#include "matching.h"

namespace track {

namespace {

struct FrameAnalysis {
  facepose::FrameDetections found;
  std::vector<std::vector<float>> looks;  // parallel to found.poses
};

}  // namespace

facepose::Expected<TrackedVideo> trackFrames(facepose::FrameSource& source, int64_t sampleLimit,
                                             std::vector<facepose::Detectors>& workers, const facepose::Showing& showing,
                                             const TrackingOptions& options, const facepose::Progress& progress) {
  TrackedVideo out;
  FaceTracker faceTracker(options.faces);
  PersonTracker personTracker(options.bodies);
  TrackletLog log;
  facepose::FrameSteps<FrameAnalysis> steps;
  steps.analyse = [&](int worker, int64_t, const facepose::ImageView& image) -> facepose::Expected<FrameAnalysis> {
    facepose::Detectors& d = workers[static_cast<size_t>(worker)];
    auto found = facepose::detectFaceAndPose(*d.face, *d.pose, image, showing);
    if (!found) return found.error();
    FrameAnalysis a;
    // Reads found->poses, so it has to run before found is moved into the result below.
    auto looks = bodySignatures(image, found->poses, showing.clockwiseTurns);
    if (!looks) return looks.error();
    a.looks = std::move(*looks);
    a.found = std::move(*found);
    return a;
  };
  double shownAt = 0;
  steps.presentedAt = [&](int64_t, double seconds) { shownAt = seconds; };
  // Tracking needs the frames in order: it runs on delivery.
  steps.deliver = [&](int64_t frameIndex, FrameAnalysis&& analysis) -> facepose::Status {
    facepose::FrameDetections& found = analysis.found;
    std::vector<FaceDetection> faces;
    for (size_t i = 0; i < found.faces.size(); ++i) faces.push_back(FaceDetection{facepose::boxOf(found.faces[i]), found.weak[i]});
    const std::vector<std::optional<int64_t>> ids = faceTracker.update(faces);
    TrackedFrame frame;
    frame.frame = frameIndex;
    frame.seconds = shownAt;
    // A face without a trace id is dropped, which shifts the later indexes: ids {4, none, 7} leave
    // traces 4 and 7 at places 0 and 1 of frame.faces.
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i]) frame.faces.push_back(TrackedFace{found.faces[i], *ids[i]});
    frame.poses = std::move(found.poses);

    // The nose rule joins the traced faces to the poses, as run joins faces.
    std::vector<facepose::FaceResult> traced;
    // Built from frame.faces, not found.faces, so that pair.face can index frame.faces when the
    // trace id is looked up below.
    for (const TrackedFace& f : frame.faces) traced.push_back(f.face);
    frame.poseFaces.assign(frame.poses.size(), std::nullopt);
    for (const facepose::FacePosePair& pair : facepose::matchFacesToPoses(traced, frame.poses))
      frame.poseFaces[pair.pose] = pair.face;

    std::vector<BodySighting> bodies;
    for (size_t i = 0; i < frame.poses.size(); ++i) {
      BodySighting s;
      s.body = facepose::boxOf(frame.poses[i].bbox);
      if (frame.poseFaces[i]) s.faceTrace = frame.faces[*frame.poseFaces[i]].traceId;
      s.appearance = std::move(analysis.looks[i]);
      bodies.push_back(std::move(s));
    }
    frame.tracklets = personTracker.update(frameIndex, bodies);
    // The log needs the ids update() has just returned. Every body is logged, so every tracklet id
    // in the frames gets a person from linkTracklets.
    for (size_t i = 0; i < bodies.size(); ++i) log.add(frameIndex, frame.tracklets[i], bodies[i]);
    out.frames.push_back(std::move(frame));
    return {};
  };
  // Reads the frame deliver pushed last, so at least one must have been delivered.
  steps.progressLine = [&](int64_t) { return progressLine(out.frames.back()); };
  facepose::DriverOptions driver;
  driver.workers = static_cast<int>(workers.size());
  driver.progress = progress;
  // A source that fails part-way ends the loop like the end of the video.
  facepose::Expected<facepose::LoopEnd> end = facepose::runOrdered(source, sampleLimit, steps, driver);
  if (!end) return end.error();
  out.samples = end->samples;
  out.traces = carryFaceTracesOverBodies(out.frames);
  out.tracklets = log.summaries();
  // Passed by value: linkTracklets sorts its own copy, and out.tracklets stays in id order.
  out.personOf = linkTracklets(out.tracklets, options.links);
  return out;
}

}  // namespace track
