/*
 * Writes the analysis result as one JSON object and reads such an object back into the same
 * records. The writer emits the keys in a fixed sorted order, while the reader picks members by
 * name and so accepts them in any order. Single faces and poses are left to facepose's own
 * functions in both directions; the levels around them are handled here. Each reading function
 * marks the required keys it has met and has the Reader check the marks at the end of its object.
 */
#include "result_file.h"

#include <string>
#include <string_view>

#include "json_read.h"
#include "detection_json.h"

namespace run {
namespace {

using facepose::JsonWriter;

// readSummary lists the same fourteen names in the same order. A new figure needs its two lines
// here, and there a slot in kNames, integers and reals, a larger seen and a higher loop bound.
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
    for (const auto& face : frame.faces) facepose::writeFaceObject(json, face);
    json.endArray();
    json.key("frame");
    json.integer(frame.frame);
    json.key("poseCount");
    json.integer(frame.poseCount);
    json.key("poses");
    json.beginArray();
    for (const auto& pose : frame.poses) facepose::writePoseObject(json, pose);
    json.endArray();
    json.endObject();
  }
  json.endArray();
  json.key("summary");
  writeSummary(json, output.summary);
  // A field of Output in its own right, beside the totalFrames inside the summary. The caller
  // supplies both, and the reader fills each from its own key without comparing them.
  json.key("totalFrames");
  json.integer(output.totalFrames);
  json.key("videoInfo");
  json.beginObject();
  // JSON has no number for infinity or NaN, so an unknown length is expressed by the missing key;
  // readVideoInfo then leaves the optional empty.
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

facepose::FrameResult readFrame(Reader& r, od::value& v, const Path& at) {
  static const char* const kNames[] = {"faceCount", "faces", "frame", "poseCount", "poses"};
  facepose::FrameResult f;
  bool seen[5] = {};
  r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
    if (k == "faceCount") {
      f.faceCount = r.integer(m, p), seen[0] = true;
    } else if (k == "faces") {
      // Starts afresh, so that a second run of this branch for the same frame would replace the
      // faces instead of doubling them.
      f.faces.clear();
      r.elements(m, p, [&](od::value& e, const Path& ep) { f.faces.push_back(facepose::readFaceObject(r, e, ep)); });
      seen[1] = true;
    } else if (k == "frame") {
      f.frame = r.integer(m, p), seen[2] = true;
    } else if (k == "poseCount") {
      f.poseCount = r.integer(m, p), seen[3] = true;
    } else if (k == "poses") {
      f.poses.clear();
      r.elements(m, p, [&](od::value& e, const Path& ep) { f.poses.push_back(facepose::readPoseObject(r, e, ep)); });
      seen[4] = true;
    } else {
      r.skip(m, p);
    }
  });
  // Without this check a missing key would go unnoticed, because the fields default to 0 or an
  // empty list, which are also valid contents.
  r.require(seen, kNames, at);
  return f;
}

Summary readSummary(Reader& r, od::value& v, const Path& at) {
  static const char* const kNames[] = {"avgDistance",    "distanceCount", "framesWithBoth", "framesWithFace",
                                       "framesWithPose", "medianDistance", "poseRecall",    "syncRate",
                                       "totalFrames",    "under100",       "under150",      "under200",
                                       "under300",       "under50"};
  Summary s;
  // integers and reals are both indexed like kNames, and at each index exactly one of them holds a
  // pointer. That pointer gives both the type to read and the field to fill, so a slot that is
  // null in both would end in a null dereference in the loop below.
  int64_t* integers[] = {nullptr,          &s.distanceCount, &s.framesWithBoth, &s.framesWithFace,
                         &s.framesWithPose, nullptr,          nullptr,           nullptr,
                         &s.totalFrames,    &s.under100,      &s.under150,       &s.under200,
                         &s.under300,       &s.under50};
  double* reals[] = {&s.avgDistance, nullptr, nullptr, nullptr, nullptr, &s.medianDistance, &s.poseRecall, &s.syncRate,
                     nullptr,        nullptr, nullptr, nullptr, nullptr, nullptr};
  bool seen[14] = {};
  r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
    // For "syncRate" the loop stops at index 7: integers[7] is null, so the value is read as a
    // real into s.syncRate through reals[7].
    for (size_t i = 0; i < 14; ++i) {
      if (k != kNames[i]) continue;
      if (integers[i] != nullptr) *integers[i] = r.integer(m, p);
      else *reals[i] = r.real(m, p);
      seen[i] = true;
      // Leaves the lambda for this member only; the walk goes on with the next one. Getting past
      // the loop means that no name matched, and the member is skipped.
      return;
    }
    r.skip(m, p);
  });
  r.require(seen, kNames, at);
  return s;
}

VideoInfo readVideoInfo(Reader& r, od::value& v, const Path& at) {
  // "duration" is missing from this list on purpose of the format: the writer omits it for a
  // stream of unknown length, so it must not be required.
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
  // The document must be an object at its top level, unlike the frames file of regionscan, which
  // is an array.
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
