#include "results_file.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "frames_file.h"
#include "text_format.h"

namespace annotate {
namespace {

using facepose::KeypointResult;
using facepose::PoseResult;

Results fromSyncResult(run::Output&& output) {
  Results out;
  out.kind = ResultsKind::SyncResult;
  out.videoInfo = output.videoInfo;
  out.summary = output.summary;
  out.frames.reserve(output.frames.size());
  for (facepose::FrameResult& frame : output.frames) {
    FrameMarks f;
    f.frame = frame.frame;
    // Matched by run's own rule.
    f.pairs = facepose::matchFacesInFrame(frame);
    f.faces = std::move(frame.faces);
    f.poses = std::move(frame.poses);
    out.frames.push_back(std::move(f));
  }
  return out;
}

// A regionscan pose as a pose record with only its nose, moved by (dx, dy);
// std::nullopt when the move leaves the 64-bit range.
std::optional<PoseResult> nosePose(const regionscan::FrameResult::PoseEntry& p, int64_t dx, int64_t dy) {
  PoseResult pose;
  pose.bbox = {p.x, p.y, p.w, p.h};
  if (__builtin_add_overflow(pose.bbox.x, dx, &pose.bbox.x) || __builtin_add_overflow(pose.bbox.y, dy, &pose.bbox.y))
    return std::nullopt;
  pose.keypoints.push_back(
      KeypointResult{facepose::Joint::Nose, p.noseX + static_cast<double>(dx), p.noseY + static_cast<double>(dy), 1});
  return pose;
}

facepose::Expected<Results> fromRegionFrames(std::vector<regionscan::FrameResult>&& frames) {
  Results out;
  out.kind = ResultsKind::RegionScan;
  out.frames.reserve(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    const regionscan::FrameResult& frame = frames[i];
    FrameMarks f;
    f.frame = frame.frame;
    for (const auto& face : frame.faces) f.faces.push_back(facepose::FaceResult{face.x, face.y, face.w, face.h, 0});
    for (const auto& p : frame.posesFull) f.poses.push_back(*nosePose(p, 0, 0));
    // Region poses are relative to their region: moved into the frame.
    f.region = frame.cropRect;
    const int64_t dx = f.region ? f.region->x : 0, dy = f.region ? f.region->y : 0;
    for (const auto& p : frame.posesCrop) {
      std::optional<PoseResult> moved = nosePose(p, dx, dy);
      if (!moved) return facepose::Error{"[" + std::to_string(i) + "]: a region pose lies beyond the 64-bit range"};
      f.regionPoses.push_back(std::move(*moved));
    }
    out.frames.push_back(std::move(f));
  }
  return out;
}

Results fromPeople(facepose::PeopleFile&& people) {
  Results out;
  out.kind = ResultsKind::People;
  out.peopleFps = people.fps;
  out.persons = std::move(people.persons);
  out.frames.reserve(people.frames.size());
  for (facepose::PeopleFrame& frame : people.frames) {
    FrameMarks f;
    f.frame = frame.frame;
    for (facepose::PersonInFrame& p : frame.people) {
      if (p.face) {
        facepose::FacePosePair pair{f.faces.size(), f.poses.size(), 0};
        if (const KeypointResult* nose = facepose::noseOf(p.pose))
          pair.distance = facepose::cityBlockDistance(facepose::faceCenter(p.face->x, p.face->y, p.face->w, p.face->h),
                                                      nose->x, nose->y);
        f.pairs.push_back(pair);
        f.faces.push_back(*p.face);
      }
      f.poses.push_back(std::move(p.pose));
      f.persons.push_back(p.person);
    }
    out.frames.push_back(std::move(f));
  }
  return out;
}

}  // namespace

facepose::Expected<Results> readResults(const facepose::InputText& text) {
  // run's file is an object, regionscan's an array.
  const std::string_view s = text.text();
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && s[first] == '[') {
    auto frames = regionscan::readFramesJson(text);
    if (!frames) return frames.error();
    return fromRegionFrames(std::move(*frames));
  }
  // track's people.json is the one whose frames list "people": neither
  // run's result.json nor track's pose.json has that key. One without
  // frames has only its "persons" list, a key pose.json has in its frames:
  // read as people where it reads as such.
  const bool framesOfPeople = s.find("\"people\"") != std::string_view::npos;
  if (framesOfPeople || s.find("\"persons\"") != std::string_view::npos) {
    auto people = facepose::readPeopleJson(text);
    if (people) return fromPeople(std::move(*people));
    if (framesOfPeople) return people.error();
  }
  auto output = run::readOutputJson(text);
  if (!output) {
    // track's face_traced.json and pose.json (idjoin's input) carry
    // "frame_count"; results files never do. Say so rather than which key
    // of a results file it lacks.
    if (s.find("\"frame_count\"") != std::string_view::npos)
      return facepose::Error{
          "a face trace or pose list for idjoin, not results: annotate reads run's result.json, regionscan's "
          "results or track's people.json"};
    return output.error();
  }
  return fromSyncResult(std::move(*output));
}

namespace {

std::string describe(const run::VideoInfo& v) {
  return std::to_string(v.width) + "x" + std::to_string(v.height) + " at " + facepose::shortestDouble(v.fps) +
         " fps, " + (v.duration ? facepose::shortestDouble(*v.duration) + " s" : std::string("length unknown"));
}

bool sameVideo(const run::VideoInfo& a, const run::VideoInfo& b) {
  if (a.width != b.width || a.height != b.height) return false;
  if (std::fabs(a.fps - b.fps) > 1e-6 * std::max(1.0, std::fabs(b.fps))) return false;
  if (a.duration.has_value() != b.duration.has_value()) return false;
  // The same file gives the same numbers; half a frame leaves room for a
  // container read by another FFmpeg.
  const double halfFrame = b.fps > 0 ? 0.5 / b.fps : 0.02;
  return !a.duration || std::fabs(*a.duration - *b.duration) <= std::max(1e-3, halfFrame);
}

}  // namespace

facepose::Status checkFitsVideo(const Results& results, const run::VideoInfo& video) {
  const int64_t width = video.width, height = video.height;
  if (const auto& info = results.videoInfo; info && !sameVideo(*info, video))
    return facepose::Error{"made for a video of " + describe(*info) + ", this one is " + describe(video)};
  if (results.kind == ResultsKind::People && results.peopleFps > 0 && video.fps > 0 &&
      std::fabs(results.peopleFps - video.fps) > 1e-6 * video.fps)
    return facepose::Error{"made for a video of " + facepose::shortestDouble(results.peopleFps) + " fps, this one is " +
                           facepose::shortestDouble(video.fps) + " fps"};
  int64_t previous = -1;
  for (const FrameMarks& f : results.frames) {
    if (f.frame < 0 || f.frame <= previous)
      return facepose::Error{"frame " + std::to_string(f.frame) + " out of order (frames must ascend from 0)"};
    previous = f.frame;
    if (f.region && (f.region->x >= width || f.region->y >= height ||
                     static_cast<__int128>(f.region->x) + f.region->w <= 0 ||
                     static_cast<__int128>(f.region->y) + f.region->h <= 0))
      return facepose::Error{"frame " + std::to_string(f.frame) + ": the region lies outside the " +
                             std::to_string(width) + "x" + std::to_string(height) + " frame"};
  }
  return {};
}

}  // namespace annotate
