/*
 * Writes face and pose records as JSON objects and reads them back. The writers put the keys in
 * alphabetical order, while the readers take them in whatever order they come and skip unknown
 * ones. Each reader marks the keys it has met and lets the Reader check at the end that none is
 * missing; the path handed down says where in the document a value stands.
 */
#include "detection_json.h"

#include <optional>
#include <string>
#include <string_view>

#include "keypoint_json.h"

namespace facepose {

void writeFaceObject(JsonWriter& json, const FaceResult& face) {
  using Kind = JsonWriter::Member::Kind;
  // Each value sits in the place that goes with its kind, the float in the fourth and the integers
  // in the fifth; the other places are fillers.
  json.flatObject({{"confidence", Kind::Number32, 0, face.confidence, 0, {}},
                   {"h", Kind::Integer, 0, 0, face.h, {}},
                   {"w", Kind::Integer, 0, 0, face.w, {}},
                   {"x", Kind::Integer, 0, 0, face.x, {}},
                   {"y", Kind::Integer, 0, 0, face.y, {}}});
}

void writePoseObject(JsonWriter& json, const PoseResult& pose) {
  using Kind = JsonWriter::Member::Kind;
  json.beginObject();
  json.key("bbox");
  json.flatObject({{"h", Kind::Integer, 0, 0, pose.bbox.h, {}},
                   {"w", Kind::Integer, 0, 0, pose.bbox.w, {}},
                   {"x", Kind::Integer, 0, 0, pose.bbox.x, {}},
                   {"y", Kind::Integer, 0, 0, pose.bbox.y, {}}});
  json.key("keypoints");
  json.beginArray();
  for (const auto& k : pose.keypoints) writeKeypointJson(json, jointName(k.joint), k.x, k.y, k.confidence);
  json.endArray();
  json.endObject();
}

namespace {

using json::Path;
using json::Reader;
namespace od = json::od;

BBoxResult readBox(Reader& r, od::value& v, const Path& at) {
  static const char* const kNames[] = {"h", "w", "x", "y"};
  BBoxResult b;
  // Parallel to kNames: the flag at an index stands for the name there, so the two must be changed
  // together.
  bool seen[4] = {};
  r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
    // The comma keeps both assignments under the one if, and the flag is set only after the value
    // has been read.
    if (k == "h") b.h = r.integer(m, p), seen[0] = true;
    else if (k == "w") b.w = r.integer(m, p), seen[1] = true;
    else if (k == "x") b.x = r.integer(m, p), seen[2] = true;
    else if (k == "y") b.y = r.integer(m, p), seen[3] = true;
    else r.skip(m, p);
  });
  r.require(seen, kNames, at);
  return b;
}

KeypointResult readKeypoint(Reader& r, od::value& v, const Path& at) {
  static const char* const kNames[] = {"confidence", "name", "x", "y"};
  KeypointResult k;
  bool seen[4] = {};
  r.members(v, at, [&](std::string_view key, od::value& m, const Path& p) {
    if (key == "confidence") {
      k.confidence = r.real32(m, p), seen[0] = true;
    } else if (key == "name") {
      const std::string name = r.text(m, p);
      const std::optional<Joint> joint = jointFromName(name);
      // Has to leave the function, since the next line dereferences the optional.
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

}  // namespace

FaceResult readFaceObject(json::Reader& r, json::od::value& v, const json::Path& at) {
  static const char* const kNames[] = {"confidence", "h", "w", "x", "y"};
  FaceResult f;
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

PoseResult readPoseObject(json::Reader& r, json::od::value& v, const json::Path& at) {
  static const char* const kNames[] = {"bbox", "keypoints"};
  PoseResult pose;
  bool seen[2] = {};
  r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
    if (k == "bbox") {
      pose.bbox = readBox(r, m, p), seen[0] = true;
    } else if (k == "keypoints") {
      // Should the key be met twice, the later list replaces the earlier one instead of adding to
      // it.
      pose.keypoints.clear();
      // An empty array is accepted and gives a pose without keypoints, since only the key itself
      // is required.
      r.elements(m, p, [&](od::value& e, const Path& ep) { pose.keypoints.push_back(readKeypoint(r, e, ep)); });
      seen[1] = true;
    } else {
      r.skip(m, p);
    }
  });
  r.require(seen, kNames, at);
  return pose;
}

}  // namespace facepose
