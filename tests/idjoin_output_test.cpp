/*
 * Checks the two texts made from a linking result: the report for the terminal and the JSON file.
 * Most inputs go through idJoin first, so a change in its matching or statistics shows up here as
 * well. The golden texts are compared byte for byte, which fixes key order, indentation, number
 * format and the final newline. Both golden tests use the same small run, so its frames and
 * distances have to be changed together with both texts.
 */
#include "pose_traced_output.h"

#include <gtest/gtest.h>

#include <limits>

#include "idjoin_fixtures.h"
#include "linking.h"

namespace idjoin {
namespace {

using namespace fixtures;

// Runs the file writer into a string in place of a file, so the golden test sees the bytes that
// would be stored.
std::string toJson(const VoviZazoriOutput& out) {
  std::string text;
  facepose::StringSink sink(text);
  facepose::JsonWriter json(sink);
  writePoseTraced(json, out);
  return text;
}

// Traces 10 and 2, three linked poses and one without a face.
VoviZazoriOutput smallRun() {
  // The face centres in frame 5 are (10, 10) and (110, 10), and in frame 140 again (10, 10). The
  // poses below therefore link at 2.25, 0 and 0 px, with average 0.75 and median 0.
  auto faces = faceTraced({{5, {face(10, 0, 0), face(2, 100, 0)}}, {140, {face(10, 0, 0)}}});
  auto pose = poseWithNose(12.25, 10);
  // Gives one linked pose a box while the other two have none, so the file shows "bbox" both
  // written and left out.
  pose.bbox = BBox{0, 0, 40, 80};
  return idJoin(faces, poseJson({poseFrame(5, {pose, poseWithNose(110, 10)}), poseFrame(9, {}),
                                 poseFrame(140, {poseWithNose(10, 10), poseWithoutNose()})}));
}

TEST(PoseTracedOutput, GoldenReport) {
  // The average 0.75 prints as 0.8, and 3 links among 4 poses make 75.0%. Traces are listed by
  // number, 2 before 10, unlike in the file, where they are sorted as text.
  EXPECT_EQ(poseTracedReport(smallRun(), 50.0, "out/pose_traced.json"),
            "\n"
            "=== Pose Traced Generation Report ===\n"
            "Total frames: 3\n"
            "Frames with pose: 2\n"
            "\n"
            "Matching (threshold: 50.0px):\n"
            "  Matched poses: 3\n"
            "  Unmatched poses: 1\n"
            "  Match rate: 75.0%\n"
            "\n"
            "Distance (face center \xE2\x86\x94 pose nose):\n"
            "  Average: 0.8px\n"
            "  Median:  0.0px\n"
            "\n"
            "Trace mapping:\n"
            "  trace_2: 1 poses, frames 5-5\n"
            "  trace_10: 2 poses, frames 5-140\n"
            "\n"
            "Output saved to: out/pose_traced.json\n");
}

TEST(PoseTracedOutput, ReportWithoutPoses) {
  auto out = idJoin(faceTraced({}), poseJson({poseFrame(1, {})}));
  std::string report = poseTracedReport(out, 50.0, "p.json");
  // With 0 matched and 0 unmatched poses the rate would be 0 / 0, so the report has N/A in its
  // place.
  EXPECT_NE(report.find("  Match rate: N/A\n"), std::string::npos);
  EXPECT_NE(report.find("  Average: 0.0px\n  Median:  0.0px\n"), std::string::npos);
  // An empty mapping keeps its heading, followed directly by the blank line that ends the section.
  EXPECT_NE(report.find("Trace mapping:\n\nOutput saved to: p.json\n"), std::string::npos);
}

TEST(PoseTracedOutput, MatchRateRounds) {
  // Filled in by hand without linking, as the rate depends only on these two counts: 2 / 3 =
  // 66.67, shown as 66.7.
  VoviZazoriOutput out;
  out.stats.matched_poses = 2;
  out.stats.unmatched_poses = 1;
  EXPECT_NE(poseTracedReport(out, 50.0, "p").find("  Match rate: 66.7%\n"), std::string::npos);
}

TEST(PoseTracedOutput, GoldenFile) {
  // Keys are in text order at each level, so "10" comes before "2" in the mapping. The pose
  // without a nose has no "trace_id", and its infinite distance is written as the largest finite
  // double, since JSON has no infinity. Doubles with a whole value keep ".0" while box fields are
  // plain integers, and a float confidence such as 0.8f appears as 0.8, not with the extra digits
  // of its double value.
  EXPECT_EQ(toJson(smallRun()), R"({
  "fps": 29.97,
  "frame_count": 100,
  "frames": [
    {
      "frame_number": 5,
      "persons": [
        {
          "bbox": {
            "height": 80,
            "width": 40,
            "x": 0,
            "y": 0
          },
          "keypoints": [
            {
              "confidence": 0.8,
              "name": "nose",
              "x": 12.25,
              "y": 10.0
            },
            {
              "confidence": 0.7,
              "name": "leftEye",
              "x": 17.25,
              "y": 5.0
            }
          ],
          "match_distance": 2.25,
          "person_index": 0,
          "trace_id": 10
        },
        {
          "keypoints": [
            {
              "confidence": 0.8,
              "name": "nose",
              "x": 110.0,
              "y": 10.0
            },
            {
              "confidence": 0.7,
              "name": "leftEye",
              "x": 115.0,
              "y": 5.0
            }
          ],
          "match_distance": 0.0,
          "person_index": 1,
          "trace_id": 2
        }
      ],
      "time_seconds": 0.5
    },
    {
      "frame_number": 9,
      "persons": [],
      "time_seconds": 0.9
    },
    {
      "frame_number": 140,
      "persons": [
        {
          "keypoints": [
            {
              "confidence": 0.8,
              "name": "nose",
              "x": 10.0,
              "y": 10.0
            },
            {
              "confidence": 0.7,
              "name": "leftEye",
              "x": 15.0,
              "y": 5.0
            }
          ],
          "match_distance": 0.0,
          "person_index": 0,
          "trace_id": 10
        },
        {
          "bbox": {
            "height": 4,
            "width": 3,
            "x": 1,
            "y": 2
          },
          "keypoints": [
            {
              "confidence": 0.7,
              "name": "leftEye",
              "x": 10.0,
              "y": 10.0
            }
          ],
          "match_distance": 1.7976931348623157e+308,
          "person_index": 1
        }
      ],
      "time_seconds": 14.0
    }
  ],
  "stats": {
    "avg_distance": 0.75,
    "frames_with_pose": 2,
    "matched_poses": 3,
    "median_distance": 0.0,
    "total_frames": 3,
    "unmatched_poses": 1
  },
  "status": "ok",
  "trace_mapping": {
    "10": {
      "frames": [
        5,
        140
      ],
      "pose_count": 2,
      "trace_id": 10
    },
    "2": {
      "frames": [
        5
      ],
      "pose_count": 1,
      "trace_id": 2
    }
  }
}
)");
}

}  // namespace
}  // namespace idjoin
