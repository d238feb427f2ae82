/*
 * Works out how long each person is on screen, and moves the per-frame lists of people to and from
 * JSON and out to CSV. personSpans turns frames into one span per person, which seenForASecond
 * then judges under the same fps. The JSON writer and reader carry the spans as they stand and do
 * not compute them again. The readers nest as the data does, from readPeopleJson through readFrame
 * to readPerson.
 */
#include "people_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>

#include "detection_json.h"
#include "json_read.h"
#include "text_format.h"

namespace facepose {

// Without a rate personSpans leaves secondsSeen at 0, so the count of frames has to decide there;
// testing the seconds would turn everyone down.
bool seenForASecond(const PersonSpan& span, double fps) {
  return fps > 0 ? span.secondsSeen >= 1.0 : span.framesSeen >= 10;
}

namespace {

// A frame is on screen for at most this many frame periods: a longer wait
// for the next frame is a pause in the recording (or a damaged timestamp),
// not time seen.
constexpr double kLongestFrame = 10;

// How long frame `i` of `frames` stays on screen, in seconds: until the next
// frame is shown when that is the next frame of the video, else one frame
// period (nullopt: exactly one period).
std::optional<double> frameLasts(const std::vector<PeopleFrame>& frames, size_t i, double fps) {
  // The gap to the next entry counts only when that entry is the very next frame number and both
  // have times; across skipped frames it would credit this frame with time that belongs to others.
  if (i + 1 < frames.size() && frames[i + 1].frame == frames[i].frame + 1 && frames[i].timeSeconds &&
      frames[i + 1].timeSeconds) {
    const double lasts = *frames[i + 1].timeSeconds - *frames[i].timeSeconds;
    // At 25 fps a gap of 0.04 s is one period and yields nullopt, 0.08 s is returned as it is, and
    // 2 s is cut to 10 / 25 = 0.4 s. A zero, negative or non-finite gap also falls back to one
    // period. The caller must pass an fps above 0.
    if (std::isfinite(lasts) && lasts > 0 && std::abs(lasts * fps - 1) > 1e-6)
      return std::min(lasts, kLongestFrame / fps);
  }
  return std::nullopt;
}

}  // namespace

std::vector<PersonSpan> personSpans(const std::vector<PeopleFrame>& frames, double fps) {
  struct Span {
    PersonSpan span;
    int64_t periods = 0;  // frames that last one frame period
    double other = 0;     // the seconds of the others
  };
  std::map<int64_t, Span> spans;
  for (size_t i = 0; i < frames.size(); ++i) {
    const PeopleFrame& f = frames[i];
    // How long this frame lasts: the same for everyone in it.
    const std::optional<double> lasts = fps > 0 && !f.people.empty() ? frameLasts(frames, i, fps) : std::nullopt;
    for (const PersonInFrame& p : f.people) {
      auto [it, fresh] = spans.try_emplace(p.person);
      PersonSpan& s = it->second.span;
      if (fresh) {
        s.person = p.person;
        s.firstFrame = f.frame;
      }
      // A person with two poses in one frame (a body found twice) is seen once.
      if (fresh || s.lastFrame != f.frame) {
        // The test includes fresh because lastFrame starts at 0, and a person first seen in frame
        // 0 would otherwise not be counted.
        ++s.framesSeen;
        if (lasts) it->second.other += *lasts;
        else if (fps > 0) ++it->second.periods;
      }
      s.lastFrame = f.frame;
    }
  }
  std::vector<PersonSpan> out;
  for (auto& [id, s] : spans) {
    if (fps > 0) {
      // Periods are counted and divided once, so 30 frames at 30 fps give exactly 1.0 and pass
      // seenForASecond; adding up 1 / 30 thirty times could land just beside it. At 25 fps, 24
      // periods and one frame of 0.08 s give 0.96 + 0.08 = 1.04.
      s.span.secondsSeen = static_cast<double>(s.periods) / fps;
      // Frames of other lengths (a clip of varying rate): to the microsecond.
      if (s.other > 0) s.span.secondsSeen = std::round((s.span.secondsSeen + s.other) * 1e6) / 1e6;
    }
    out.push_back(s.span);
  }
  return out;
}

// A new member has to go in at its sorted place: frame_count precedes frames because '_' is below
// 's' in byte order. The document is ended here with finish(), so the caller must have no
// container of its own open. A non-finite fps or time makes number() throw std::domain_error.
void writePeopleJson(JsonWriter& json, const PeopleFile& file) {
  json.beginObject();
  json.key("fps");
  json.number(file.fps);
  json.key("frame_count");
  json.integer(file.frameCount);
  json.key("frames");
  json.beginArray();
  for (const PeopleFrame& f : file.frames) {
    json.beginObject();
    json.key("frame");
    json.integer(f.frame);
    json.key("people");
    json.beginArray();
    for (const PersonInFrame& p : f.people) {
      json.beginObject();
      if (p.face) {
        json.key("face");
        writeFaceObject(json, *p.face);
      }
      if (p.faceTrace) {
        json.key("face_trace");
        json.integer(*p.faceTrace);
      }
      json.key("person");
      json.integer(p.person);
      json.key("pose");
      writePoseObject(json, p.pose);
      json.endObject();
    }
    json.endArray();
    json.key("time_seconds");
    json.number(f.timeSeconds.value_or(0));
    json.endObject();
  }
  json.endArray();
  json.key("persons");
  json.beginArray();
  for (const PersonSpan& s : file.persons)
    json.flatObject({{"first_frame", JsonWriter::Member::Kind::Integer, 0, 0, s.firstFrame, {}},
                     {"frames_seen", JsonWriter::Member::Kind::Integer, 0, 0, s.framesSeen, {}},
                     {"last_frame", JsonWriter::Member::Kind::Integer, 0, 0, s.lastFrame, {}},
                     {"person", JsonWriter::Member::Kind::Integer, 0, 0, s.person, {}},
                     {"seconds_seen", JsonWriter::Member::Kind::Number, s.secondsSeen, 0, 0, {}}});
  json.endArray();
  json.endObject();
  json.finish();
}

namespace {

using json::Path;
using json::Reader;
namespace od = json::od;

// Members are matched by name, so their order in the text does not matter. seen and kNames share
// their indexes, and a new required member needs a slot in both; face and face_trace have none
// because they may be absent.
PersonInFrame readPerson(Reader& r, od::value& v, const Path& at) {
  static const char* const kNames[] = {"person", "pose"};
  PersonInFrame p;
  bool seen[2] = {};
  r.members(v, at, [&](std::string_view k, od::value& m, const Path& path) {
    if (k == "face") p.face = readFaceObject(r, m, path);
    else if (k == "face_trace") p.faceTrace = r.integer(m, path);
    else if (k == "person") p.person = r.integer(m, path), seen[0] = true;
    else if (k == "pose") p.pose = readPoseObject(r, m, path), seen[1] = true;
    else r.skip(m, path);
  });
  r.require(seen, kNames, at);
  return p;
}

PeopleFrame readFrame(Reader& r, od::value& v, const Path& at) {
  static const char* const kNames[] = {"frame", "people", "time_seconds"};
  PeopleFrame f;
  bool seen[3] = {};
  r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
    if (k == "frame") {
      f.frame = r.integer(m, p), seen[0] = true;
    } else if (k == "people") {
      r.elements(m, p, [&](od::value& e, const Path& ep) { f.people.push_back(readPerson(r, e, ep)); });
      seen[1] = true;
    } else if (k == "time_seconds") {
      f.timeSeconds = r.real(m, p), seen[2] = true;
    } else {
      r.skip(m, p);
    }
  });
  r.require(seen, kNames, at);
  return f;
}

PersonSpan readSpan(Reader& r, od::value& v, const Path& at) {
  static const char* const kNames[] = {"first_frame", "frames_seen", "last_frame", "person", "seconds_seen"};
  PersonSpan s;
  bool seen[5] = {};
  r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
    if (k == "first_frame") s.firstFrame = r.integer(m, p), seen[0] = true;
    else if (k == "frames_seen") s.framesSeen = r.integer(m, p), seen[1] = true;
    else if (k == "last_frame") s.lastFrame = r.integer(m, p), seen[2] = true;
    else if (k == "person") s.person = r.integer(m, p), seen[3] = true;
    else if (k == "seconds_seen") s.secondsSeen = r.real(m, p), seen[4] = true;
    else r.skip(m, p);
  });
  r.require(seen, kNames, at);
  return s;
}

}  // namespace

// The persons list is taken from the text, not derived from the frames, so a caller who changes
// the frames has to run personSpans again to keep the two in step.
Expected<PeopleFile> readPeopleJson(const InputText& text) {
  return Reader::parse<PeopleFile>(text, {od::json_type::object}, [](Reader& r, od::value& v, const Path& at) {
    static const char* const kNames[] = {"fps", "frame_count", "frames", "persons"};
    PeopleFile out;
    bool seen[4] = {};
    r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
      if (k == "fps") {
        out.fps = r.real(m, p), seen[0] = true;
      } else if (k == "frame_count") {
        out.frameCount = r.integer(m, p), seen[1] = true;
      } else if (k == "frames") {
        r.elements(m, p, [&](od::value& e, const Path& ep) { out.frames.push_back(readFrame(r, e, ep)); });
        seen[2] = true;
      } else if (k == "persons") {
        r.elements(m, p, [&](od::value& e, const Path& ep) { out.persons.push_back(readSpan(r, e, ep)); });
        seen[3] = true;
      } else {
        r.skip(m, p);
      }
    });
    r.require(seen, kNames, at);
    return out;
  });
}

// Every row has 12 + 17 x 3 = 63 cells, with or without a face or all joints, because each group
// after the first cells brings its own leading commas and an absent one still writes them.
void writePeopleCsv(ByteSink& out, const PeopleFile& file) {
  constexpr size_t kChunk = size_t{1} << 20;
  std::string csv = "frame,time_seconds,person,face_trace,face_x,face_y,face_w,face_h,pose_x,pose_y,pose_w,pose_h";
  for (std::string_view name : kJointNames) {
    const std::string n(name);
    csv += "," + n + "_x," + n + "_y," + n + "_c";
  }
  csv += "\n";
  for (const PeopleFrame& f : file.frames) {
    const std::string lead =
        std::to_string(f.frame) + "," + (f.timeSeconds ? shortestDouble(*f.timeSeconds) : std::string()) + ",";
    for (const PersonInFrame& p : f.people) {
      csv += lead + std::to_string(p.person) + "," + (p.faceTrace ? std::to_string(*p.faceTrace) : std::string());
      if (p.face)
        csv += "," + std::to_string(p.face->x) + "," + std::to_string(p.face->y) + "," + std::to_string(p.face->w) +
               "," + std::to_string(p.face->h);
      else
        csv += ",,,,";
      const BBoxResult& b = p.pose.bbox;
      csv += "," + std::to_string(b.x) + "," + std::to_string(b.y) + "," + std::to_string(b.w) + "," +
             std::to_string(b.h);
      std::array<const KeypointResult*, kJointCount> joints{};
      // Sorting the keypoints into slots by joint puts them under the right headings whatever
      // their order, provided jointIndex follows the order of kJointNames. A slot left null gives
      // three empty cells; of two entries for one joint the later is written.
      for (const KeypointResult& k : p.pose.keypoints) joints[jointIndex(k.joint)] = &k;
      for (const KeypointResult* k : joints)
        csv += k ? "," + shortestDouble(k->x) + "," + shortestDouble(k->y) + "," + shortestFloat(k->confidence)
                 : std::string(",,,");
      csv += "\n";
    }
    // Checked between frames, so a chunk ends at a complete row and can exceed 1048576 bytes by up
    // to the rows of one frame.
    if (csv.size() >= kChunk) {
      out.append(csv);
      csv.clear();
    }
  }
  // Hands over what is left, which for a file without people is the header line alone.
  out.append(csv);
}

std::string peopleCsv(const PeopleFile& file) {
  std::string csv;
  StringSink sink(csv);
  writePeopleCsv(sink, file);
  return csv;
}

}  // namespace facepose
