#include "keypoint_json.h"

namespace facepose {

void writeKeypointJson(JsonWriter& json, std::string_view name, double x, double y, float confidence) {
  json.beginObject();
  json.key("confidence");
  json.number32(confidence);
  json.key("name");
  json.string(name);
  json.key("x");
  json.number(x);
  json.key("y");
  json.number(y);
  json.endObject();
}

}  // namespace facepose
