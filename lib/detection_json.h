// The face and pose objects of the results files (run's result.json,
// track's people.json): their writers and readers.
//   face: {"confidence": <32-bit>, "h", "w", "x", "y"}
//   pose: {"bbox": {"h", "w", "x", "y"}, "keypoints": [keypoint_json.h's objects]}
#pragma once

#include "json_read.h"
#include "json_writer.h"
#include "records.h"

namespace facepose {

void writeFaceObject(JsonWriter& json, const FaceResult& face);
void writePoseObject(JsonWriter& json, const PoseResult& pose);

// A keypoint's name must be a joint name; every key listed above must be there.
FaceResult readFaceObject(json::Reader& r, json::od::value& v, const json::Path& at);
PoseResult readPoseObject(json::Reader& r, json::od::value& v, const json::Path& at);

}  // namespace facepose
