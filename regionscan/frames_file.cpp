/*
 * Turns the per-frame records into a JSON array and back again. Writing walks the frames in order
 * and emits the keys by hand in sorted order. Reading goes down the same structure, and the
 * readers of boxes, poses and frames each tick off the required names they meet in a seen array,
 * which the Reader checks once the object has been walked. The two directions share no table of
 * keys, so a key added to one must be added to the other by hand.
 */
#include "frames_file.h"

#include <string_view>

#include "json_read.h"

namespace regionscan {
namespace {

using facepose::JsonWriter;
using facepose::json::Path;
using facepose::json::Reader;
namespace od = facepose::json::od;

// Writes only the four members: the caller opens the object before and closes it after, which lets
// cropRect and the entries of faces share this code. The keys go out in sorted order, which
// differs from the parameter order x, y, w, h.
void writeBox(JsonWriter& json, int64_t x, int64_t y, int64_t w, int64_t h) {
  json.key("h");
  json.integer(h);
  json.key("w");
  json.integer(w);
  json.key("x");
  json.integer(x);
  json.key("y");
  json.integer(y);
}

// An empty list still produces an array, which matters because the reader requires both pose keys
// even for a frame without poses.
void writePoses(JsonWriter& json, const std::vector<FrameResult::PoseEntry>& poses) {
  json.beginArray();
  for (const auto& p : poses) {
    json.beginObject();
    json.key("h");
    json.integer(p.h);
    json.key("noseX");
    json.number(p.noseX);
    json.key("noseY");
    json.number(p.noseY);
    json.key("w");
    json.integer(p.w);
    json.key("x");
    json.integer(p.x);
    json.key("y");
    json.integer(p.y);
    json.endObject();
  }
  json.endArray();
}

// {"h", "w", "x", "y"}, each required.
void readBox(Reader& r, od::value& v, const Path& at, int64_t& x, int64_t& y, int64_t& w, int64_t& h) {
  // seen runs parallel to kNames: slot 2 belongs to "x" in both. Reordering the names means
  // renumbering the slots, or an error would blame the wrong key.
  static const char* const kNames[] = {"h", "w", "x", "y"};
  bool seen[4] = {};
  r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
    if (k == "h") h = r.integer(m, p), seen[0] = true;
    else if (k == "w") w = r.integer(m, p), seen[1] = true;
    else if (k == "x") x = r.integer(m, p), seen[2] = true;
    else if (k == "y") y = r.integer(m, p), seen[3] = true;
    else r.skip(m, p);
  });
  // This has to wait until the walk is over, since the members may come in any order.
  r.require(seen, kNames, at);
}

FrameResult::PoseEntry readPose(Reader& r, od::value& v, const Path& at) {
  static const char* const kNames[] = {"h", "noseX", "noseY", "w", "x", "y"};
  FrameResult::PoseEntry pose;
  bool seen[6] = {};
  r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
    if (k == "h") pose.h = r.integer(m, p), seen[0] = true;
    else if (k == "noseX") pose.noseX = r.real(m, p), seen[1] = true;
    else if (k == "noseY") pose.noseY = r.real(m, p), seen[2] = true;
    else if (k == "w") pose.w = r.integer(m, p), seen[3] = true;
    else if (k == "x") pose.x = r.integer(m, p), seen[4] = true;
    else if (k == "y") pose.y = r.integer(m, p), seen[5] = true;
    else r.skip(m, p);
  });
  r.require(seen, kNames, at);
  return pose;
}

std::vector<FrameResult::PoseEntry> readPoses(Reader& r, od::value& v, const Path& at) {
  std::vector<FrameResult::PoseEntry> poses;
  r.elements(v, at, [&](od::value& e, const Path& p) { poses.push_back(readPose(r, e, p)); });
  return poses;
}

FrameResult readFrame(Reader& r, od::value& v, const Path& at) {
  static const char* const kNames[] = {"faceCount", "faces", "frame", "poseCropCount", "poseFullCount", "posesCrop",
                                       "posesFull"};
  FrameResult f;
  bool seen[7] = {};
  r.members(v, at, [&](std::string_view k, od::value& m, const Path& p) {
    // The optional key: it has no slot in kNames or seen, so a frame without it passes and keeps
    // an empty f.cropRect. Once present, its box must be complete, because readBox requires all
    // four members.
    if (k == "cropRect") {
      facepose::BBoxResult b;
      readBox(r, m, p, b.x, b.y, b.w, b.h);
      f.cropRect = b;
    } else if (k == "faceCount") {
      f.faceCount = r.integer(m, p), seen[0] = true;
    } else if (k == "faces") {
      // Should this branch run twice for one frame, the later list replaces the earlier one
      // instead of being appended to it, as the plain assignments do for the pose lists.
      f.faces.clear();
      r.elements(m, p, [&](od::value& e, const Path& ep) {
        FrameResult::FaceEntry face;
        readBox(r, e, ep, face.x, face.y, face.w, face.h);
        f.faces.push_back(face);
      });
      seen[1] = true;
    } else if (k == "frame") {
      f.frame = r.integer(m, p), seen[2] = true;
    } else if (k == "poseCropCount") {
      f.poseCropCount = r.integer(m, p), seen[3] = true;
    } else if (k == "poseFullCount") {
      f.poseFullCount = r.integer(m, p), seen[4] = true;
    } else if (k == "posesCrop") {
      f.posesCrop = readPoses(r, m, p), seen[5] = true;
    } else if (k == "posesFull") {
      f.posesFull = readPoses(r, m, p), seen[6] = true;
    } else {
      r.skip(m, p);
    }
  });
  r.require(seen, kNames, at);
  return f;
}

}  // namespace

void writeFramesJson(JsonWriter& json, const std::vector<FrameResult>& frames) {
  json.beginArray();
  for (const auto& f : frames) {
    json.beginObject();
    // Without a region the key is left out altogether rather than written as null, which readFrame
    // would hand to readBox as if it were a box.
    if (f.cropRect) {
      json.key("cropRect");
      json.beginObject();
      writeBox(json, f.cropRect->x, f.cropRect->y, f.cropRect->w, f.cropRect->h);
      json.endObject();
    }
    json.key("faceCount");
    json.integer(f.faceCount);
    json.key("faces");
    json.beginArray();
    for (const auto& face : f.faces) {
      json.beginObject();
      writeBox(json, face.x, face.y, face.w, face.h);
      json.endObject();
    }
    json.endArray();
    json.key("frame");
    json.integer(f.frame);
    // Upper case sorts before lower case in byte order, so poseCropCount and poseFullCount come
    // before posesCrop: they differ at the fifth letter, 'C' or 'F' against 's'.
    json.key("poseCropCount");
    json.integer(f.poseCropCount);
    json.key("poseFullCount");
    json.integer(f.poseFullCount);
    json.key("posesCrop");
    writePoses(json, f.posesCrop);
    json.key("posesFull");
    writePoses(json, f.posesFull);
    json.endObject();
  }
  json.endArray();
  json.finish();
}

facepose::Expected<std::vector<FrameResult>> readFramesJson(const facepose::InputText& json) {
  return Reader::parse<std::vector<FrameResult>>(json, {od::json_type::array}, [](Reader& r, od::value& v, const Path& at) {
    std::vector<FrameResult> frames;
    r.elements(v, at, [&](od::value& e, const Path& p) { frames.push_back(readFrame(r, e, p)); });
    return frames;
  });
}

}  // namespace regionscan
