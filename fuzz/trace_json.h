// Writes face-trace and pose records back as JSON, so the fuzz targets can
// check that what a reader accepts reads again to the same record.
#pragma once

#include <string>

#include "trace_records.h"

namespace idjoin {

std::string faceTracedJson(const FaceTraced& record);
std::string poseJsonJson(const PoseJson& record);

}  // namespace idjoin
