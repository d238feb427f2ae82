#include "sync_output.h"

#include <cstdio>
#include <stdexcept>

#include "keypoint_json.h"
#include "safe_write.h"
#include "text_format.h"

namespace run {
namespace {

using facepose::JsonWriter;

void writeFace(JsonWriter& json, const facepose::FaceResult& face) {
  json.beginObject();
  json.key("confidence");
  json.number32(face.confidence);
  json.key("h");
  json.integer(face.h);
  json.key("w");
  json.integer(face.w);
  json.key("x");
  json.integer(face.x);
  json.key("y");
  json.integer(face.y);
  json.endObject();
}

void writePose(JsonWriter& json, const facepose::PoseResult& pose) {
  json.beginObject();
  json.key("bbox");
  json.beginObject();
  json.key("h");
  json.integer(pose.bbox.h);
  json.key("w");
  json.integer(pose.bbox.w);
  json.key("x");
  json.integer(pose.bbox.x);
  json.key("y");
  json.integer(pose.bbox.y);
  json.endObject();
  json.key("keypoints");
  json.beginArray();
  for (const auto& k : pose.keypoints) facepose::writeKeypointJson(json, facepose::jointName(k.joint), k.x, k.y, k.confidence);
  json.endArray();
  json.endObject();
}

void writeSummary(JsonWriter& json, const Summary& s) {
  json.beginObject();
  json.key("avgDistance");
  json.number(s.avgDistance);
  json.key("distanceCount");
  json.integer(s.distanceCount);
  json.key("framesWithBoth");
  json.integer(s.framesWithBoth);
  json.key("framesWithFace");
  json.integer(s.framesWithFace);
  json.key("framesWithPose");
  json.integer(s.framesWithPose);
  json.key("medianDistance");
  json.number(s.medianDistance);
  json.key("poseRecall");
  json.number(s.poseRecall);
  json.key("syncRate");
  json.number(s.syncRate);
  json.key("totalFrames");
  json.integer(s.totalFrames);
  // Byte order puts "under50" last.
  json.key("under100");
  json.integer(s.under100);
  json.key("under150");
  json.integer(s.under150);
  json.key("under200");
  json.integer(s.under200);
  json.key("under300");
  json.integer(s.under300);
  json.key("under50");
  json.integer(s.under50);
  json.endObject();
}

}  // namespace

void writeOutputJson(JsonWriter& json, const Output& output) {
  json.beginObject();
  json.key("frames");
  json.beginArray();
  for (const auto& frame : output.frames) {
    json.beginObject();
    json.key("faceCount");
    json.integer(frame.faceCount);
    json.key("faces");
    json.beginArray();
    for (const auto& face : frame.faces) writeFace(json, face);
    json.endArray();
    json.key("frame");
    json.integer(frame.frame);
    json.key("poseCount");
    json.integer(frame.poseCount);
    json.key("poses");
    json.beginArray();
    for (const auto& pose : frame.poses) writePose(json, pose);
    json.endArray();
    json.endObject();
  }
  json.endArray();
  json.key("summary");
  writeSummary(json, output.summary);
  json.key("totalFrames");
  json.integer(output.totalFrames);
  json.key("videoInfo");
  json.beginObject();
  if (output.videoInfo.duration) {
    json.key("duration");
    json.number(*output.videoInfo.duration);
  }
  json.key("fps");
  json.number(output.videoInfo.fps);
  json.key("height");
  json.integer(output.videoInfo.height);
  json.key("width");
  json.integer(output.videoInfo.width);
  json.endObject();
  json.endObject();
  json.finish();
}

facepose::Expected<std::string> writeSyncResult(const VideoInfo& videoInfo, int64_t totalFrames,
                                                std::vector<facepose::FrameResult> frameResults,
                                                const Summary& summary) {
  Output output{videoInfo, totalFrames, std::move(frameResults), summary};
  const std::string outputDir = kOutputDir;
  const std::string outputPath = outputDir + "/result.json";
  if (facepose::Status made = facepose::createDirectories(outputDir); !made) return made.error();
  auto file = facepose::AtomicFile::create(outputPath);
  if (!file) return file.error();
  try {
    JsonWriter json(**file);
    writeOutputJson(json, output);
  } catch (const std::domain_error& e) {
    return facepose::Error{"cannot encode " + outputPath + ": " + e.what()};
  }
  if (facepose::Status written = (*file)->commit(); !written) return written.error();
  return outputPath;
}

std::string syncReport(int64_t width, int64_t height, float fps, double duration, const Summary& s,
                       const std::vector<double>& allDistances, const std::string& outputPath) {
  using facepose::percentOneDecimal;
  const std::string rule(50, '=');
  auto count = [](int64_t n) { return std::to_string(n); };
  const int64_t m = s.distanceCount == 0 ? 1 : s.distanceCount;
  std::string r;
  r += "\n" + rule + "\n";
  r += "  Face-Pose Sync Analysis Report\n";
  r += rule + "\n";
  r += facepose::videoLine(width, height, fps, duration) + "\n";
  r += "Frames analyzed: " + count(s.totalFrames) + "\n";
  r += "\n";
  r += "Detection Stats:\n";
  r += "  Frames with face: " + count(s.framesWithFace) + " (" + pct(s.framesWithFace, s.totalFrames) + ")\n";
  r += "  Frames with pose: " + count(s.framesWithPose) + " (" + pct(s.framesWithPose, s.totalFrames) + ")\n";
  r += "  Frames with both: " + count(s.framesWithBoth) + " (" + pct(s.framesWithBoth, s.totalFrames) + ")\n";
  r += "\n";
  r += "Sync Analysis:\n";
  r += "  Sync Rate (both/face): " + percentOneDecimal(s.syncRate * 100) + "\n";
  r += "  Pose Recall: " + percentOneDecimal(s.poseRecall * 100) + "\n";
  r += "\n";
  r += "Distance (face center \u2194 pose nose):\n";
  r += "  Total pairs: " + std::to_string(allDistances.size()) + "\n";
  r += "  Average: " + facepose::oneDecimal(s.avgDistance) + "px\n";
  r += "  Median:  " + facepose::oneDecimal(s.medianDistance) + "px\n";
  r += "\n";
  r += "  Distance Distribution:\n";
  r += "    < 50px:  " + count(s.under50) + " (" + pct(s.under50, m) + ")\n";
  r += "    < 100px: " + count(s.under100) + " (" + pct(s.under100, m) + ")\n";
  r += "    < 150px: " + count(s.under150) + " (" + pct(s.under150, m) + ")\n";
  r += "    < 200px: " + count(s.under200) + " (" + pct(s.under200, m) + ")\n";
  r += "    < 300px: " + count(s.under300) + " (" + pct(s.under300, m) + ")\n";
  r += "\nResult saved to: " + outputPath + "\n";
  return r;
}

void printSyncReport(int64_t width, int64_t height, float fps, double duration, const Summary& summary,
                     const std::vector<double>& allDistances, const std::string& outputPath) {
  std::string report = syncReport(width, height, fps, duration, summary, allDistances, outputPath);
  std::fwrite(report.data(), 1, report.size(), stdout);
}

}  // namespace run
