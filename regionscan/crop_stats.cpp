/*
 * Turns each frame's detections into a record, and the records into two lists of face-to-nose
 * distances, one for whole-frame poses and one for region poses. computeSummary condenses the
 * lists into averages and match counts; the summary goes to disk with the records, while
 * cropReport also needs the lists themselves, whose lengths are the base of its percentages.
 * Averages and rates therefore count face-pose pairs, not frames: 2 faces and 3 poses in a frame
 * give 6 distances.
 */
#include "crop_stats.h"

#include <cstdio>

#include "geometry.h"
#include "json_file.h"
#include "safe_write.h"
#include "text_format.h"

namespace regionscan {
namespace {

using facepose::JsonWriter;

FrameResult::PoseEntry poseEntry(const PoseResult& pose) {
  return {pose.bbox.x, pose.bbox.y, pose.bbox.w, pose.bbox.h, pose.noseX, pose.noseY};
}

// An empty list gives 0, so an average of 0 can also mean that nothing was compared.
double mean(const std::vector<double>& values) {
  if (values.empty()) return 0;
  double sum = 0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// Each comparison adds 1 or 0. The bound is strict: 99.9 counts, 100 does not.
int64_t matches(const std::vector<double>& values) {
  int64_t n = 0;
  for (double v : values) n += v < kMatchDistance;
  return n;
}

// 3 matches among 4 distances give 75; with no distances there is no rate, hence the text N/A
// instead of a division by zero.
std::string matchRate(int64_t matched, const std::vector<double>& distances) {
  if (distances.empty()) return "N/A";
  return facepose::percentOneDecimal(static_cast<double>(matched) / static_cast<double>(distances.size()) * 100);
}

}  // namespace

// Region poses are stored as detected, in the region's coordinates; cropRect must be the
// whole-pixel box they were cut with, since computeSummary adds its origin to them.
FrameResult makeFrameResult(int64_t frameIndex, const std::vector<facepose::FaceResult>& faces,
                            const std::vector<PoseResult>& posesFull, const std::vector<PoseResult>& posesCrop,
                            const std::optional<BBox>& cropRect) {
  FrameResult r;
  r.frame = frameIndex;
  r.faceCount = static_cast<int64_t>(faces.size());
  r.poseFullCount = static_cast<int64_t>(posesFull.size());
  r.poseCropCount = static_cast<int64_t>(posesCrop.size());
  for (const auto& f : faces) r.faces.push_back({f.x, f.y, f.w, f.h});
  for (const auto& p : posesFull) r.posesFull.push_back(poseEntry(p));
  for (const auto& p : posesCrop) r.posesCrop.push_back(poseEntry(p));
  r.cropRect = cropRect;
  return r;
}

CropStatistics computeSummary(const std::vector<FrameResult>& frames) {
  CropStatistics out;
  for (const auto& frame : frames) {
    // With the region at (300, 120), a nose at (50, 40) in it lies at (350, 160) in the frame, 15
    // from a face centre at (345, 170): 5 across plus 10 down.
    const double dx = frame.cropRect ? static_cast<double>(frame.cropRect->x) : 0.0;
    const double dy = frame.cropRect ? static_cast<double>(frame.cropRect->y) : 0.0;
    for (const auto& face : frame.faces) {
      facepose::Point centre = facepose::faceCenter(face.x, face.y, face.w, face.h);
      for (const auto& pose : frame.posesFull)
        out.fullFrameDistances.push_back(facepose::cityBlockDistance(centre, pose.noseX, pose.noseY));
      for (const auto& pose : frame.posesCrop)
        out.croppedDistances.push_back(facepose::cityBlockDistance(centre, pose.noseX + dx, pose.noseY + dy));
    }
  }
  Summary& s = out.summary;
  // Frames without a face or pose count here too, though they add no distances.
  s.totalFrames = static_cast<int64_t>(frames.size());
  s.fullFrameAvgDist = mean(out.fullFrameDistances);
  s.croppedAvgDist = mean(out.croppedDistances);
  s.fullFrameMatches = matches(out.fullFrameDistances);
  s.croppedMatches = matches(out.croppedDistances);
  return out;
}

void writeSummaryJson(JsonWriter& json, const Summary& s) {
  json.beginObject();
  json.key("croppedAvgDist");
  json.number(s.croppedAvgDist);
  json.key("croppedMatches");
  json.integer(s.croppedMatches);
  json.key("fullFrameAvgDist");
  json.number(s.fullFrameAvgDist);
  json.key("fullFrameMatches");
  json.integer(s.fullFrameMatches);
  json.key("totalFrames");
  json.integer(s.totalFrames);
  json.endObject();
  json.finish();
}

facepose::Status writeResultFiles(const std::vector<FrameResult>& frames, const Summary& summary) {
  const std::string dir = kOutputDir;
  if (facepose::Status made = facepose::createDirectories(dir); !made) return made;
  // Both complete before either replaces the one from an earlier run, so
  // that the pair always belongs together.
  auto framesFile =
      facepose::writeJsonBeside(dir + "/regionscan_frames.json", [&](JsonWriter& json) { writeFramesJson(json, frames); });
  if (!framesFile) return framesFile.error();
  auto summaryFile = facepose::writeJsonBeside(dir + "/regionscan_summary.json",
                                               [&](JsonWriter& json) { writeSummaryJson(json, summary); });
  if (!summaryFile) return summaryFile.error();
  return facepose::commitTogether({framesFile->get(), summaryFile->get()});
}

std::string cropReport(const Summary& s, const std::vector<double>& fullFrameDistances,
                       const std::vector<double>& croppedDistances) {
  using facepose::oneDecimal;
  // Parentheses, not braces: braces would make a string of two characters instead of 50 equals
  // signs.
  const std::string rule(50, '=');
  std::string reduction = "N/A";
  // From 80 to 60 is a reduction of 25 %, from 80 to 100 one of -25 %; an average of 0 leaves no
  // base to divide by and keeps N/A.
  if (s.fullFrameAvgDist > 0)
    reduction = facepose::percentOneDecimal((s.fullFrameAvgDist - s.croppedAvgDist) / s.fullFrameAvgDist * 100);
  std::string r;
  r += "\n" + rule + "\n";
  r += "  Face-Pose Cropping Experiment Report\n";
  r += rule + "\n";
  r += "Frames analyzed: " + std::to_string(s.totalFrames) + "\n";
  r += "\n";
  r += "Full Frame Detection:\n";
  r += "  Avg distance: " + oneDecimal(s.fullFrameAvgDist) + "px\n";
  r += "  Matches (<100px): " + std::to_string(s.fullFrameMatches) + " (" +
       matchRate(s.fullFrameMatches, fullFrameDistances) + ")\n";
  r += "\n";
  r += "Cropped Region Detection (3x face bbox):\n";
  r += "  Avg distance: " + oneDecimal(s.croppedAvgDist) + "px\n";
  r += "  Matches (<100px): " + std::to_string(s.croppedMatches) + " (" + matchRate(s.croppedMatches, croppedDistances) +
       ")\n";
  r += "\n";
  r += "Improvement:\n";
  r += "  Distance reduction: " + reduction + "\n";
  r += "\n";
  r += "Results saved to: " + std::string(kOutputDir) + "/regionscan_*.json\n";
  return r;
}

void printCropReport(const Summary& summary, const std::vector<double>& fullFrameDistances,
                     const std::vector<double>& croppedDistances) {
  std::string report = cropReport(summary, fullFrameDistances, croppedDistances);
  // Written as plain bytes: as a printf format, a percent sign in the report would start a
  // conversion.
  std::fwrite(report.data(), 1, report.size(), stdout);
}

}  // namespace regionscan
