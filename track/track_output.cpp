/*
 * Turns the analysed frames into the records for the output files and into console text. The
 * functions share no state beyond the frames they are given, which they walk in order.
 * carryFaceTracesOverBodies is the one that changes them, rewriting trace ids in place, so it has
 * to run first for the records and the summary to show the merged ids. Its return value and the
 * result of peopleRecord then feed summaryLines. Nothing here writes to disk or prints; the caller
 * gets structures and strings.
 */
#include "track_output.h"

#include <algorithm>
#include <map>
#include <set>

#include "frame_source.h"
#include "text_format.h"

namespace track {

namespace {

double timeOf(const TrackedFrame& f, double fps) { return facepose::frameSeconds(f.frame, fps, f.seconds).value_or(0.0); }

facepose::BBox fileBox(const facepose::FaceResult& f) { return facepose::BBox{f.x, f.y, f.w, f.h}; }

}  // namespace

int64_t carryFaceTracesOverBodies(std::vector<TrackedFrame>& frames) {
  struct Span {
    int64_t first = 0, last = 0;
  };
  // Each trace's first and last frame; once other traces take its id, the
  // last frame of them all.
  std::map<int64_t, Span> spans;
  // This pass has to finish before any id is carried, because the test below needs to know where a
  // trace ends in the whole clip, not just up to the current frame.
  for (const TrackedFrame& f : frames)
    for (const TrackedFace& t : f.faces) {
      // The first sighting fixes `first`, so the frames must come in ascending order.
      auto [it, added] = spans.try_emplace(t.traceId, Span{f.frame, f.frame});
      if (!added) it->second.last = std::max(it->second.last, f.frame);
    }
  std::map<int64_t, int64_t> carriedAs;  // trace -> the earlier trace whose id it takes
  std::map<int64_t, int64_t> lastOn;     // tracklet -> the last trace seen on it (its own id)
  // Traces already met on some body. Each gets one chance to be carried, at that first meeting;
  // moving to another tracklet later changes nothing.
  std::set<int64_t> joined;
  for (const TrackedFrame& f : frames) {
    std::vector<std::optional<int64_t>> trackletOfFace(f.faces.size());
    // Turns the pose-to-face links round into face-to-tracklet. The bounds checks let poses
    // without a tracklet or with a stale face index drop out, and if two poses name one face the
    // later pose wins.
    for (size_t p = 0; p < f.poseFaces.size() && p < f.tracklets.size(); ++p)
      if (f.poseFaces[p] && *f.poseFaces[p] < f.faces.size()) trackletOfFace[*f.poseFaces[p]] = f.tracklets[p];
    for (size_t i = 0; i < f.faces.size(); ++i) {
      // A face without a body neither takes an id nor becomes the last trace of a tracklet.
      if (!trackletOfFace[i]) continue;
      const int64_t trace = f.faces[i].traceId;
      const int64_t tracklet = *trackletOfFace[i];
      if (joined.insert(trace).second) {  // the trace's first time on a body
        const auto before = lastOn.find(tracklet);
        if (before != lastOn.end() && before->second != trace) {
          const auto carried = carriedAs.find(before->second);
          // Taking the id already carried keeps the map one step deep: if 2 became 1, then 3
          // following 2 becomes 1 directly. That id can't itself be carried later, since its trace
          // is already in `joined`.
          const int64_t id = carried != carriedAs.end() ? carried->second : before->second;
          // Never two faces of one id in a frame: the earlier id's traces
          // all end before this one starts.
          if (spans[id].last < spans[trace].first) {
            carriedAs[trace] = id;
            // The id now lasts as long as its newest trace. With trace 1 in frames 0-10 and trace
            // 2 in 20-30, id 1 ends at 30, so a trace 3 starting at 25 on the same body keeps its
            // own id.
            spans[id].last = spans[trace].last;
          }
        }
      }
      // Stores the trace's own id even when it was carried, which is why the lookup in `carriedAs`
      // is needed above.
      lastOn[tracklet] = trace;
    }
  }
  // Ids are rewritten only now, as the loop above compares original ids. One lookup per face is
  // enough because no carried id leads to another.
  for (TrackedFrame& f : frames)
    for (TrackedFace& t : f.faces)
      if (const auto it = carriedAs.find(t.traceId); it != carriedAs.end()) t.traceId = it->second;
  // Every entry in `carriedAs` removes exactly one id from the clip.
  return static_cast<int64_t>(spans.size() - carriedAs.size());
}

facepose::FaceTraced faceTracedRecord(const std::vector<TrackedFrame>& frames, double fps, int64_t frameCount) {
  facepose::FaceTraced out;
  out.status = "ok";
  out.fps = fps;
  out.frame_count = frameCount;
  std::map<int64_t, facepose::FaceTraced::TraceEntry> traces;
  for (const TrackedFrame& f : frames) {
    facepose::FaceTraced::FrameEntry entry;
    entry.frame_number = f.frame;
    entry.time_seconds = timeOf(f, fps);
    // Numbers the faces from 0 within the frame; the trace id is what links them across frames.
    int64_t number = 0;
    for (const TrackedFace& t : f.faces) {
      entry.faces.push_back({number++, t.traceId, fileBox(t.face), static_cast<double>(t.face.confidence)});
      // Paths grow in frame order, and a carried id gathers the faces of all its traces into one
      // path, gaps included.
      traces[t.traceId].path.push_back({f.frame, fileBox(t.face), static_cast<double>(t.face.confidence)});
    }
    out.frames.push_back(std::move(entry));
  }
  for (auto& [id, trace] : traces) out.traces.emplace(std::to_string(id), std::move(trace));
  return out;
}

facepose::PoseJson poseRecord(const std::vector<TrackedFrame>& frames, double fps, int64_t frameCount) {
  facepose::PoseJson out;
  out.fps = fps;
  out.frame_count = frameCount;
  for (const TrackedFrame& f : frames) {
    facepose::PoseJson::PoseFrame entry;
    entry.frame = f.frame;
    entry.timestamp = timeOf(f, fps);
    for (const facepose::PoseResult& p : f.poses) {
      facepose::PoseJson::PoseFrame::PersonEntry person;
      person.bbox = facepose::BBox{p.bbox.x, p.bbox.y, p.bbox.w, p.bbox.h};
      for (const facepose::KeypointResult& k : p.keypoints) person.keypoints.push_back({std::string(facepose::jointName(k.joint)), k.x, k.y, k.confidence});
      entry.persons.push_back(std::move(person));
    }
    out.frames.push_back(std::move(entry));
  }
  return out;
}

facepose::PeopleFile peopleRecord(const std::vector<TrackedFrame>& frames, const std::map<int64_t, int64_t>& personOf,
                                  double fps, int64_t frameCount) {
  facepose::PeopleFile out;
  out.fps = fps;
  out.frameCount = frameCount;
  for (const TrackedFrame& f : frames) {
    facepose::PeopleFrame entry;
    entry.frame = f.frame;
    // Unlike timeOf, this puts no 0 in place of an unknown time but passes the empty result on.
    entry.timeSeconds = facepose::frameSeconds(f.frame, fps, f.seconds);
    for (size_t i = 0; i < f.poses.size(); ++i) {
      facepose::PersonInFrame p;
      // A pose beyond the end of `tracklets` is treated like one whose tracklet has no person.
      const auto found = i < f.tracklets.size() ? personOf.find(f.tracklets[i]) : personOf.end();
      p.person = found == personOf.end() ? 0 : found->second;
      p.pose = f.poses[i];
      if (i < f.poseFaces.size() && f.poseFaces[i] && *f.poseFaces[i] < f.faces.size()) {
        p.face = f.faces[*f.poseFaces[i]].face;
        p.faceTrace = f.faces[*f.poseFaces[i]].traceId;
      }
      entry.people.push_back(std::move(p));
    }
    // Orders by person, so entries no longer line up with `poses`. Being stable, the sort keeps
    // several poses of person 0 in their original order.
    std::stable_sort(entry.people.begin(), entry.people.end(),
                     [](const facepose::PersonInFrame& a, const facepose::PersonInFrame& b) { return a.person < b.person; });
    out.frames.push_back(std::move(entry));
  }
  // Spans are worked out from the finished entries, so this must follow the loop.
  out.persons = facepose::personSpans(out.frames, fps);
  return out;
}

std::string progressLine(const TrackedFrame& frame) {
  // A set, so faces sharing a trace id count once.
  std::set<int64_t> traces;
  for (const TrackedFace& f : frame.faces) traces.insert(f.traceId);
  return "  Frame " + std::to_string(frame.frame) + ": " + std::to_string(frame.faces.size()) + " faces in " +
         std::to_string(traces.size()) + " traces, " + std::to_string(frame.poses.size()) + " poses";
}

std::vector<std::string> summaryLines(const std::vector<TrackedFrame>& frames, int64_t traces,
                                      const facepose::PeopleFile& people, const OutputPaths& paths) {
  std::map<int64_t, int64_t> lengths;
  int64_t faces = 0, poses = 0;
  for (const TrackedFrame& f : frames) {
    faces += static_cast<int64_t>(f.faces.size());
    poses += static_cast<int64_t>(f.poses.size());
    for (const TrackedFace& t : f.faces) ++lengths[t.traceId];
  }
  // A map can't be sorted by value, hence the copy. It starts in ascending id order, and the
  // stable sort leaves traces of equal length that way.
  std::vector<std::pair<int64_t, int64_t>> longest(lengths.begin(), lengths.end());
  std::stable_sort(longest.begin(), longest.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string top;
  for (size_t i = 0; i < longest.size() && i < 5; ++i)
    top += (i ? ", " : "") + std::to_string(longest[i].first) + " (" + std::to_string(longest[i].second) + " frames)";
  std::vector<facepose::PersonSpan> spans = people.persons;
  // Longest on screen first: by time (frames of a clip of varying rate last
  // differently), then by frames.
  std::stable_sort(spans.begin(), spans.end(), [](const facepose::PersonSpan& a, const facepose::PersonSpan& b) {
    return a.secondsSeen != b.secondsSeen ? a.secondsSeen > b.secondsSeen : a.framesSeen > b.framesSeen;
  });
  // A pose found once or twice is a person too; the lasting ones are told apart.
  const int64_t lasting = std::count_if(spans.begin(), spans.end(), [&](const facepose::PersonSpan& s) {
    return facepose::seenForASecond(s, people.fps);
  });
  // Without a known rate the seconds are left out: "3 (12.5 s, 300 frames)" becomes "3 (300
  // frames)".
  std::string onScreen;
  for (size_t i = 0; i < spans.size() && i < 5; ++i)
    onScreen += (i ? ", " : "") + std::to_string(spans[i].person) + " (" +
                (people.fps > 0 ? facepose::oneDecimal(spans[i].secondsSeen) + " s, " : std::string()) +
                std::to_string(spans[i].framesSeen) + " frames)";
  return {
      "[Track] Frames analyzed: " + std::to_string(frames.size()),
      "[Track] Faces: " + std::to_string(faces) + " in " + std::to_string(traces) + " traces",
      "[Track] Longest traces: " + (top.empty() ? std::string("none") : top),
      "[Track] Poses: " + std::to_string(poses),
      "[Track] Results saved to: " + paths.faceTraced + ", " + paths.pose,
      "[Track] People: " + std::to_string(people.persons.size()) + " (" + std::to_string(lasting) +
          (people.fps > 0 ? " seen for 1 s or more)" : " seen in 10 frames or more)"),
      "[Track] Longest on screen: " + (onScreen.empty() ? std::string("none") : onScreen),
      "[Track] People saved to: " + paths.peopleJson + ", " + paths.peopleCsv,
  };
}

}  // namespace track
