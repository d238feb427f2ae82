// pose_traced.json and the generation report.
#pragma once

#include <string>

#include "json_writer.h"
#include "trace_records.h"

namespace idjoin {

// A person whose pose had no face to compare with carries a match distance of
// +infinity, which JSON cannot express. The file holds the largest finite
// double (1.7976931348623157e308) instead: still a number, larger than any
// real distance, and read by every strict JSON reader.
inline constexpr double kNoFaceDistance = 1.7976931348623157e308;

// Writes the record as one JSON document: keys sorted, absent values left out.
void writePoseTraced(facepose::JsonWriter& json, const VoviZazoriOutput& output);

// The "Pose Traced Generation Report", every line ending in '\n'.
std::string poseTracedReport(const VoviZazoriOutput& output, double threshold,
                             const std::string& outputPath);

}  // namespace idjoin
