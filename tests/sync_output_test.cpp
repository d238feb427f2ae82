/*
 * Checks the two outputs made from a run's statistics: the console report and the JSON result
 * file. A small hand-made run goes through computeSyncSummary, and its summary then feeds either
 * syncReport, compared as text, or writeSyncResult, whose file is parsed back with simdjson and
 * compared with the frames that went in. The result file has a fixed relative path, so the tests
 * that write it run from a fresh current directory.
 */
#include "sync_output.h"

#include <gtest/gtest.h>
#include <simdjson.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "run_fixtures.h"
#include "test_support.h"

namespace run {
namespace {

using namespace fixtures;
using testing_support::readText;
using testing_support::TempDir;

// Two frames (the second with a face between two poses), plus an empty one.
std::vector<FrameResult> smallRun() {
  // Frame 0 gives a distance of 4.5 (104.5 - 100) and frame 2 one of 60 (260 - 200). The face at x
  // = 900 stays unmatched, because the only pose left has no nose. The indices skip 1, so a
  // frame's number differs from its place in the vector.
  return {
      frame(0, {faceAt(100, 100, 0.875f)}, {poseWithNose(104.5, 100)}),
      frame(2, {faceAt(300, 200, 0.1f), faceAt(900, 200, 0.7f)}, {poseWithNose(300, 260), poseWithoutNose()}),
      frame(3, {}, {}),
  };
}

TEST(SyncReport, Golden) {
  auto stats = computeSyncSummary(smallRun());
  // The values exercise rounding: 12.46 prints as 12.5, and the mean (4.5 + 60) / 2 = 32.25 as
  // 32.2, the tie going to the even digit. With two distances the median is the upper one, 60.0,
  // not their mean. The bands are cumulative, so 4.5 is counted again in each wider one.
  EXPECT_EQ(syncReport(1920, 1080, 29.97f, 12.46, stats.summary, stats.allDistances,
                       "experiments/raro_zava_zide_rir/output/result.json"),
            "\n"
            "==================================================\n"
            "  Face-Pose Sync Analysis Report\n"
            "==================================================\n"
            "Video: 1920x1080, 29.97fps, 12.5s\n"
            "Frames analyzed: 3\n"
            "\n"
            "Detection Stats:\n"
            "  Frames with face: 2 (66.7%)\n"
            "  Frames with pose: 2 (66.7%)\n"
            "  Frames with both: 2 (66.7%)\n"
            "\n"
            "Sync Analysis:\n"
            "  Sync Rate (both/face): 100.0%\n"
            "  Pose Recall: 100.0%\n"
            "\n"
            "Distance (face center \xE2\x86\x94 pose nose):\n"
            "  Total pairs: 2\n"
            "  Average: 32.2px\n"
            "  Median:  60.0px\n"
            "\n"
            "  Distance Distribution:\n"
            "    < 50px:  1 (50.0%)\n"
            "    < 100px: 2 (100.0%)\n"
            "    < 150px: 2 (100.0%)\n"
            "    < 200px: 2 (100.0%)\n"
            "    < 300px: 2 (100.0%)\n"
            "\n"
            "Result saved to: experiments/raro_zava_zide_rir/output/result.json\n");
}

TEST(SyncReport, NoFramesAndUnknownDuration) {
  auto stats = computeSyncSummary({});
  // An unknown duration reaches the report as NaN and prints as "nan" with the unit right behind
  // it, hence "nans". With no frames the rates have a zero divisor and must still print as 0.0%.
  std::string r = syncReport(1920, 1080, 30.0f, std::nan(""), stats.summary, stats.allDistances, "p");
  EXPECT_NE(r.find("Video: 1920x1080, 30.0fps, nans\n"), std::string::npos) << r;
  EXPECT_NE(r.find("  Frames with face: 0 (0.0%)\n"), std::string::npos);
  EXPECT_NE(r.find("  Sync Rate (both/face): 0.0%\n  Pose Recall: 0.0%\n"), std::string::npos);
  EXPECT_NE(r.find("  Total pairs: 0\n  Average: 0.0px\n  Median:  0.0px\n"), std::string::npos);
  EXPECT_NE(r.find("    < 50px:  0 (0.0%)\n"), std::string::npos);
  EXPECT_NE(r.find("    < 300px: 0 (0.0%)\n"), std::string::npos);
}

// Runs `body` with the current directory set to a fresh temporary folder.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    // The current directory belongs to the whole process, which is why the old one is saved first.
    std::filesystem::current_path(dir_.path());
  }
  // Runs before dir_ is destroyed, so the process has left the temporary folder by the time that
  // folder is deleted.
  void TearDown() override { std::filesystem::current_path(old_); }
  TempDir dir_;
  std::filesystem::path old_;
};

using SyncResultFile = InTempDir;

TEST_F(SyncResultFile, WrittenWholeAndReadsBack) {
  auto frames = smallRun();
  auto stats = computeSyncSummary(frames);
  // The fps is 29.97f widened to double, which is not the double 29.97. It is compared exactly
  // below, so the file must carry enough digits to read back the same value.
  VideoInfo info{1280, 720, static_cast<double>(29.97f), 12.46};
  auto path = writeSyncResult(info, 3, frames, stats.summary);
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, "experiments/raro_zava_zide_rir/output/result.json");

  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  ASSERT_EQ(parser.load(*path).get(doc), simdjson::SUCCESS);
  EXPECT_EQ(int64_t(doc["totalFrames"]), 3);
  EXPECT_EQ(double(doc["videoInfo"]["fps"]), static_cast<double>(29.97f));
  EXPECT_EQ(double(doc["videoInfo"]["duration"]), 12.46);
  EXPECT_EQ(int64_t(doc["videoInfo"]["width"]), 1280);
  EXPECT_EQ(int64_t(doc["videoInfo"]["height"]), 720);
  simdjson::dom::array jsonFrames = doc["frames"];
  // The loop indexes the input frames by position, so a wrong count has to stop the test here.
  ASSERT_EQ(jsonFrames.size(), 3u);
  size_t i = 0;
  for (simdjson::dom::object f : jsonFrames) {
    const FrameResult& want = frames[i++];
    EXPECT_EQ(int64_t(f["frame"]), want.frame);
    EXPECT_EQ(int64_t(f["faceCount"]), want.faceCount);
    EXPECT_EQ(int64_t(f["poseCount"]), want.poseCount);
    EXPECT_EQ(simdjson::dom::array(f["faces"]).size(), want.faces.size());
    size_t j = 0;
    for (simdjson::dom::object face : simdjson::dom::array(f["faces"])) {
      EXPECT_EQ(int64_t(face["x"]), want.faces[j].x);
      // Compared as float: a short decimal such as 0.1 reads back as a double other than 0.1f
      // widened, yet narrows to the same float.
      EXPECT_EQ(static_cast<float>(double(face["confidence"])), want.faces[j].confidence);
      ++j;
    }
    j = 0;
    for (simdjson::dom::object pose : simdjson::dom::array(f["poses"])) {
      EXPECT_EQ(int64_t(pose["bbox"]["w"]), want.poses[j].bbox.w);
      simdjson::dom::array kps = pose["keypoints"];
      // Element 0 is read next on both sides. Each pose in smallRun has at least one keypoint, so
      // equal sizes make that valid.
      ASSERT_EQ(kps.size(), want.poses[j].keypoints.size());
      simdjson::dom::object k0 = kps.at(0);
      EXPECT_EQ(std::string_view(k0["name"]), facepose::jointName(want.poses[j].keypoints[0].joint));
      EXPECT_EQ(double(k0["x"]), want.poses[j].keypoints[0].x);
      ++j;
    }
  }
  simdjson::dom::object summary = doc["summary"];
  EXPECT_EQ(summary.size(), 14u);  // every field written
  EXPECT_EQ(int64_t(summary["distanceCount"]), 2);
  EXPECT_EQ(double(summary["syncRate"]), double(summary["poseRecall"]));
  EXPECT_EQ(int64_t(summary["under50"]), 1);
  // Keys in ascending byte order, "under50" after "under300".
  std::string text = readText(*path);
  // The first differing byte decides: '3' sorts before '5', although 50 is the smaller number.
  EXPECT_LT(text.find("\"under300\""), text.find("\"under50\""));
}

TEST_F(SyncResultFile, EmptyRunAndUnknownDuration) {
  auto path = writeSyncResult(VideoInfo{1920, 1080, 30.0, std::nullopt}, 0, {}, Summary{});
  ASSERT_TRUE(path) << path.error().message;
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  ASSERT_EQ(parser.load(*path).get(doc), simdjson::SUCCESS);
  EXPECT_EQ(simdjson::dom::array(doc["frames"]).size(), 0u);
  // A duration of std::nullopt leaves the key out altogether, rather than writing null or 0.
  EXPECT_EQ(doc["videoInfo"]["duration"].error(), simdjson::NO_SUCH_FIELD);
  EXPECT_EQ(int64_t(doc["summary"]["under300"]), 0);
}

TEST_F(SyncResultFile, ReplacesAnEarlierResult) {
  ASSERT_TRUE(writeSyncResult(VideoInfo{1, 1, 1, 1}, 0, {}, Summary{}));
  ASSERT_TRUE(writeSyncResult(VideoInfo{2, 2, 1, 1}, 0, {}, Summary{}));
  // The search text includes the space after the colon, so it also depends on the layout of the
  // written JSON.
  EXPECT_NE(readText("experiments/raro_zava_zide_rir/output/result.json").find("\"width\": 2"), std::string::npos);
}

TEST_F(SyncResultFile, FileInPlaceOfTheFolder) {
  std::filesystem::create_directories("experiments/raro_zava_zide_rir");
  // A plain file takes the name of the folder the result needs, so that folder cannot be made. The
  // error must name the path, and the file must keep its text.
  testing_support::writeText("experiments/raro_zava_zide_rir/output", "not a folder");
  auto path = writeSyncResult(VideoInfo{1, 1, 1, 1}, 0, {}, Summary{});
  ASSERT_FALSE(path);
  EXPECT_NE(path.error().message.find("experiments/raro_zava_zide_rir/output"), std::string::npos)
      << path.error().message;
  EXPECT_EQ(readText("experiments/raro_zava_zide_rir/output"), "not a folder");
}

}  // namespace
}  // namespace run
