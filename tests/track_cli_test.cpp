// track as a user runs it, then idjoin on what it wrote: real videos, real models.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <filesystem>

#include "test_support.h"

namespace {

using testing_support::exists;
using testing_support::runProgram;
using testing_support::TempDir;

std::string video(const std::string& name) { return std::string(FACEPOSE_VIDEO_DIR) + "/" + name; }

TEST(TrackCli, StartupFailures) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, "Usage: track <video_path> [max_frames [output_folder]]\n"},
      {{"missing.mp4"}, "[ERROR] Video file not found: missing.mp4\n"},
      {{video("sine.m4a")}, "[Track] Loading video: " + video("sine.m4a") + "\n[ERROR] No video track found\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), TRACK_BIN);
    auto r = runProgram(args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(exists(dir.file("face_traced.json")));
  }
}

TEST(TrackCli, TheChainTrackThenIdjoinLinksThePoses) {
  TempDir dir;
  auto r = runProgram({TRACK_BIN, video("people_40.mp4"), "300", "out"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[Track] Video: 960x540, 25.0fps, 1.6s\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Frame 0: "), std::string::npos);
  EXPECT_NE(r.out.find("[Track] Frames analyzed: 40\n"), std::string::npos) << r.out;
  ASSERT_TRUE(exists(dir.file("out/face_traced.json")));
  ASSERT_TRUE(exists(dir.file("out/pose.json")));

  // Six people sit still: six traces that last the whole clip.
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  ASSERT_EQ(parser.load(dir.file("out/face_traced.json")).get(doc), simdjson::SUCCESS);
  simdjson::dom::object traces = doc["traces"];
  size_t wholeClip = 0;
  for (auto [id, trace] : traces) wholeClip += simdjson::dom::array(trace["path"]).size() == 40;
  EXPECT_GE(wholeClip, 5u) << traces.size() << " traces";
  EXPECT_LE(traces.size(), 8u);

  auto linked = runProgram({IDJOIN_BIN, "--face-traced", "out/face_traced.json", "--pose", "out/pose.json",
                            "--output", "out/pose_traced.json"},
                           dir.path());
  ASSERT_EQ(linked.status, 0) << linked.out << linked.err;
  ASSERT_EQ(parser.load(dir.file("out/pose_traced.json")).get(doc), simdjson::SUCCESS);
  const int64_t matched = int64_t(doc["stats"]["matched_poses"]);
  const int64_t unmatched = int64_t(doc["stats"]["unmatched_poses"]);
  EXPECT_GE(matched, 0.9 * static_cast<double>(matched + unmatched)) << matched << " of " << matched + unmatched;
}

TEST(TrackCli, UnwritableOutputFolder) {
  TempDir dir;
  testing_support::writeText(dir.file("out"), "a file, not a folder");
  auto r = runProgram({TRACK_BIN, video("pattern_3.mp4"), "3", "out"}, dir.path());
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("[ERROR] cannot create folder out: "), std::string::npos) << r.out;
}

}  // namespace
