/*
 * Turns one face-trace or pose record into JSON text by pointing a JsonWriter at a sink over a
 * local string, which is returned.
 */
#include "trace_json.h"

#include "json_writer.h"

namespace idjoin {

std::string faceTracedJson(const FaceTraced& record) {
  std::string out;
  facepose::StringSink sink(out);
  facepose::JsonWriter json(sink);
  facepose::writeFaceTracedJson(json, record);
  return out;
}

std::string poseJsonJson(const PoseJson& record) {
  std::string out;
  facepose::StringSink sink(out);
  facepose::JsonWriter json(sink);
  facepose::writePoseJson(json, record);
  return out;
}

}  // namespace idjoin
