// idjoin as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "test_support.h"

namespace {

using testing_support::exists;
using testing_support::readText;
using testing_support::runProgram;
using testing_support::TempDir;
using testing_support::writeText;

const std::string kUsage =
    "Usage: idjoin --face-traced <face_traced.json> --pose <pose.json> --output <pose_traced.json>\n";

const char* kFaces = R"({"status": "done", "frame_count": 2, "fps": 25.0, "traces": {},
  "frames": [{"frame_number": 0, "time_seconds": 0.0, "faces": [
    {"face_number": 0, "trace_id": 4, "bbox": {"x": 100, "y": 50, "width": 40, "height": 40}, "confidence": 0.98}]}]})";

const char* kPoses = R"({"frame_count": 2, "fps": 25.0, "frames": [
  {"frame": 0, "timestamp": 0.0, "persons": [{"keypoints": [{"name": "nose", "x": 121.5, "y": 72.0, "confidence": 0.9}]}]},
  {"frame": 1, "timestamp": 0.04, "persons": []}]})";

class IdjoinCli : public ::testing::Test {
 protected:
  void SetUp() override {
    writeText(dir.file("faces.json"), kFaces);
    writeText(dir.file("poses.json"), kPoses);
  }
  testing_support::Result idjoin(std::vector<std::string> args) {
    args.insert(args.begin(), IDJOIN_BIN);
    return runProgram(args, dir.path());
  }
  TempDir dir;
};

TEST_F(IdjoinCli, UsageWhenAPathIsMissing) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--pose", "poses.json", "--output", "out.json"},
      {"--face-traced", "faces.json", "--pose", "poses.json"},
      {"--face-traced", "faces.json", "--pose", "poses.json", "--output"},  // option without value
      {"--face-traced=faces.json", "--pose", "poses.json", "--output", "out.json"},
      {"-h"},
  };
  for (const auto& args : cases) {
    auto r = idjoin(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_FALSE(exists(dir.file("out.json")));
  }
}

TEST_F(IdjoinCli, SuccessPrintsThreeProgressLinesThenTheReport) {
  // Options in another order, a stray word and an unknown switch between them.
  auto r = idjoin({"--output", "out.json", "stray", "--pose", "poses.json", "--verbose", "--face-traced", "faces.json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "[VoviZazori] Loading face_traced.json: faces.json\n"
            "[VoviZazori] Loading pose.json: poses.json\n"
            "[VoviZazori] Matching face traces to poses (threshold: 50.0px)...\n"
            "\n=== Pose Traced Generation Report ===\n"
            "Total frames: 2\nFrames with pose: 1\n\n"
            "Matching (threshold: 50.0px):\n  Matched poses: 1\n  Unmatched poses: 0\n  Match rate: 100.0%\n\n"
            "Distance (face center \xE2\x86\x94 pose nose):\n  Average: 3.5px\n  Median:  3.5px\n\n"
            "Trace mapping:\n  trace_4: 1 poses, frames 0-0\n\n"
            "Output saved to: out.json\n");
  std::string file = readText(dir.file("out.json"));
  EXPECT_NE(file.find("\"trace_id\": 4"), std::string::npos);
  EXPECT_NE(file.find("\"match_distance\": 3.5"), std::string::npos);
}

TEST_F(IdjoinCli, LastOccurrenceOfAnOptionWins) {
  writeText(dir.file("empty_poses.json"), R"({"frame_count": 0, "fps": 1, "frames": []})");
  auto r = idjoin({"--pose", "poses.json", "--face-traced", "faces.json", "--pose", "empty_poses.json", "--output", "out.json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Loading pose.json: empty_poses.json\n"), std::string::npos);
  EXPECT_NE(r.out.find("Total frames: 0\n"), std::string::npos);
}

TEST_F(IdjoinCli, BadInputLeavesAnExistingOutputUntouched) {
  writeText(dir.file("out.json"), "previous");
  writeText(dir.file("bad.json"), R"({"frame_count": 1, "fps": 1, "frames": [{"persons": [{"keypoints": [{"name": "nose", "x": "1", "y": 2, "confidence": 1}]}]}]})");
  struct Case {
    std::vector<std::string> args;
    std::string lastLine;
    size_t progressLines;
  } cases[] = {
      {{"--face-traced", "missing.json", "--pose", "poses.json", "--output", "out.json"},
       "[ERROR] cannot read face_traced.json missing.json: No such file or directory", 1},
      {{"--face-traced", "", "--pose", "poses.json", "--output", "out.json"},
       "[ERROR] cannot read face_traced.json : No such file or directory", 1},
      {{"--face-traced", ".", "--pose", "poses.json", "--output", "out.json"},
       "[ERROR] cannot read face_traced.json .: Is a directory", 1},
      {{"--face-traced", "poses.json", "--pose", "poses.json", "--output", "out.json"},
       "[ERROR] invalid face_traced.json poses.json: frames[0]: missing key \"frame_number\"", 1},
      {{"--face-traced", "faces.json", "--pose", "bad.json", "--output", "out.json"},
       "[ERROR] invalid pose.json bad.json: frames[0].persons[0].keypoints[0].x: expected a number, found a string", 2},
  };
  for (const auto& c : cases) {
    auto r = idjoin(c.args);
    EXPECT_EQ(r.status, 2) << r.out;
    size_t lines = static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
    EXPECT_EQ(lines, c.progressLines + 1) << r.out;
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), c.lastLine + "\n");
    EXPECT_EQ(readText(dir.file("out.json")), "previous");
  }
}

TEST_F(IdjoinCli, UnwritableOutputPrintsNoReport) {
  auto r = idjoin({"--face-traced", "faces.json", "--pose", "poses.json", "--output", "no/such/dir/out.json"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out.find("Report"), std::string::npos);
  EXPECT_NE(r.out.find("[ERROR] cannot write no/such/dir/out.json: No such file or directory\n"), std::string::npos)
      << r.out;
}

}  // namespace
