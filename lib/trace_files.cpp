/*
 * Turns the two records into JSON and back. The writers walk a record from the top down and emit
 * each key as they reach it. The readers go the other way: each entry point hands json::Reader a
 * function that builds a TraceReader, whose methods mirror the nesting of the record, each reading
 * one object and calling the next for what lies inside. Keys may come in any order, so an object
 * is checked for its required keys only after its last member. Pose frames are either collected in
 * the record or passed to a callback one at a time.
 */
#include "trace_files.h"

#include <iterator>

#include "json_read.h"

#include "keypoint_json.h"

namespace facepose {

void writeBBoxJson(JsonWriter& json, const BBox& box) {
  using Kind = JsonWriter::Member::Kind;
  json.flatObject({{"height", Kind::Integer, 0, 0, box.height, {}},
                   {"width", Kind::Integer, 0, 0, box.width, {}},
                   {"x", Kind::Integer, 0, 0, box.x, {}},
                   {"y", Kind::Integer, 0, 0, box.y, {}}});
}

// The calls are made in the sorted order of the keys, so a new key has to be added at its place:
// frame_count goes before frames because '_' sorts before 's' in ASCII. Each begin needs its end
// at the same depth, and finish comes once the outermost object is closed.
void writeFaceTracedJson(JsonWriter& json, const FaceTraced& r) {
  json.beginObject();
  json.key("fps");
  json.number(r.fps);
  json.key("frame_count");
  json.integer(r.frame_count);
  json.key("frames");
  json.beginArray();
  for (const auto& f : r.frames) {
    json.beginObject();
    json.key("faces");
    json.beginArray();
    for (const auto& face : f.faces) {
      json.beginObject();
      json.key("bbox");
      writeBBoxJson(json, face.bbox);
      json.key("confidence");
      json.number(face.confidence);
      json.key("face_number");
      json.integer(face.face_number);
      json.key("trace_id");
      json.integer(face.trace_id);
      json.endObject();
    }
    json.endArray();
    json.key("frame_number");
    json.integer(f.frame_number);
    json.key("time_seconds");
    json.number(f.time_seconds);
    json.endObject();
  }
  json.endArray();
  json.key("status");
  json.string(r.status);
  json.key("traces");
  json.beginObject();
  // The map is ordered by its string keys, so traces come out in text order, not by number: ids 2
  // and 10 are written as 10, then 2.
  for (const auto& [id, trace] : r.traces) {
    json.key(id);
    json.beginObject();
    json.key("path");
    json.beginArray();
    for (const auto& step : trace.path) {
      json.beginObject();
      json.key("bbox");
      writeBBoxJson(json, step.bbox);
      json.key("confidence");
      json.number(step.confidence);
      json.key("frame");
      json.integer(step.frame);
      json.endObject();
    }
    json.endArray();
    json.endObject();
  }
  json.endObject();
  json.endObject();
  json.finish();
}

void writePoseJson(JsonWriter& json, const PoseJson& r) {
  json.beginObject();
  json.key("fps");
  json.number(r.fps);
  json.key("frame_count");
  json.integer(r.frame_count);
  json.key("frames");
  json.beginArray();
  for (const auto& f : r.frames) {
    json.beginObject();
    // Tests whether a number is present, not whether it is nonzero: frame 0 is written, an empty
    // optional leaves the key out. poseFrame reads a missing key back as empty, so the difference
    // survives a round trip.
    if (f.frame) {
      json.key("frame");
      json.integer(*f.frame);
    }
    json.key("persons");
    json.beginArray();
    for (const auto& p : f.persons) {
      json.beginObject();
      if (p.bbox) {
        json.key("bbox");
        writeBBoxJson(json, *p.bbox);
      }
      json.key("keypoints");
      json.beginArray();
      for (const auto& k : p.keypoints) writeKeypointJson(json, k.name, k.x, k.y, k.confidence);
      json.endArray();
      json.endObject();
    }
    json.endArray();
    if (f.timestamp) {
      json.key("timestamp");
      json.number(*f.timestamp);
    }
    json.endObject();
  }
  json.endArray();
  json.endObject();
  json.finish();
}

namespace {

using json::Path;
namespace od = json::od;

// The records of both files, read through one json::Reader. Frames of
// pose.json go to onFrame, when set, instead of into the record.
struct TraceReader {
  json::Reader& r;
  // Borrowed from the caller of readPoseJsonFrames for the length of that call. Both pointers are
  // set or both are null: poseJson tests only this one before it may call the other.
  const std::function<void(PoseJson::PoseFrame&&)>* onFrame_ = nullptr;
  const std::function<void()>* onFramesAgain_ = nullptr;
  // clear() keeps the capacity, so later persons seldom allocate here. One list is enough because
  // persons do not nest.
  std::vector<Keypoint> keypoints_;  // reused for every person

  // The pattern of the object readers here: seen[i] stands for kNames[i], so the two lists must
  // agree in order and length, and require gets both once the members are read. Other keys go to
  // skip. A key that comes twice is read twice and the later value stays: x as 1, then as 5, gives
  // 5.
  BBox bbox(od::value& v, const Path& at) {
    static const char* const kNames[] = {"x", "y", "width", "height"};
    BBox out;
    bool seen[4] = {};
    r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
      // The comma comes after the assignment, so a key is marked only once its value has been
      // read, and the pair stays one statement of the else-if chain.
      if (k == "x") out.x = r.integer(m, p), seen[0] = true;
      else if (k == "y") out.y = r.integer(m, p), seen[1] = true;
      else if (k == "width") out.width = r.integer(m, p), seen[2] = true;
      else if (k == "height") out.height = r.integer(m, p), seen[3] = true;
      else r.skip(m, p);
    });
    r.require(seen, kNames, at);
    return out;
  }

  // face_traced.json

  FaceTraced::FaceInFrame faceInFrame(od::value& v, const Path& at) {
    static const char* const kNames[] = {"face_number", "trace_id", "bbox", "confidence"};
    FaceTraced::FaceInFrame out;
    bool seen[4] = {};
    r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
      if (k == "face_number") out.face_number = r.integer(m, p), seen[0] = true;
      else if (k == "trace_id") out.trace_id = r.integer(m, p), seen[1] = true;
      else if (k == "bbox") out.bbox = bbox(m, p), seen[2] = true;
      else if (k == "confidence") out.confidence = r.real(m, p), seen[3] = true;
      else r.skip(m, p);
    });
    r.require(seen, kNames, at);
    return out;
  }

  FaceTraced::FrameEntry frameEntry(od::value& v, const Path& at) {
    static const char* const kNames[] = {"frame_number", "time_seconds", "faces"};
    FaceTraced::FrameEntry out;
    bool seen[3] = {};
    r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
      if (k == "frame_number") out.frame_number = r.integer(m, p), seen[0] = true;
      else if (k == "time_seconds") out.time_seconds = r.real(m, p), seen[1] = true;
      else if (k == "faces") {
        // Without the clear, a second "faces" would add to the first list instead of replacing it.
        // An empty list still counts as present, since seen is set whatever the number of
        // elements.
        out.faces.clear();
        r.elements(m, p, [&](od::value& e, const Path& ep) { out.faces.push_back(faceInFrame(e, ep)); });
        seen[2] = true;
      } else r.skip(m, p);
    });
    r.require(seen, kNames, at);
    return out;
  }

  FaceTraced::TraceEntry::PathEntry pathEntry(od::value& v, const Path& at) {
    static const char* const kNames[] = {"frame", "bbox", "confidence"};
    FaceTraced::TraceEntry::PathEntry out;
    bool seen[3] = {};
    r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
      if (k == "frame") out.frame = r.integer(m, p), seen[0] = true;
      else if (k == "bbox") out.bbox = bbox(m, p), seen[1] = true;
      else if (k == "confidence") out.confidence = r.real(m, p), seen[2] = true;
      else r.skip(m, p);
    });
    r.require(seen, kNames, at);
    return out;
  }

  FaceTraced::TraceEntry traceEntry(od::value& v, const Path& at) {
    static const char* const kNames[] = {"path"};
    FaceTraced::TraceEntry out;
    bool seen[1] = {};
    r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
      if (k == "path") {
        out.path.clear();
        r.elements(m, p, [&](od::value& e, const Path& ep) { out.path.push_back(pathEntry(e, ep)); });
        seen[0] = true;
      } else r.skip(m, p);
    });
    r.require(seen, kNames, at);
    return out;
  }

  FaceTraced faceTraced(od::value& v, const Path& at) {
    static const char* const kNames[] = {"status", "frame_count", "fps", "frames", "traces"};
    FaceTraced out;
    bool seen[5] = {};
    r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
      if (k == "status") out.status = r.text(m, p), seen[0] = true;
      else if (k == "frame_count") out.frame_count = r.integer(m, p), seen[1] = true;
      else if (k == "fps") out.fps = r.real(m, p), seen[2] = true;
      else if (k == "frames") {
        out.frames.clear();
        r.elements(m, p, [&](od::value& e, const Path& ep) { out.frames.push_back(frameEntry(e, ep)); });
        seen[3] = true;
      } else if (k == "traces") {
        out.traces.clear();
        // Here the keys are data, the trace ids, so there are no names to check them against and
        // none is skipped. Each is copied into a string for the map to own. insert_or_assign lets
        // the later of two equal ids win; insert would keep the first.
        r.members(m, p, [&](std::string_view id, od::value& t, const Path& tp) {
          out.traces.insert_or_assign(std::string(id), traceEntry(t, tp));
        });
        seen[4] = true;
      } else r.skip(m, p);
    });
    r.require(seen, kNames, at);
    return out;
  }

  // pose.json

  Keypoint keypoint(od::value& v, const Path& at) {
    static const char* const kNames[] = {"name", "x", "y", "confidence"};
    Keypoint out;
    bool seen[4] = {};
    r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
      if (k == "name") out.name = r.text(m, p), seen[0] = true;
      else if (k == "x") out.x = r.real(m, p), seen[1] = true;
      else if (k == "y") out.y = r.real(m, p), seen[2] = true;
      else if (k == "confidence") out.confidence = r.real32(m, p), seen[3] = true;
      else r.skip(m, p);
    });
    r.require(seen, kNames, at);
    return out;
  }

  PoseJson::PoseFrame::PersonEntry person(od::value& v, const Path& at) {
    static const char* const kNames[] = {"keypoints"};
    PoseJson::PoseFrame::PersonEntry out;
    bool seen[1] = {};
    r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
      if (k == "bbox") {
        // isNull is asked first because bbox() requires an object with all four keys. A null box
        // is thus the same as none, and a later null also clears a box read earlier. The key is
        // not in kNames, since a person may lack a box.
        out.bbox = r.isNull(m, p) ? std::nullopt : std::optional<BBox>(bbox(m, p));
      } else if (k == "keypoints") {
        // Gathered in a reused list, then copied once at their exact number.
        keypoints_.clear();
        r.elements(m, p, [&](od::value& e, const Path& ep) { keypoints_.push_back(keypoint(e, ep)); });
        // The names are moved out, not copied; the keypoints left in keypoints_ have no defined
        // names and are dropped by the next clear.
        out.keypoints.assign(std::make_move_iterator(keypoints_.begin()), std::make_move_iterator(keypoints_.end()));
        seen[0] = true;
      } else r.skip(m, p);
    });
    r.require(seen, kNames, at);
    return out;
  }

  PoseJson::PoseFrame poseFrame(od::value& v, const Path& at) {
    static const char* const kNames[] = {"persons"};
    PoseJson::PoseFrame out;
    bool seen[1] = {};
    r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
      if (k == "frame") {
        out.frame = r.isNull(m, p) ? std::nullopt : std::optional<int64_t>(r.integer(m, p));
      } else if (k == "timestamp") {
        out.timestamp = r.isNull(m, p) ? std::nullopt : std::optional<double>(r.real(m, p));
      } else if (k == "persons") {
        out.persons.clear();
        r.elements(m, p, [&](od::value& e, const Path& ep) { out.persons.push_back(person(e, ep)); });
        seen[0] = true;
      } else r.skip(m, p);
    });
    r.require(seen, kNames, at);
    return out;
  }

  // With a callback set, out.frames stays empty and the rest of the record is filled as usual.
  // frame_count and fps may follow frames in the file, and the check for missing keys runs last,
  // so every frame can have been handed over before the read fails.
  PoseJson poseJson(od::value& v, const Path& at) {
    static const char* const kNames[] = {"frame_count", "fps", "frames"};
    PoseJson out;
    bool seen[3] = {};
    r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
      if (k == "frame_count") out.frame_count = r.integer(m, p), seen[0] = true;
      else if (k == "fps") out.fps = r.real(m, p), seen[1] = true;
      else if (k == "frames") {
        out.frames.clear();
        if (onFrame_ != nullptr) {
          // seen[2] is still false during the first list, so only a repeated key gets here: for
          // the lists [a, b] and [c] the calls are onFrame(a), onFrame(b), onFramesAgain(),
          // onFrame(c). An empty second list makes the call too, as it also replaces the first.
          if (seen[2]) (*onFramesAgain_)();
          r.elements(m, p, [&](od::value& e, const Path& ep) { (*onFrame_)(poseFrame(e, ep)); });
        } else {
          r.elements(m, p, [&](od::value& e, const Path& ep) { out.frames.push_back(poseFrame(e, ep)); });
        }
        seen[2] = true;
      } else r.skip(m, p);
    });
    r.require(seen, kNames, at);
    return out;
  }

};

}  // namespace

Expected<FaceTraced> readFaceTraced(const InputText& json) {
  return json::Reader::parse<FaceTraced>(json, {od::json_type::object}, [](json::Reader& r, od::value& v, const Path& at) {
    return TraceReader{r, nullptr, nullptr, {}}.faceTraced(v, at);
  });
}

Expected<PoseJson> readPoseJson(const InputText& json) {
  return json::Reader::parse<PoseJson>(json, {od::json_type::object}, [](json::Reader& r, od::value& v, const Path& at) {
    return TraceReader{r, nullptr, nullptr, {}}.poseJson(v, at);
  });
}

Expected<PoseJson> readPoseJsonFrames(const InputText& json, const std::function<void(PoseJson::PoseFrame&&)>& onFrame,
                                      const std::function<void()>& onFramesAgain) {
  // Captures by reference because the TraceReader takes the addresses of this function's
  // parameters; a copy of the callbacks is not needed, as they are used only while parse runs.
  return json::Reader::parse<PoseJson>(json, {od::json_type::object}, [&](json::Reader& r, od::value& v, const Path& at) {
    return TraceReader{r, &onFrame, &onFramesAgain, {}}.poseJson(v, at);
  });
}

}  // namespace facepose
