// The tables annotate writes beside its report, from the same matching as
// run's (matching.h):
//
// pairs.csv   frame,time_seconds,face_index,pose_index,face_x,face_y,face_w,face_h,nose_x,nose_y,distance
//             one row a face-pose pair, in run's matching order, then a row
//             for each face without a pose (the pose's cells empty) and for
//             each pose without a face (the face's cells empty; its nose when
//             it has one); indices count from 0 in the frame's lists of the
//             results file. run's results only.
// frames.csv  run:        frame,time_seconds,faces,poses,pairs,faces_without_pose,poses_without_face
//             regionscan: frame,time_seconds,faces,poses,region_poses,region
//
// time_seconds is when the frame is shown, from the video's timestamps
// (`shownAt`, by frame), else the frame index over the frame rate (empty
// when the rate is unknown too); numbers are in their shortest exact form.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "results_file.h"

namespace annotate {

std::string pairsCsv(const Results& results, double fps, const std::map<int64_t, double>& shownAt = {});
std::string framesCsv(const Results& results, double fps, const std::map<int64_t, double>& shownAt = {});

}  // namespace annotate
