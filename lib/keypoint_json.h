// The keypoint object that idjoin and run both write:
//   {"confidence": <32-bit>, "name": "...", "x": ..., "y": ...}
#pragma once

#include <string_view>

#include "json_writer.h"

namespace facepose {

void writeKeypointJson(JsonWriter& json, std::string_view name, double x, double y, float confidence);

}  // namespace facepose
