#include "trace_files.h"

#include "keypoint_json.h"

namespace facepose {

void writeBBoxJson(JsonWriter& json, const BBox& box) {
  using Kind = JsonWriter::Member::Kind;
  json.flatObject({{"height", Kind::Integer, 0, 0, box.height, {}},
                   {"width", Kind::Integer, 0, 0, box.width, {}},
                   {"x", Kind::Integer, 0, 0, box.x, {}},
                   {"y", Kind::Integer, 0, 0, box.y, {}}});
}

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

}  // namespace facepose
