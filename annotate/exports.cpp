/*
 * Builds the two CSV tables as text in memory; the caller writes them out. Both functions walk the
 * frames in stored order and append one line at a time, taking the time, face and nose cells from
 * small shared helpers. Cells are joined without quoting, which works because they hold only
 * numbers or nothing.
 */
#include "exports.h"

#include <optional>
#include <vector>

#include "frame_times.h"
#include "text_format.h"

namespace annotate {
namespace {

std::string number(double v) { return facepose::shortestDouble(v); }

std::string timeOf(int64_t frame, double fps, const std::map<int64_t, double>& shownAt) {
  const std::optional<double> seconds = shownSeconds(frame, fps, shownAt);
  return seconds ? number(*seconds) : std::string();
}

std::string faceCells(const facepose::FaceResult& f) {
  return std::to_string(f.x) + "," + std::to_string(f.y) + "," + std::to_string(f.w) + "," + std::to_string(f.h);
}

// A pose without a nose yields a lone comma, that is two empty cells, so the columns after it stay
// in place.
std::string noseCells(const facepose::PoseResult& pose) {
  const facepose::KeypointResult* nose = facepose::noseOf(pose);
  return nose ? number(nose->x) + "," + number(nose->y) : std::string(",");
}

}  // namespace

std::string pairsCsv(const Results& results, double fps, const std::map<int64_t, double>& shownAt) {
  std::string csv = "frame,time_seconds,face_index,pose_index,face_x,face_y,face_w,face_h,nose_x,nose_y,distance\n";
  for (const FrameMarks& f : results.frames) {
    const std::string lead = std::to_string(f.frame) + "," + timeOf(f.frame, fps, shownAt) + ",";
    std::vector<bool> facePaired(f.faces.size()), posePaired(f.poses.size());
    for (const facepose::FacePosePair& p : f.pairs) {
      // The pair's indices are used unchecked, so they must point into this same frame's faces and
      // poses.
      facePaired[p.face] = posePaired[p.pose] = true;
      csv += lead + std::to_string(p.face) + "," + std::to_string(p.pose) + "," + faceCells(f.faces[p.face]) + "," +
             noseCells(f.poses[p.pose]) + "," + number(p.distance) + "\n";
    }
    for (size_t i = 0; i < f.faces.size(); ++i)
      if (!facePaired[i]) csv += lead + std::to_string(i) + ",," + faceCells(f.faces[i]) + ",,,\n";
    // The five commas after the pose index leave the four face cells empty, and the last one
    // leaves the distance empty, which keeps the row at eleven columns.
    for (size_t i = 0; i < f.poses.size(); ++i)
      if (!posePaired[i]) csv += lead + "," + std::to_string(i) + ",,,,," + noseCells(f.poses[i]) + ",\n";
  }
  return csv;
}

std::string framesCsv(const Results& results, double fps, const std::map<int64_t, double>& shownAt) {
  const bool regions = results.kind == ResultsKind::RegionScan;
  std::string csv = regions ? "frame,time_seconds,faces,poses,region_poses,region\n"
                            : "frame,time_seconds,faces,poses,pairs,faces_without_pose,poses_without_face\n";
  for (const FrameMarks& f : results.frames) {
    csv += std::to_string(f.frame) + "," + timeOf(f.frame, fps, shownAt) + "," + std::to_string(f.faces.size()) + "," +
           std::to_string(f.poses.size()) + ",";
    // The subtractions are unsigned and rely on a face or pose being in at most one pair: 3 faces
    // with 2 pairs leave 1.
    if (regions)
      csv += std::to_string(f.regionPoses.size()) + "," + (f.region ? "1" : "0") + "\n";
    else
      csv += std::to_string(f.pairs.size()) + "," + std::to_string(f.faces.size() - f.pairs.size()) + "," +
             std::to_string(f.poses.size() - f.pairs.size()) + "\n";
  }
  return csv;
}

}  // namespace annotate
