// regionscan as a user runs it: real videos, real models.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <array>
#include <cmath>
#include <filesystem>

#include "geometry.h"
#include "control_groups.h"
#include "test_support.h"

namespace {

using testing_support::exists;
using testing_support::runProgram;
using testing_support::TempDir;

// Both paths are relative to the working directory the program is started in, so a test reaches
// the files through dir.file(), which places them under its own temporary folder.
const std::string kFrames = "experiments/raro_zava_zide_rir/output/regionscan_frames.json";
const std::string kSummary = "experiments/raro_zava_zide_rir/output/regionscan_summary.json";

// GoogleTest builds a new fixture for each test, so tests do not see one another's output. Two
// runs inside one test do share the folder, and the second overwrites the JSON files of the first.
class RegionscanCli : public ::testing::Test {
 protected:
  // The arguments are taken by value so that the program's path can be put in front of them. An
  // empty list therefore still gives a valid command line.
  testing_support::Result regionscan(std::vector<std::string> args) {
    args.insert(args.begin(), REGIONSCAN_BIN);
    return runProgram(args, dir.path());
  }
  TempDir dir;
};

TEST_F(RegionscanCli, VideoThatCannotBeOpenedEndsSilently) {
  testing_support::writeText(dir.file("notes.txt"), "not a video");
  for (std::string path : {std::string("missing.mp4"), dir.file("notes.txt"), std::string(FACEPOSE_VIDEO_DIR) + "/sine.m4a"}) {
    auto r = regionscan({path});
    EXPECT_EQ(r.status, 1);
    // The whole standard output is compared, so one extra line, such as an error message, fails
    // the test.
    EXPECT_EQ(r.out, "[RegionScan] Starting...\n[RegionScan] Loading video: " + path + "\n");
    // The output folders may only be made once the video has opened; a failed open must leave
    // nothing behind.
    EXPECT_FALSE(exists(dir.file("experiments")));
  }
}

TEST_F(RegionscanCli, ZeroFramesStillWritesBothFiles) {
  // The count -5 is echoed as given but yields no frames. The blank lines running straight into
  // the ==== rule show that no per-frame line was printed in between.
  auto r = regionscan({std::string(FACEPOSE_VIDEO_DIR) + "/pattern_3.mp4", "-5"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[RegionScan] Video: 160x120\n[RegionScan] Analyzing -5 frames...\n\n"
                       "[RegionScan] Processing frames...\n\n\n===="),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Frames analyzed: 0\n"), std::string::npos);
  EXPECT_EQ(testing_support::readText(dir.file(kFrames)), "[]\n");
  EXPECT_TRUE(exists(dir.file(kSummary)));
}

// An output folder that cannot be made is found before the analysis, with
// the reason (before, the frames were analysed and the write then failed
// with "No such file or directory").
TEST_F(RegionscanCli, UnwritableOutputFolderIsFoundBeforeTheAnalysis) {
  // The parent folders are real, but a plain file takes the name of the last one. Creating that
  // folder then fails with "Not a directory", which gives status 2, unlike the 1 for a video that
  // cannot be opened.
  std::filesystem::create_directories(dir.file("experiments/raro_zava_zide_rir"));
  testing_support::writeText(dir.file("experiments/raro_zava_zide_rir/output"), "a file, not a folder");
  auto r = regionscan({std::string(FACEPOSE_VIDEO_DIR) + "/people_40.mp4", "3"});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("[ERROR] cannot create folder experiments/raro_zava_zide_rir/output: Not a directory\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("  Frame 0:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Report"), std::string::npos) << r.out;
}

// Every region pose's nose, moved back into the frame, lies near the first
// face: the region was cut around it. And the summary file's counts are what
// the frames file holds: every face against every pose of its frame, region
// noses moved by their region's origin, matches below 100 px.
TEST_F(RegionscanCli, RegionPosesLandNearTheFace) {
  auto r = regionscan({std::string(FACEPOSE_VIDEO_DIR) + "/people_40.mp4", "10"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("  Frame 0: faces="), std::string::npos);
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  ASSERT_EQ(parser.load(dir.file(kFrames)).get(doc), simdjson::SUCCESS);
  int64_t regionPoses = 0, fullMatches = 0, croppedMatches = 0;
  // The conversions to object, array and number throw when a field is missing or has another type,
  // so a change in the JSON layout fails the test here.
  for (simdjson::dom::object f : simdjson::dom::array(doc)) {
    EXPECT_EQ(int64_t(f["faceCount"]), static_cast<int64_t>(simdjson::dom::array(f["faces"]).size()));
    EXPECT_EQ(int64_t(f["poseCropCount"]), static_cast<int64_t>(simdjson::dom::array(f["posesCrop"]).size()));
    EXPECT_EQ(int64_t(f["poseFullCount"]), static_cast<int64_t>(simdjson::dom::array(f["posesFull"]).size()));
    // A frame without faces cannot add a match, since each match pairs a pose with a face, so
    // skipping it leaves both totals right.
    if (simdjson::dom::array(f["faces"]).size() == 0) continue;
    simdjson::dom::object region = f["cropRect"];
    // Region poses are stored relative to the region's corner. With a region at x = 100, a nose at
    // 30 lies at 130 in the frame.
    const double rx = double(int64_t(region["x"])), ry = double(int64_t(region["y"]));
    bool firstFace = true;
    for (simdjson::dom::object face : simdjson::dom::array(f["faces"])) {
      // Half the size is an integer division: x = 10 and w = 25 give a centre of 22, not 22.5.
      const double cx = double(int64_t(face["x"]) + int64_t(face["w"]) / 2);
      const double cy = double(int64_t(face["y"]) + int64_t(face["h"]) / 2);
      // The distance is the sum of the horizontal and vertical offsets, not the straight line.
      // Offsets of 60 and 39 make 99 and add one; 60 and 40 make 100 and add nothing.
      for (simdjson::dom::object pose : simdjson::dom::array(f["posesFull"]))
        fullMatches += std::abs(double(pose["noseX"]) - cx) + std::abs(double(pose["noseY"]) - cy) < 100;
      for (simdjson::dom::object pose : simdjson::dom::array(f["posesCrop"])) {
        const double d = std::abs(double(pose["noseX"]) + rx - cx) + std::abs(double(pose["noseY"]) + ry - cy);
        croppedMatches += d < 100;
        if (firstFace) {
          // The limit grows with the face: one of 80 by 100 allows a distance below 90. Only the
          // first face in the stored order is held to it.
          EXPECT_LT(d, 0.5 * double(int64_t(face["w"]) + int64_t(face["h"])));
          ++regionPoses;
        }
      }
      firstFace = false;
    }
  }
  // Without a minimum, the distance check above would pass even if no region pose had been found.
  EXPECT_GE(regionPoses, 5);
  // Loading again reuses the parser's memory and invalidates the elements of the frames file, so
  // the totals had to be gathered before this.
  ASSERT_EQ(parser.load(dir.file(kSummary)).get(doc), simdjson::SUCCESS);
  EXPECT_EQ(int64_t(doc["totalFrames"]), 10);
  EXPECT_EQ(int64_t(doc["croppedMatches"]), croppedMatches);
  EXPECT_EQ(int64_t(doc["fullFrameMatches"]), fullMatches);
  EXPECT_GE(croppedMatches, regionPoses);
}

TEST_F(RegionscanCli, APhoneClipStoredSidewaysIsSearchedAsItIsShown) {
  // The same pixels stored upright and stored sideways with a display
  // matrix: as many faces, whole-frame poses and region poses in each frame,
  // and the faces and whole-frame noses, turned as the clip is shown, where
  // the upright clip has them.
  struct Frame {
    std::array<int64_t, 3> counts;        // faces, whole-frame poses, region poses
    std::vector<facepose::Box> faces;     // as shown
    std::vector<facepose::Point> noses;   // whole-frame poses' noses, as shown
  };
  // Runs one clip and copies its results into plain values, so they outlive the parser and the
  // next run's overwrite. It uses EXPECT because ASSERT cannot be used in a function that returns
  // a value.
  auto frames = [&](const std::string& name, int turns) {
    auto r = regionscan({std::string(FACEPOSE_VIDEO_DIR) + "/" + name});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    EXPECT_EQ(parser.load(dir.file(kFrames)).get(doc), simdjson::SUCCESS);
    std::vector<Frame> out;
    for (simdjson::dom::object f : simdjson::dom::array(doc)) {
      Frame frame{{int64_t(f["faceCount"]), int64_t(f["poseFullCount"]), int64_t(f["poseCropCount"])}, {}, {}};
      for (simdjson::dom::object face : simdjson::dom::array(f["faces"]))
        frame.faces.push_back(facepose::turnedFromFrame(
            facepose::Box{double(int64_t(face["x"])), double(int64_t(face["y"])), double(int64_t(face["w"])),
                          double(int64_t(face["h"]))},
            turns, 540, 960));
      for (simdjson::dom::object pose : simdjson::dom::array(f["posesFull"]))
        frame.noses.push_back(
            facepose::turnedFromFrame(facepose::Point{double(pose["noseX"]), double(pose["noseY"])}, turns, 540, 960));
      out.push_back(std::move(frame));
    }
    return out;
  };
  const auto upright = frames("people_upright.mp4", 0);
  const auto sideways = frames("people_sideways.mp4", 1);
  // The sizes are asserted because the code below indexes three frames in both lists.
  ASSERT_EQ(upright.size(), 3u);
  ASSERT_EQ(sideways.size(), 3u);
  // Two clips with nothing detected would also agree, so the upright one must show real detections
  // first.
  EXPECT_GE(upright[0].counts[0], 5);
  EXPECT_GE(upright[0].counts[2], 1);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sideways[i].counts, upright[i].counts) << "frame " << i;
    ASSERT_EQ(sideways[i].faces.size(), upright[i].faces.size());
    // Faces are paired by position, so both clips must also list them in the same order.
    for (size_t k = 0; k < upright[i].faces.size(); ++k) {
      // Truncated in each clip's own pixels: up to 2 px apart.
      EXPECT_NEAR(sideways[i].faces[k].x, upright[i].faces[k].x, 2.0);
      EXPECT_NEAR(sideways[i].faces[k].y, upright[i].faces[k].y, 2.0);
    }
    ASSERT_EQ(sideways[i].noses.size(), upright[i].noses.size());
    for (size_t k = 0; k < upright[i].noses.size(); ++k) {
      // Noses are read as doubles and not cut to whole pixels, so only rounding error from the
      // turn is allowed.
      EXPECT_NEAR(sideways[i].noses[k].x, upright[i].noses[k].x, 1e-6);
      EXPECT_NEAR(sideways[i].noses[k].y, upright[i].noses[k].y, 1e-6);
    }
  }
}

TEST_F(RegionscanCli, OneWorkerOrSeveralGiveTheSameBytes) {
  if (facepose::availableProcessors() < 2) GTEST_SKIP() << "needs two processors";
  const std::string video = std::string(FACEPOSE_VIDEO_DIR) + "/people_40.mp4";
  auto several = regionscan({video});
  ASSERT_EQ(several.status, 0) << several.out << several.err;
  // Both files are read now because the next run writes to the same paths.
  const std::string frames = testing_support::readText(dir.file(kFrames));
  const std::string summary = testing_support::readText(dir.file(kSummary));
  // taskset pins the program to processor 0, which leaves it a single processor to run on.
  auto one = runProgram({"/usr/bin/taskset", "-c", "0", REGIONSCAN_BIN, video}, dir.path());
  ASSERT_EQ(one.status, 0) << one.out << one.err;
  EXPECT_EQ(one.out, several.out);
  // Comparing inside EXPECT_TRUE keeps a failure to one short message instead of printing both
  // files.
  EXPECT_TRUE(testing_support::readText(dir.file(kFrames)) == frames) << "regionscan_frames.json differs";
  EXPECT_TRUE(testing_support::readText(dir.file(kSummary)) == summary) << "regionscan_summary.json differs";
}

TEST_F(RegionscanCli, NoArgumentRunsTheDemoVideo) {
  auto r = regionscan({});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // rfind with position 0 can only match at the very start, so this checks how the output begins.
  EXPECT_EQ(r.out.rfind("[RegionScan] Starting...\n[RegionScan] Loading video: " + std::string(FACEPOSE_DEMO_VIDEO) +
                            "\n[RegionScan] Video: 1280x720\n[RegionScan] Analyzing 300 frames...\n",
                        0),
            0u)
      << r.out;
  // The 300 announced above is an upper limit; 250 frames are actually analysed.
  EXPECT_NE(r.out.find("Frames analyzed: 250\n"), std::string::npos);
  EXPECT_NE(r.out.find("  Frame 200: faces="), std::string::npos);
}

}  // namespace
