#include "results_file.h"

#include <simdjson.h>

#include <cctype>
#include <cmath>
#include <string>

namespace annotate {
namespace {

namespace od = simdjson::ondemand;
using facepose::FaceResult;
using facepose::KeypointResult;
using facepose::PoseResult;
using Box = facepose::PoseResult::BBoxResult;

struct Failure {
  std::string message;
};

// The path of member `key` of `at`: "a.b" for plain keys, otherwise
// a["key"] with quotes and backslashes escaped and control characters shown
// as '?', so that a message stays one line whatever the document holds.
std::string memberPath(const std::string& at, const std::string& key) {
  bool plain = !key.empty() && !std::isdigit(static_cast<unsigned char>(key[0]));
  for (char c : key)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) plain = false;
  if (plain) return at.empty() ? key : at + "." + key;
  std::string quoted = at + "[\"";
  for (char c : key) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  }
  return quoted + "\"]";
}

// Reads values and names where they sit ("frames[2].poses[0].bbox.x") when
// something is wrong.
class Reader {
 public:
  [[noreturn]] static void fail(const std::string& at, const std::string& what) {
    throw Failure{(at.empty() ? std::string("top level") : at) + ": " + what};
  }
  static void check(simdjson::error_code code, const std::string& at) {
    if (code != simdjson::SUCCESS) fail(at, std::string("not valid JSON (") + simdjson::error_message(code) + ")");
  }
  static od::json_type type(od::value& v, const std::string& at) {
    od::json_type t{};
    check(v.type().get(t), at);
    return t;
  }
  static void expect(od::value& v, od::json_type want, const char* name, const std::string& at) {
    if (type(v, at) != want) fail(at, std::string("expected ") + name);
  }
  static int64_t integer(od::value& v, const std::string& at) {
    expect(v, od::json_type::number, "an integer", at);
    int64_t out = 0;
    if (v.get_int64().get(out) != simdjson::SUCCESS) fail(at, "expected an integer");
    return out;
  }
  static double real(od::value& v, const std::string& at) {
    expect(v, od::json_type::number, "a number", at);
    double out = 0;
    check(v.get_double().get(out), at);
    if (!std::isfinite(out)) fail(at, "expected a finite number");
    return out;
  }
  static std::string text(od::value& v, const std::string& at) {
    expect(v, od::json_type::string, "a string", at);
    std::string_view s;
    check(v.get_string().get(s), at);
    return std::string(s);
  }
  // f(key, value, path) for every member.
  template <typename F>
  static void members(od::value& v, const std::string& at, F&& f) {
    expect(v, od::json_type::object, "an object", at);
    od::object obj;
    check(v.get_object().get(obj), at);
    for (auto field : obj) {
      od::field member;
      check(std::move(field).get(member), at);
      std::string_view key;
      check(member.unescaped_key().get(key), at);
      std::string name(key);
      od::value value = member.value();
      f(name, value, memberPath(at, name));
    }
  }
  // f(value, path) for every element.
  template <typename F>
  static void elements(od::value& v, const std::string& at, F&& f) {
    expect(v, od::json_type::array, "an array", at);
    od::array arr;
    check(v.get_array().get(arr), at);
    size_t i = 0;
    for (auto element : arr) {
      od::value value;
      const std::string path = at + "[" + std::to_string(i++) + "]";
      check(std::move(element).get(value), path);
      f(value, path);
    }
  }
  // Checks an unknown member for well-formed JSON without keeping it.
  static void skip(od::value& v, const std::string& at, int depth = 0) {
    if (depth > 256) fail(at, "nested deeper than 256 levels");
    switch (type(v, at)) {
      case od::json_type::object:
        members(v, at, [&](const std::string&, od::value& m, const std::string& p) { skip(m, p, depth + 1); });
        break;
      case od::json_type::array:
        elements(v, at, [&](od::value& e, const std::string& p) { skip(e, p, depth + 1); });
        break;
      case od::json_type::number: {
        double d;
        check(v.get_double().get(d), at);
        break;
      }
      case od::json_type::string: {
        std::string_view s;
        check(v.get_string().get(s), at);
        break;
      }
      case od::json_type::boolean: {
        bool b;
        check(v.get_bool().get(b), at);
        break;
      }
      case od::json_type::null: {
        bool null = false;
        check(v.is_null().get(null), at);
        if (!null) fail(at, "not valid JSON");
        break;
      }
    }
  }

  // {"x", "y", "w", "h"}, every one required.
  static Box box(od::value& v, const std::string& at) {
    Box b;
    int seen = 0;
    members(v, at, [&](const std::string& k, od::value& m, const std::string& p) {
      if (k == "x") b.x = integer(m, p), seen |= 1;
      else if (k == "y") b.y = integer(m, p), seen |= 2;
      else if (k == "w") b.w = integer(m, p), seen |= 4;
      else if (k == "h") b.h = integer(m, p), seen |= 8;
      else skip(m, p);
    });
    if (seen != 15) fail(at, "a box needs \"x\", \"y\", \"w\" and \"h\"");
    if (b.w < 0 || b.h < 0) fail(at, "a box of negative size");
    return b;
  }

  static FaceResult face(od::value& v, const std::string& at) {
    FaceResult f;
    int seen = 0;
    members(v, at, [&](const std::string& k, od::value& m, const std::string& p) {
      if (k == "x") f.x = integer(m, p), seen |= 1;
      else if (k == "y") f.y = integer(m, p), seen |= 2;
      else if (k == "w") f.w = integer(m, p), seen |= 4;
      else if (k == "h") f.h = integer(m, p), seen |= 8;
      else if (k == "confidence") f.confidence = static_cast<float>(real(m, p));
      else skip(m, p);
    });
    if (seen != 15) fail(at, "a face needs \"x\", \"y\", \"w\" and \"h\"");
    return f;
  }

  static KeypointResult keypoint(od::value& v, const std::string& at) {
    KeypointResult k;
    int seen = 0;
    members(v, at, [&](const std::string& key, od::value& m, const std::string& p) {
      if (key == "name") {
        const std::string name = text(m, p);
        const std::optional<facepose::Joint> joint = facepose::jointFromName(name);
        if (!joint) fail(p, "not a joint name");
        k.joint = *joint;
        seen |= 1;
      }
      else if (key == "x") k.x = real(m, p), seen |= 2;
      else if (key == "y") k.y = real(m, p), seen |= 4;
      else if (key == "confidence") k.confidence = static_cast<float>(real(m, p));
      else skip(m, p);
    });
    if (seen != 7) fail(at, "a keypoint needs \"name\", \"x\" and \"y\"");
    return k;
  }

  // run's pose: {"bbox", "keypoints"}.
  static PoseResult pose(od::value& v, const std::string& at) {
    PoseResult pose;
    bool hasBox = false;
    members(v, at, [&](const std::string& k, od::value& m, const std::string& p) {
      if (k == "bbox") pose.bbox = box(m, p), hasBox = true;
      else if (k == "keypoints") elements(m, p, [&](od::value& e, const std::string& ep) { pose.keypoints.push_back(keypoint(e, ep)); });
      else skip(m, p);
    });
    if (!hasBox) fail(at, "missing key \"bbox\"");
    return pose;
  }

  // regionscan's pose: {"x", "y", "w", "h", "noseX", "noseY"}.
  static PoseResult nosePose(od::value& v, const std::string& at) {
    PoseResult pose;
    double noseX = 0, noseY = 0;
    int seen = 0;
    members(v, at, [&](const std::string& k, od::value& m, const std::string& p) {
      if (k == "x") pose.bbox.x = integer(m, p), seen |= 1;
      else if (k == "y") pose.bbox.y = integer(m, p), seen |= 2;
      else if (k == "w") pose.bbox.w = integer(m, p), seen |= 4;
      else if (k == "h") pose.bbox.h = integer(m, p), seen |= 8;
      else if (k == "noseX") noseX = real(m, p), seen |= 16;
      else if (k == "noseY") noseY = real(m, p), seen |= 32;
      else skip(m, p);
    });
    if (seen != 63) fail(at, "a pose needs \"x\", \"y\", \"w\", \"h\", \"noseX\" and \"noseY\"");
    pose.keypoints.push_back(KeypointResult{facepose::Joint::Nose, noseX, noseY, 1});
    return pose;
  }

  // A frame of result.json.
  static FrameMarks syncFrame(od::value& v, const std::string& at) {
    FrameMarks f;
    bool hasFrame = false;
    members(v, at, [&](const std::string& k, od::value& m, const std::string& p) {
      if (k == "frame") f.frame = integer(m, p), hasFrame = true;
      else if (k == "faces") elements(m, p, [&](od::value& e, const std::string& ep) { f.faces.push_back(face(e, ep)); });
      else if (k == "poses") elements(m, p, [&](od::value& e, const std::string& ep) { f.poses.push_back(pose(e, ep)); });
      else skip(m, p);
    });
    if (!hasFrame) fail(at, "missing key \"frame\"");
    // Matched by run's own rule; the detections are lent to it, not copied.
    facepose::FrameResult detections;
    detections.faces = std::move(f.faces);
    detections.poses = std::move(f.poses);
    f.pairs = facepose::matchFacesInFrame(detections);
    f.faces = std::move(detections.faces);
    f.poses = std::move(detections.poses);
    return f;
  }

  // A frame of regionscan_frames.json. Its region poses are relative to the
  // region, which may come after them in the object: they are moved once
  // the whole frame is read.
  static FrameMarks regionFrame(od::value& v, const std::string& at) {
    FrameMarks f;
    bool hasFrame = false;
    members(v, at, [&](const std::string& k, od::value& m, const std::string& p) {
      if (k == "frame") f.frame = integer(m, p), hasFrame = true;
      else if (k == "faces") elements(m, p, [&](od::value& e, const std::string& ep) { f.faces.push_back(face(e, ep)); });
      else if (k == "posesFull")
        elements(m, p, [&](od::value& e, const std::string& ep) { f.poses.push_back(nosePose(e, ep)); });
      else if (k == "posesCrop") {
        f.regionPoses.clear();
        elements(m, p, [&](od::value& e, const std::string& ep) { f.regionPoses.push_back(nosePose(e, ep)); });
      } else if (k == "cropRect") f.region = box(m, p);
      else skip(m, p);
    });
    if (!hasFrame) fail(at, "missing key \"frame\"");
    const int64_t dx = f.region ? f.region->x : 0, dy = f.region ? f.region->y : 0;
    for (PoseResult& pose : f.regionPoses) {
      if (__builtin_add_overflow(pose.bbox.x, dx, &pose.bbox.x) || __builtin_add_overflow(pose.bbox.y, dy, &pose.bbox.y))
        fail(at, "a region pose lies beyond the 64-bit range");
      for (auto& k : pose.keypoints) {
        k.x += static_cast<double>(dx);
        k.y += static_cast<double>(dy);
      }
    }
    return f;
  }
};

}  // namespace

facepose::Expected<Results> parseResults(std::string_view json) {
  simdjson::padded_string text(json);
  od::parser parser;
  Results out;
  try {
    od::document doc;
    Reader::check(parser.iterate(text).get(doc), "");
    od::value top;
    od::json_type t{};
    Reader::check(doc.type().get(t), "");
    if (t != od::json_type::array && t != od::json_type::object)
      Reader::fail("", "expected run's result.json (an object) or regionscan's frames (an array)");
    Reader::check(doc.get_value().get(top), "");
    if (t == od::json_type::array) {
      // regionscan_frames.json: the frames themselves.
      out.kind = ResultsKind::RegionScan;
      Reader::elements(top, "", [&](od::value& e, const std::string& p) { out.frames.push_back(Reader::regionFrame(e, p)); });
    } else if (t == od::json_type::object) {
      out.kind = ResultsKind::SyncResult;
      bool hasFrames = false;
      Reader::members(top, "", [&](const std::string& k, od::value& m, const std::string& p) {
        if (k == "frames") {
          hasFrames = true;
          Reader::elements(m, p, [&](od::value& e, const std::string& ep) { out.frames.push_back(Reader::syncFrame(e, ep)); });
        } else if (k == "videoInfo") {
          Reader::members(m, p, [&](const std::string& vk, od::value& vm, const std::string& vp) {
            if (vk == "width") out.width = Reader::integer(vm, vp);
            else if (vk == "height") out.height = Reader::integer(vm, vp);
            else Reader::skip(vm, vp);
          });
        } else if (k == "summary") {
          Reader::members(m, p, [&](const std::string& sk, od::value& sm, const std::string& sp) {
            if (Reader::type(sm, sp) != od::json_type::number) Reader::fail(sp, "expected a number");
            out.summary.emplace_back(sk, std::string(sm.raw_json_token()));
            (void)Reader::real(sm, sp);
          });
        } else {
          Reader::skip(m, p);
        }
      });
      if (!hasFrames) Reader::fail("", "missing key \"frames\": not a result.json of run");
    } else {
      Reader::fail("", "expected run's result.json (an object) or regionscan's frames (an array)");
    }
    const char* rest = nullptr;
    if (doc.current_location().get(rest) != simdjson::OUT_OF_BOUNDS) Reader::fail("", "not valid JSON (content after the document)");
  } catch (const Failure& f) {
    return facepose::Error{f.message};
  }
  return out;
}

facepose::Status checkFitsVideo(const Results& results, int64_t width, int64_t height, int64_t frameCount) {
  if ((results.width && *results.width != width) || (results.height && *results.height != height))
    return facepose::Error{"made for frames of " + std::to_string(results.width.value_or(width)) + "x" +
                           std::to_string(results.height.value_or(height)) + ", the video's are " +
                           std::to_string(width) + "x" + std::to_string(height)};
  int64_t previous = -1;
  for (const FrameMarks& f : results.frames) {
    if (f.frame < 0 || f.frame <= previous)
      return facepose::Error{"frame " + std::to_string(f.frame) + " out of order (frames must ascend from 0)"};
    previous = f.frame;
    if (frameCount > 0 && f.frame >= frameCount)
      return facepose::Error{"frame " + std::to_string(f.frame) + " is past the end of the video (" +
                             std::to_string(frameCount) + " frames)"};
    if (f.region && (f.region->x >= width || f.region->y >= height || f.region->x + f.region->w <= 0 ||
                     f.region->y + f.region->h <= 0))
      return facepose::Error{"frame " + std::to_string(f.frame) + ": the region lies outside the " +
                             std::to_string(width) + "x" + std::to_string(height) + " frame"};
  }
  return {};
}

}  // namespace annotate
