/*
 * Produces the joined document as JSON and a plain-text report of the same run. The document is
 * written in a fixed order on one JsonWriter: the head opens the outer object and the frames
 * array, each frame adds one element, and the tail closes the array, adds the summary and ends the
 * document. The summary comes last because its figures are known only once all frames are linked.
 * The report uses just the statistics and the trace mapping, so it works on a record without
 * frames.
 */
#include "pose_traced_output.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "keypoint_json.h"
#include "text_format.h"

namespace idjoin {

using facepose::JsonWriter;
using facepose::writeBBoxJson;

namespace {

// Keys are issued in alphabetical order by hand, so a new one has to be put in its sorted place.
void writePerson(JsonWriter& json, const VoviZazoriOutput::PersonInFrame& person) {
  json.beginObject();
  if (person.bbox) {
    json.key("bbox");
    writeBBoxJson(json, *person.bbox);
  }
  json.key("keypoints");
  json.beginArray();
  for (const Keypoint& k : person.keypoints) facepose::writeKeypointJson(json, k.name, k.x, k.y, k.confidence);
  json.endArray();
  json.key("match_distance");
  // Replaces NaN as well as infinity, since JSON has no form for either.
  json.number(std::isfinite(person.match_distance) ? person.match_distance : kNoFaceDistance);
  json.key("person_index");
  json.integer(person.person_index);
  if (person.trace_id) {
    json.key("trace_id");
    json.integer(*person.trace_id);
  }
  json.endObject();
}

}  // namespace

// Returns with the object and the frames array still open; writePoseTracedTail closes both.
void writePoseTracedHead(JsonWriter& json, double fps, int64_t frameCount) {
  json.beginObject();
  json.key("fps");
  json.number(fps);
  json.key("frame_count");
  json.integer(frameCount);
  json.key("frames");
  json.beginArray();
}

void writePoseTracedFrame(JsonWriter& json, const VoviZazoriOutput::VoviZazoriFrame& frame) {
  json.beginObject();
  json.key("frame_number");
  json.integer(frame.frame_number);
  json.key("persons");
  json.beginArray();
  for (const auto& person : frame.persons) writePerson(json, person);
  json.endArray();
  json.key("time_seconds");
  json.number(frame.time_seconds);
  json.endObject();
}

void writePoseTracedTail(JsonWriter& json, const VoviZazoriOutput& output) {
  // Closes the array that writePoseTracedHead opened, so every frame must have been written by
  // now.
  json.endArray();
  const auto& s = output.stats;
  json.key("stats");
  json.beginObject();
  json.key("avg_distance");
  json.number(s.avg_distance);
  json.key("frames_with_pose");
  json.integer(s.frames_with_pose);
  json.key("matched_poses");
  json.integer(s.matched_poses);
  json.key("median_distance");
  json.number(s.median_distance);
  json.key("total_frames");
  json.integer(s.total_frames);
  json.key("unmatched_poses");
  json.integer(s.unmatched_poses);
  json.endObject();
  json.key("status");
  json.string(output.status);
  json.key("trace_mapping");
  json.beginObject();
  for (const auto& [name, mapping] : output.trace_mapping) {
    json.key(name);
    json.beginObject();
    json.key("frames");
    json.beginArray();
    for (int64_t f : mapping.frames) json.integer(f);
    json.endArray();
    json.key("pose_count");
    json.integer(mapping.pose_count);
    json.key("trace_id");
    json.integer(mapping.trace_id);
    json.endObject();
  }
  json.endObject();
  json.endObject();
  // Comes after the outermost object is closed, as the last call on the writer.
  json.finish();
}

void writePoseTraced(JsonWriter& json, const VoviZazoriOutput& output) {
  writePoseTracedHead(json, output.fps, output.frame_count);
  for (const auto& frame : output.frames) writePoseTracedFrame(json, frame);
  writePoseTracedTail(json, output);
}

std::string poseTracedReport(const VoviZazoriOutput& output, double threshold,
                             const std::string& outputPath) {
  using facepose::oneDecimal;
  const auto& s = output.stats;
  std::string r;
  r += "\n=== Pose Traced Generation Report ===\n";
  r += "Total frames: " + std::to_string(s.total_frames) + "\n";
  r += "Frames with pose: " + std::to_string(s.frames_with_pose) + "\n";
  r += "\n";
  r += "Matching (threshold: " + facepose::shortestDouble(threshold) + "px):\n";
  r += "  Matched poses: " + std::to_string(s.matched_poses) + "\n";
  r += "  Unmatched poses: " + std::to_string(s.unmatched_poses) + "\n";
  // The sum is formed in doubles: two counts near the 64-bit limit must not overflow.
  double total = static_cast<double>(s.matched_poses) + static_cast<double>(s.unmatched_poses);
  // With 3 matched and 1 unmatched the rate is 3 / 4 * 100 = 75. No poses at all would mean 0 / 0,
  // so that case prints N/A.
  r += "  Match rate: " +
       (total == 0 ? std::string("N/A")
                   : facepose::percentOneDecimal(static_cast<double>(s.matched_poses) / total * 100)) +
       "\n";
  r += "\n";
  r += "Distance (face center \u2194 pose nose):\n";
  r += "  Average: " + oneDecimal(s.avg_distance) + "px\n";
  r += "  Median:  " + oneDecimal(s.median_distance) + "px\n";
  r += "\n";
  r += "Trace mapping:\n";
  std::vector<const VoviZazoriOutput::TraceMapping*> traces;
  for (const auto& [name, mapping] : output.trace_mapping) traces.push_back(&mapping);
  // The mapping is keyed by text, and as text "10" comes before "2"; sorting on the numeric id
  // lists trace 2 first.
  std::stable_sort(traces.begin(), traces.end(),
                   [](const auto* a, const auto* b) { return a->trace_id < b->trace_id; });
  for (const auto* t : traces) {
    // Linker::finish() leaves the frames sorted, so front and back are the lowest and highest.
    // Frames 3, 7 print as 3-7 although those between may lack the trace; an empty list prints
    // 0-0.
    int64_t first = t->frames.empty() ? 0 : t->frames.front();
    int64_t last = t->frames.empty() ? 0 : t->frames.back();
    r += "  trace_" + std::to_string(t->trace_id) + ": " + std::to_string(t->pose_count) +
         " poses, frames " + std::to_string(first) + "-" + std::to_string(last) + "\n";
  }
  r += "\nOutput saved to: " + outputPath + "\n";
  return r;
}

}  // namespace idjoin
