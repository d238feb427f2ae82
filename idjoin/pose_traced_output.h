// pose_traced.json and the generation report.
#pragma once

#include <cstdint>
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

// The same document in pieces, for frames written as they are linked: the
// head (fps, frame_count and the opening of "frames"), each frame, then the
// tail (the end of "frames", stats, status and trace_mapping of `output`,
// whose own frames are ignored).
void writePoseTracedHead(facepose::JsonWriter& json, double fps, int64_t frameCount);
void writePoseTracedFrame(facepose::JsonWriter& json, const VoviZazoriOutput::VoviZazoriFrame& frame);
void writePoseTracedTail(facepose::JsonWriter& json, const VoviZazoriOutput& output);

// The "Pose Traced Generation Report", every line ending in '\n'.
std::string poseTracedReport(const VoviZazoriOutput& output, double threshold,
                             const std::string& outputPath);

}  // namespace idjoin
