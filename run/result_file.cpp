#include "result_file.h"

#include <string>
#include <string_view>

#include "json_read.h"
#include "keypoint_json.h"

namespace run {
namespace {

using facepose::JsonWriter;

void writeFace(JsonWriter& json, const facepose::FaceResult& face) {
  json.beginObject();
  json.key("confidence");
  json.number32(face.confidence);
  json.key("h");
  json.integer(face.h);
  json.key("w");
  json.integer(face.w);
  json.key("x");
  json.integer(face.x);
  json.key("y");
  json.integer(face.y);
  json.endObject();
}

void writePose(JsonWriter& json, const facepose::PoseResult& pose) {
  json.beginObject();
  json.key("bbox");
  json.beginObject();
  json.key("h");
  json.integer(pose.bbox.h);
  json.key("w");
  json.integer(pose.bbox.w);
  json.key("x");
  json.integer(pose.bbox.x);
  json.key("y");
  json.integer(pose.bbox.y);
  json.endObject();
  json.key("keypoints");
  json.beginArray();
  for (const auto& k : pose.keypoints) facepose::writeKeypointJson(json, facepose::jointName(k.joint), k.x, k.y, k.confidence);
  json.endArray();
  json.endObject();
}

void writeSummary(JsonWriter& json, const Summary& s) {
  json.beginObject();
  json.key("avgDistance");
  json.number(s.avgDistance);
  json.key("distanceCount");
  json.integer(s.distanceCount);
  json.key("framesWithBoth");
  json.integer(s.framesWithBoth);
  json.key("framesWithFace");
  json.integer(s.framesWithFace);
  json.key("framesWithPose");
  json.integer(s.framesWithPose);
  json.key("medianDistance");
  json.number(s.medianDistance);
  json.key("poseRecall");
  json.number(s.poseRecall);
  json.key("syncRate");
  json.number(s.syncRate);
  json.key("totalFrames");
  json.integer(s.totalFrames);
  // Byte order puts "under50" last.
  json.key("under100");
  json.integer(s.under100);
  json.key("under150");
  json.integer(s.under150);
  json.key("under200");
  json.integer(s.under200);
  json.key("under300");
  json.integer(s.under300);
  json.key("under50");
  json.integer(s.under50);
  json.endObject();
}

}  // namespace

void writeOutputJson(JsonWriter& json, const Output& output) {
  json.beginObject();
  json.key("frames");
  json.beginArray();
  for (const auto& frame : output.frames) {
    json.beginObject();
    json.key("faceCount");
    json.integer(frame.faceCount);
    json.key("faces");
    json.beginArray();
    for (const auto& face : frame.faces) writeFace(json, face);
    json.endArray();
    json.key("frame");
    json.integer(frame.frame);
    json.key("poseCount");
    json.integer(frame.poseCount);
    json.key("poses");
    json.beginArray();
    for (const auto& pose : frame.poses) writePose(json, pose);
    json.endArray();
    json.endObject();
  }
  json.endArray();
  json.key("summary");
  writeSummary(json, output.summary);
  json.key("totalFrames");
  json.integer(output.totalFrames);
  json.key("videoInfo");
  json.beginObject();
  if (output.videoInfo.duration) {
    json.key("duration");
    json.number(*output.videoInfo.duration);
  }
  json.key("fps");
  json.number(output.videoInfo.fps);
  json.key("height");
  json.integer(output.videoInfo.height);
  json.key("width");
  json.integer(output.videoInfo.width);
  json.endObject();
  json.endObject();
  json.finish();
}


namespace {

using facepose::json::Path;
using facepose::json::Reader;
namespace od = facepose::json::od;

facepose::FaceResult readFace(Reader& r, od::value& v, const Path& at) {
  static const char* const kNames[] = {"confidence", "h", "w", "x", "y"};
  facepose::FaceResult f;
  bool seen[5] = {};
  r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
    if (k == "confidence") f.confidence = r.real32(m, p), seen[0] = true;
    else if (k == "h") f.h = r.integer(m, p), seen[1] = true;
    else if (k == "w") f.w = r.integer(m, p), seen[2] = true;
    else if (k == "x") f.x = r.integer(m, p), seen[3] = true;
    else if (k == "y") f.y = r.integer(m, p), seen[4] = true;
    else r.skip(m, p);
  });
  r.require(seen, kNames, at);
  return f;
}

facepose::BBoxResult readBox(Reader& r, od::value& v, const Path& at) {
  static const char* const kNames[] = {"h", "w", "x", "y"};
  facepose::BBoxResult b;
  bool seen[4] = {};
  r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
    if (k == "h") b.h = r.integer(m, p), seen[0] = true;
    else if (k == "w") b.w = r.integer(m, p), seen[1] = true;
    else if (k == "x") b.x = r.integer(m, p), seen[2] = true;
    else if (k == "y") b.y = r.integer(m, p), seen[3] = true;
    else r.skip(m, p);
  });
  r.require(seen, kNames, at);
  return b;
}

facepose::KeypointResult readKeypoint(Reader& r, od::value& v, const Path& at) {
  static const char* const kNames[] = {"confidence", "name", "x", "y"};
  facepose::KeypointResult k;
  bool seen[4] = {};
  r.members(v, at, [&](std::string_view key, od::value& m, const Path& p) {
    if (key == "confidence") {
      k.confidence = r.real32(m, p), seen[0] = true;
    } else if (key == "name") {
      const std::string name = r.text(m, p);
      const std::optional<facepose::Joint> joint = facepose::jointFromName(name);
      if (!joint) r.fail(p, "not a joint name");
      k.joint = *joint;
      seen[1] = true;
    } else if (key == "x") {
      k.x = r.real(m, p), seen[2] = true;
    } else if (key == "y") {
      k.y = r.real(m, p), seen[3] = true;
    } else {
      r.skip(m, p);
    }
  });
  r.require(seen, kNames, at);
  return k;
}

facepose::PoseResult readPose(Reader& r, od::value& v, const Path& at) {
  static const char* const kNames[] = {"bbox", "keypoints"};
  facepose::PoseResult pose;
  bool seen[2] = {};
  r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
    if (k == "bbox") {
      pose.bbox = readBox(r, m, p), seen[0] = true;
    } else if (k == "keypoints") {
      pose.keypoints.clear();
      r.elements(m, p, [&](od::value& e, const Path& ep) { pose.keypoints.push_back(readKeypoint(r, e, ep)); });
      seen[1] = true;
    } else {
      r.skip(m, p);
    }
  });
  r.require(seen, kNames, at);
  return pose;
}

facepose::FrameResult readFrame(Reader& r, od::value& v, const Path& at) {
  static const char* const kNames[] = {"faceCount", "faces", "frame", "poseCount", "poses"};
  facepose::FrameResult f;
  bool seen[5] = {};
  r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
    if (k == "faceCount") {
      f.faceCount = r.integer(m, p), seen[0] = true;
    } else if (k == "faces") {
      f.faces.clear();
      r.elements(m, p, [&](od::value& e, const Path& ep) { f.faces.push_back(readFace(r, e, ep)); });
      seen[1] = true;
    } else if (k == "frame") {
      f.frame = r.integer(m, p), seen[2] = true;
    } else if (k == "poseCount") {
      f.poseCount = r.integer(m, p), seen[3] = true;
    } else if (k == "poses") {
      f.poses.clear();
      r.elements(m, p, [&](od::value& e, const Path& ep) { f.poses.push_back(readPose(r, e, ep)); });
      seen[4] = true;
    } else {
      r.skip(m, p);
    }
  });
  r.require(seen, kNames, at);
  return f;
}

Summary readSummary(Reader& r, od::value& v, const Path& at) {
  static const char* const kNames[] = {"avgDistance",    "distanceCount", "framesWithBoth", "framesWithFace",
                                       "framesWithPose", "medianDistance", "poseRecall",    "syncRate",
                                       "totalFrames",    "under100",       "under150",      "under200",
                                       "under300",       "under50"};
  Summary s;
  int64_t* integers[] = {nullptr,          &s.distanceCount, &s.framesWithBoth, &s.framesWithFace,
                         &s.framesWithPose, nullptr,          nullptr,           nullptr,
                         &s.totalFrames,    &s.under100,      &s.under150,       &s.under200,
                         &s.under300,       &s.under50};
  double* reals[] = {&s.avgDistance, nullptr, nullptr, nullptr, nullptr, &s.medianDistance, &s.poseRecall, &s.syncRate,
                     nullptr,        nullptr, nullptr, nullptr, nullptr, nullptr};
  bool seen[14] = {};
  r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
    for (size_t i = 0; i < 14; ++i) {
      if (k != kNames[i]) continue;
      if (integers[i] != nullptr) *integers[i] = r.integer(m, p);
      else *reals[i] = r.real(m, p);
      seen[i] = true;
      return;
    }
    r.skip(m, p);
  });
  r.require(seen, kNames, at);
  return s;
}

VideoInfo readVideoInfo(Reader& r, od::value& v, const Path& at) {
  static const char* const kNames[] = {"fps", "height", "width"};
  VideoInfo info;
  bool seen[3] = {};
  r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
    if (k == "duration") info.duration = r.real(m, p);
    else if (k == "fps") info.fps = r.real(m, p), seen[0] = true;
    else if (k == "height") info.height = r.integer(m, p), seen[1] = true;
    else if (k == "width") info.width = r.integer(m, p), seen[2] = true;
    else r.skip(m, p);
  });
  r.require(seen, kNames, at);
  return info;
}

}  // namespace

facepose::Expected<Output> readOutputJson(const facepose::InputText& json) {
  return Reader::parse<Output>(json, {od::json_type::object}, [](Reader& r, od::value& v, const Path& at) {
    static const char* const kNames[] = {"frames", "summary", "totalFrames", "videoInfo"};
    Output out;
    bool seen[4] = {};
    r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
      if (k == "frames") {
        out.frames.clear();
        r.elements(m, p, [&](od::value& e, const Path& ep) { out.frames.push_back(readFrame(r, e, ep)); });
        seen[0] = true;
      } else if (k == "summary") {
        out.summary = readSummary(r, m, p), seen[1] = true;
      } else if (k == "totalFrames") {
        out.totalFrames = r.integer(m, p), seen[2] = true;
      } else if (k == "videoInfo") {
        out.videoInfo = readVideoInfo(r, m, p), seen[3] = true;
      } else {
        r.skip(m, p);
      }
    });
    r.require(seen, kNames, at);
    return out;
  });
}

}  // namespace run
