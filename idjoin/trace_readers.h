// Readers of face_traced.json and pose.json.
//
// Each reader parses the whole document and returns either the complete
// record or std::nullopt with `error` set to one line that says where in the
// document the problem is and what it is, for example
//   frames[3].persons[0].keypoints[2].x: expected a number, found a string
// Unknown keys are ignored (but must still be well-formed JSON); a required
// key that is missing or null, a value of the wrong type, a fraction where an
// integer belongs or an integer outside the 64-bit range rejects the file.
#pragma once

#include <optional>
#include <string>

#include "trace_records.h"

namespace idjoin {

// `json` is read as is when its capacity leaves the parser's read-ahead
// slack beyond its size (loadFile() arranges that), otherwise it is copied.
std::optional<FaceTraced> readFaceTraced(const std::string& json, std::string& error);
std::optional<PoseJson> readPoseJson(const std::string& json, std::string& error);

// Reads a whole file into `out`, with the slack the readers want.
[[nodiscard]] bool loadFile(const std::string& path, std::string& out, std::string& error);

}  // namespace idjoin
