// run as a user runs it: real videos, real models.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <sstream>

#include "geometry.h"
#include "control_groups.h"
#include "test_support.h"

namespace {

using testing_support::exists;
using testing_support::runProgram;
using testing_support::TempDir;

const std::string kResult = "experiments/raro_zava_zide_rir/output/result.json";

std::string video(const std::string& name) { return std::string(FACEPOSE_VIDEO_DIR) + "/" + name; }
// Real clips, as scripts/setup fetches them.
std::string realClip(const std::string& name) { return std::string(FACEPOSE_MEDIA_DIR) + "/" + name; }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> progressLines(const std::string& out) {
  std::vector<std::string> progress;
  for (const auto& l : lines(out))
    if (l.rfind("  Frame ", 0) == 0) progress.push_back(l.substr(0, l.find(':')));
  return progress;
}

// The face boxes and the pose noses of each frame of a result file, and the
// console output of the run that wrote it.
struct Found {
  std::vector<std::vector<std::array<double, 4>>> faces;  // per frame: x, y, w, h
  std::vector<std::vector<std::pair<double, double>>> noses;
  std::string out;
};

Found foundIn(const std::string& resultFile) {
  Found found;
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (parser.load(resultFile).get(doc) != simdjson::SUCCESS) {
    ADD_FAILURE() << "cannot read " << resultFile;
    return found;
  }
  for (simdjson::dom::object f : simdjson::dom::array(doc["frames"])) {
    found.faces.emplace_back();
    for (simdjson::dom::object face : simdjson::dom::array(f["faces"]))
      found.faces.back().push_back({double(int64_t(face["x"])), double(int64_t(face["y"])),
                                    double(int64_t(face["w"])), double(int64_t(face["h"]))});
    found.noses.emplace_back();
    for (simdjson::dom::object pose : simdjson::dom::array(f["poses"]))
      for (simdjson::dom::object k : simdjson::dom::array(pose["keypoints"]))
        if (std::string_view(k["name"]) == "nose") found.noses.back().emplace_back(double(k["x"]), double(k["y"]));
  }
  return found;
}

class RunCli : public ::testing::Test {
 protected:
  testing_support::Result run(std::vector<std::string> args) {
    args.insert(args.begin(), RUN_BIN);
    return runProgram(args, dir.path());
  }
  // What run finds in a test video, with its console output.
  Found analysed(const std::string& name) {
    auto r = run({video(name)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    Found found = foundIn(dir.file(kResult));
    found.out = r.out;
    return found;
  }
  // The "frame" values of result.json.
  std::vector<int64_t> recordedFrames() {
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    EXPECT_EQ(parser.load(dir.file(kResult)).get(doc), simdjson::SUCCESS);
    std::vector<int64_t> frames;
    for (simdjson::dom::element f : simdjson::dom::array(doc["frames"])) frames.push_back(int64_t(f["frame"]));
    EXPECT_EQ(int64_t(doc["totalFrames"]), static_cast<int64_t>(frames.size()));
    return frames;
  }
  TempDir dir;
};

TEST_F(RunCli, StartupFailures) {
  std::filesystem::create_directory(dir.file("folder"));
  testing_support::writeText(dir.file("notes.txt"), "not a video\n");
  struct Case {
    std::vector<std::string> args;
    std::string out;  // the whole output, or its last line when it ends in "..."
  } cases[] = {
      {{}, "Usage: run <video_path> [max_frames]\n"},
      {{"missing.mp4"}, "[ERROR] Video file not found: missing.mp4\n"},
      {{""}, "[ERROR] Video file not found: \n"},
      {{video("sine.m4a")}, "[ZoriVeruVavu] Loading video: " + video("sine.m4a") + "\n[ERROR] No video track found\n"},
      {{"folder"}, "[ZoriVeruVavu] Loading video: folder\n[ERROR] Cannot open video folder: "},
      {{"notes.txt", "5"}, "[ZoriVeruVavu] Loading video: notes.txt\n[ERROR] Cannot open video notes.txt: "},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    if (c.out.back() == '\n') {
      EXPECT_EQ(r.out, c.out);
    } else {
      EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    }
    EXPECT_FALSE(exists(dir.file("experiments")));
  }
}

TEST_F(RunCli, DefaultLimitOnA120FrameVideo) {
  auto r = run({video("pattern_120.mp4")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto l = lines(r.out);
  ASSERT_GE(l.size(), 6u);
  EXPECT_EQ(l[0], "[ZoriVeruVavu] Loading video: " + video("pattern_120.mp4"));
  EXPECT_EQ(l[1], "[ZoriVeruVavu] Video: 320x240, 25.0fps, 4.8s");
  EXPECT_EQ(l[2], "[ZoriVeruVavu] Analyzing up to 300 frames...");
  EXPECT_EQ(l[3], "");
  EXPECT_EQ(l[4], "[ZoriVeruVavu] Processing frames...");
  EXPECT_EQ(progressLines(r.out), (std::vector<std::string>{"  Frame 0", "  Frame 50", "  Frame 100"}));
  auto frames = recordedFrames();
  ASSERT_EQ(frames.size(), 120u);
  for (int64_t i = 0; i < 120; ++i) EXPECT_EQ(frames[static_cast<size_t>(i)], i);
  EXPECT_NE(r.out.find("\nFrames analyzed: 120\n"), std::string::npos);
  EXPECT_EQ(l.back(), "Result saved to: " + kResult);
}

TEST_F(RunCli, LimitOf100) {
  auto r = run({video("pattern_120.mp4"), "100"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(progressLines(r.out), (std::vector<std::string>{"  Frame 0", "  Frame 50"}));
  auto frames = recordedFrames();
  ASSERT_EQ(frames.size(), 100u);
  EXPECT_EQ(frames.back(), 99);
}

TEST_F(RunCli, ZeroOrNegativeLimitAnalysesNothing) {
  for (std::string limit : {"0", "-5"}) {
    auto r = run({video("pattern_3.mp4"), limit});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[ZoriVeruVavu] Analyzing up to " + limit + " frames...\n\n"), std::string::npos) << r.out;
    EXPECT_TRUE(progressLines(r.out).empty());
    EXPECT_NE(r.out.find("Frames analyzed: 0\n"), std::string::npos);
    EXPECT_NE(r.out.find("  Frames with face: 0 (0.0%)\n"), std::string::npos);
    EXPECT_TRUE(recordedFrames().empty());
  }
}

TEST_F(RunCli, FrameLimitTexts) {
  struct Case {
    std::string text;
    std::string limit;
  } cases[] = {{"abc", "300"}, {"1e3", "300"}, {"12.5", "300"}, {" 20", "300"}, {"+20", "20"}, {"007", "7"}};
  for (const auto& c : cases) {
    auto r = run({video("pattern_3.mp4"), c.text, "ignored"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[ZoriVeruVavu] Analyzing up to " + c.limit + " frames...\n"), std::string::npos)
        << c.text << "\n" << r.out;
  }
}

TEST_F(RunCli, RealPeopleAreFoundAndMatched) {
  auto r = run({video("people_40.mp4")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  ASSERT_EQ(parser.load(dir.file(kResult)).get(doc), simdjson::SUCCESS);
  simdjson::dom::object summary = doc["summary"];
  EXPECT_EQ(int64_t(summary["totalFrames"]), 40);
  EXPECT_EQ(int64_t(summary["framesWithBoth"]), 40);
  // Six people sit in the photo: most faces find their pose's nose nearby.
  EXPECT_GE(int64_t(summary["under50"]), 40 * 4);
  EXPECT_EQ(double(doc["videoInfo"]["fps"]), 25.0);
  for (simdjson::dom::element f : simdjson::dom::array(doc["frames"]))
    for (simdjson::dom::element pose : simdjson::dom::array(f["poses"])) {
      simdjson::dom::array kps = pose["keypoints"];
      ASSERT_GT(kps.size(), 0u);
      for (simdjson::dom::element k : kps) EXPECT_GT(double(k["confidence"]), 0.3);
    }
}

TEST_F(RunCli, RealClipsOfADogAndOfAWebcamSpeaker) {
  // A dog filling a 1080p phone clip is no face and no person; the author
  // of a screencast, in its webcam picture (a face of about 72 px, glasses
  // and a headset), is one face with its pose in every frame, beside a
  // terminal full of text.
  // The webcam clip's last packet is marked to be discarded: FFmpeg
  // builds may deliver 249 or 250 frames.
  const struct {
    std::string clip;
    int64_t leastFrames;
    int64_t facesAndPoses;  // a frame
  } cases[] = {{"dog_phone.mp4", 41, 0}, {"webcam_hello.mp4", 249, 1}};
  for (const auto& c : cases) {
    auto r = run({realClip(c.clip)});
    ASSERT_EQ(r.status, 0) << c.clip << r.out << r.err;
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    ASSERT_EQ(parser.load(dir.file(kResult)).get(doc), simdjson::SUCCESS) << c.clip;
    simdjson::dom::array frames = doc["frames"];
    const int64_t frameCount = static_cast<int64_t>(frames.size());
    EXPECT_GE(frameCount, c.leastFrames) << c.clip;
    EXPECT_LE(frameCount, c.leastFrames + 1) << c.clip;
    for (simdjson::dom::object f : frames) {
      EXPECT_EQ(int64_t(f["faceCount"]), c.facesAndPoses) << c.clip << " frame " << int64_t(f["frame"]);
      EXPECT_EQ(int64_t(f["poseCount"]), c.facesAndPoses) << c.clip << " frame " << int64_t(f["frame"]);
    }
    EXPECT_EQ(int64_t(doc["summary"]["under50"]), frameCount * c.facesAndPoses) << c.clip;
  }
}

TEST_F(RunCli, BoxesFollowTheFrameSizeWhenItChangesPartWay) {
  // A portrait at 320x240, then the same picture at 640x480 in one stream:
  // each frame's face lies at the same place relative to that frame's size.
  auto r = run({video("resize_person.ts")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[ZoriVeruVavu] Video: 320x240,"), std::string::npos);  // the stream's declared size
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  ASSERT_EQ(parser.load(dir.file(kResult)).get(doc), simdjson::SUCCESS);
  simdjson::dom::array frames = doc["frames"];
  ASSERT_EQ(frames.size(), 20u);
  // The face of the first frame, in 320x240 pixels: about (164, 95), a face
  // of 70-95 px (what its box takes in is the detector's own).
  simdjson::dom::object first = simdjson::dom::array(simdjson::dom::object(frames.at(0))["faces"]).at(0);
  const double firstH = double(int64_t(first["h"]));
  EXPECT_GE(firstH, 70);
  EXPECT_LE(firstH, 95);
  for (simdjson::dom::object f : frames) {
    const double scale = int64_t(f["frame"]) < 10 ? 1.0 : 2.0;
    ASSERT_EQ(simdjson::dom::array(f["faces"]).size(), 1u) << int64_t(f["frame"]);
    simdjson::dom::object face = simdjson::dom::array(f["faces"]).at(0);
    EXPECT_NEAR(double(int64_t(face["x"]) + int64_t(face["w"]) / 2) / scale, 164, 8) << int64_t(f["frame"]);
    EXPECT_NEAR(double(int64_t(face["y"]) + int64_t(face["h"]) / 2) / scale, 95, 8) << int64_t(f["frame"]);
    EXPECT_NEAR(double(int64_t(face["h"])) / scale, firstH, 8) << int64_t(f["frame"]);
  }
}

TEST_F(RunCli, APhoneClipStoredSidewaysGivesTheFacesAndPosesOfTheUprightClip) {
  // The same pixels stored upright, and stored turned a quarter either way
  // with a display matrix that turns them back. The detectors see all three
  // upright; the sideways clips' records are in their own 540x960 pixels,
  // and turned as shown they are the upright clip's.
  const Found upright = analysed("people_upright.mp4");
  ASSERT_EQ(upright.faces.size(), 3u);
  EXPECT_GE(upright.faces[0].size(), 5u);  // six people sit in the photo
  for (const auto& [name, turns] : {std::pair<std::string, int>{"people_sideways.mp4", 1}, {"people_sideways_left.mp4", 3}}) {
    const Found sideways = analysed(name);
    EXPECT_NE(sideways.out.find("[ZoriVeruVavu] Video: 540x960,"), std::string::npos) << sideways.out;
    ASSERT_EQ(sideways.faces.size(), 3u) << name;
    for (size_t i = 0; i < 3; ++i) {
      ASSERT_EQ(sideways.faces[i].size(), upright.faces[i].size()) << name << " frame " << i;
      for (size_t k = 0; k < upright.faces[i].size(); ++k) {
        // Each record is truncated in its own clip's pixels: an edge shown
        // from two truncated numbers may lie up to 2 px off.
        const auto& [x, y, w, h] = sideways.faces[i][k];
        const facepose::Box shown = facepose::turnedFromFrame(facepose::Box{x, y, w, h}, turns, 540, 960);
        const std::array<double, 4> box{shown.x, shown.y, shown.w, shown.h};
        for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(box[c], upright.faces[i][k][c], 2.0) << name << " frame " << i;
      }
      ASSERT_EQ(sideways.noses[i].size(), upright.noses[i].size()) << name << " frame " << i;
      for (size_t k = 0; k < upright.noses[i].size(); ++k) {
        const auto [nx, ny] = sideways.noses[i][k];
        const facepose::Point shown = facepose::turnedFromFrame(facepose::Point{nx, ny}, turns, 540, 960);
        EXPECT_NEAR(shown.x, upright.noses[i][k].first, 1e-6) << name;
        EXPECT_NEAR(shown.y, upright.noses[i][k].second, 1e-6) << name;
      }
    }
    // The frame counts of the report do not depend on how the clip was
    // stored (the distances may, by the truncation of the face boxes).
    auto counts = [](const std::string& out) {
      const size_t from = out.find("Detection Stats:");
      return out.substr(from, out.find("Distance (") - from);
    };
    EXPECT_EQ(counts(sideways.out), counts(upright.out)) << name;
  }
}

TEST_F(RunCli, AnHdrClipGivesTheFacesAndPosesOfItsSdrSource) {
  // A phone filming in HDR stores 10-bit PQ or HLG video in BT.2020's
  // colours. Brought to SDR as it is decoded, the same people are found at
  // the same places as in the SDR clip of the same pixels (a few levels
  // apart in the highlights, so a box may move a few pixels).
  const Found sdr = analysed("people_upright.mp4");
  ASSERT_EQ(sdr.faces.size(), 3u);
  for (const char* name : {"people_pq.mp4", "people_hlg_bt2100.mp4"}) {
    const Found hdr = analysed(name);
    ASSERT_EQ(hdr.faces.size(), 3u) << name;
    for (size_t i = 0; i < 3; ++i) {
      // Every face of the SDR clip; one more may be found (a face painted
      // in a picture on the wall, found in the PQ clip).
      EXPECT_LE(hdr.faces[i].size(), sdr.faces[i].size() + 1) << name << " frame " << i;
      for (const auto& face : sdr.faces[i]) {
        const bool found = std::any_of(hdr.faces[i].begin(), hdr.faces[i].end(), [&](const auto& other) {
          for (size_t c = 0; c < 4; ++c)
            if (std::fabs(other[c] - face[c]) > 4) return false;
          return true;
        });
        EXPECT_TRUE(found) << name << " frame " << i << ": no face near " << face[0] << "," << face[1];
      }
      // The same people's noses, within a few pixels; a pose on the edge of
      // its threshold may come or go with a level's difference.
      auto matched = [](const auto& noses, const auto& others) {
        return std::count_if(noses.begin(), noses.end(), [&](const auto& nose) {
          return std::any_of(others.begin(), others.end(), [&](const auto& other) {
            return std::hypot(other.first - nose.first, other.second - nose.second) <= 3;
          });
        });
      };
      const auto sdrNoses = static_cast<std::ptrdiff_t>(sdr.noses[i].size());
      const auto hdrNoses = static_cast<std::ptrdiff_t>(hdr.noses[i].size());
      EXPECT_GE(matched(sdr.noses[i], hdr.noses[i]), sdrNoses - 1) << name << " frame " << i;
      EXPECT_GE(matched(hdr.noses[i], sdr.noses[i]), hdrNoses - 1) << name << " frame " << i;
    }
  }
}

TEST_F(RunCli, AClipOfNonSquarePixelsGivesTheFacesAndPosesOfTheSquareClip) {
  // The group photo stored at 720x540 with pixels 4:3 wide (as HDV stores
  // 16:9) is searched as it is shown, at 960x540: its faces and noses are
  // the square clip's, with x and widths at 3/4 of theirs. Searched as
  // stored, the boxes came out about square in stored pixels, a third too
  // wide as shown.
  const Found square = analysed("people_upright.mp4");
  const Found stored = analysed("people_anamorphic.mp4");
  ASSERT_EQ(square.faces.size(), 3u);
  ASSERT_EQ(stored.faces.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(stored.faces[i].size(), square.faces[i].size()) << "frame " << i;
    for (const auto& face : square.faces[i]) {
      const bool found = std::any_of(stored.faces[i].begin(), stored.faces[i].end(), [&](const auto& other) {
        return std::fabs(other[0] - face[0] * 0.75) <= 4 && std::fabs(other[1] - face[1]) <= 4 &&
               std::fabs(other[2] - face[2] * 0.75) <= 4 && std::fabs(other[3] - face[3]) <= 4;
      });
      EXPECT_TRUE(found) << "frame " << i << ": no face near " << face[0] * 0.75 << "," << face[1];
    }
    EXPECT_EQ(stored.noses[i].size(), square.noses[i].size()) << "frame " << i;
    for (const auto& nose : square.noses[i])
      EXPECT_TRUE(std::any_of(stored.noses[i].begin(), stored.noses[i].end(), [&](const auto& other) {
        return std::hypot(other.first - nose.first * 0.75, other.second - nose.second) <= 3;
      })) << "frame " << i << ": no nose near " << nose.first * 0.75 << "," << nose.second;
  }
}

TEST_F(RunCli, AVideoNamedWithAColon) {
  // Cameras and exports name clips by the time: the part before the colon
  // is not a protocol.
  std::filesystem::copy_file(video("people_upright.mp4"), dir.file("2024-01-01T12:30:00.mp4"));
  auto r = run({"2024-01-01T12:30:00.mp4"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Frames analyzed: 3"), std::string::npos) << r.out;
}

TEST_F(RunCli, OneWorkerOrSeveralGiveTheSameBytes) {
  // Frames are analysed on one worker a processor; bound to one processor
  // the program runs a single worker. Console and file must not differ.
  if (facepose::availableProcessors() < 2) GTEST_SKIP() << "needs two processors";
  auto several = run({video("people_40.mp4")});
  ASSERT_EQ(several.status, 0) << several.out << several.err;
  const std::string file = testing_support::readText(dir.file(kResult));
  auto one = runProgram({"/usr/bin/taskset", "-c", "0", RUN_BIN, video("people_40.mp4")}, dir.path());
  ASSERT_EQ(one.status, 0) << one.out << one.err;
  EXPECT_EQ(one.out, several.out);
  EXPECT_TRUE(testing_support::readText(dir.file(kResult)) == file) << "result.json differs";
}

TEST_F(RunCli, UnwritableOutputFolderPrintsNoReport) {
  std::filesystem::create_directories(dir.file("experiments/raro_zava_zide_rir"));
  testing_support::writeText(dir.file("experiments/raro_zava_zide_rir/output"), "a file, not a folder");
  auto r = run({video("pattern_3.mp4")});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_EQ(r.out.find("Report"), std::string::npos);
  EXPECT_NE(r.out.find("[ERROR] cannot create folder experiments/raro_zava_zide_rir/output: "), std::string::npos)
      << r.out;
  // Found before the analysis, not after it.
  EXPECT_EQ(r.out.find("  Frame 0:"), std::string::npos) << r.out;
}

}  // namespace
