/*
 * Writes one keypoint as a flat object, its members listed in ascending key order because the
 * writer throws std::logic_error for any other.
 */
#include "keypoint_json.h"

namespace facepose {

void writeKeypointJson(JsonWriter& json, std::string_view name, double x, double y, float confidence) {
  using Kind = JsonWriter::Member::Kind;
  json.flatObject({{"confidence", Kind::Number32, 0, confidence, 0, {}},
                   {"name", Kind::String, 0, 0, 0, name},
                   {"x", Kind::Number, x, 0, 0, {}},
                   {"y", Kind::Number, y, 0, 0, {}}});
}

}  // namespace facepose
