// track as a user runs it, then idjoin on what it wrote: real videos, real models.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "geometry.h"
#include "test_support.h"

namespace {

using testing_support::exists;
using testing_support::runProgram;
using testing_support::TempDir;

// The programs run with a temporary folder as their current folder, so a relative path in
// FACEPOSE_VIDEO_DIR or FACEPOSE_MEDIA_DIR would be looked up there.
std::string video(const std::string& name) { return std::string(FACEPOSE_VIDEO_DIR) + "/" + name; }
std::string realClip(const std::string& name) { return std::string(FACEPOSE_MEDIA_DIR) + "/" + name; }

TEST(TrackCli, StartupFailures) {
  TempDir dir;
  const std::string usage = "Usage: track <video_path> [max_frames [output_folder]]\n";
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{}, "", "[ERROR] missing argument video_path\n" + usage},
      // A folder where the frame count belongs is not read as 300 frames.
      {{video("pattern_3.mp4"), "myout"}, "", "[ERROR] max_frames must be a whole number, not \"myout\"\n" + usage},
      {{video("pattern_3.mp4"), "3", "out", "more"}, "", "[ERROR] unexpected argument: more\n" + usage},
      {{"--out", "x"}, "", "[ERROR] unknown option: --out\n" + usage},
      {{"missing.mp4"}, "", "[ERROR] Video file not found: missing.mp4\n"},
      {{video("sine.m4a")}, "[Track] Loading video: " + video("sine.m4a") + "\n", "[ERROR] No video track found\n"},
  };
  // Both streams are compared whole, so one extra line on either fails the case. The loading line
  // stands only in the last case: the other failures come before track opens a video.
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // runProgram takes the program path from argv[0], so it goes in front of the case's own
    // arguments.
    args.insert(args.begin(), TRACK_BIN);
    auto r = runProgram(args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(exists(dir.file("face_traced.json")));
  }
  for (const char* help : {"-h", "--help"}) {
    auto r = runProgram({TRACK_BIN, help}, dir.path());
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match only at the start, so this asks that the help begins with
    // the usage line. The names looked for below start with a line break and two spaces, so their
    // mention in the usage line does not count.
    EXPECT_EQ(r.out.rfind(usage, 0), 0u) << r.out;
    for (const char* argument : {"\n  video_path ", "\n  max_frames ", "\n  output_folder "})
      EXPECT_NE(r.out.find(argument), std::string::npos) << argument;
  }
}

TEST(TrackCli, TheChainTrackThenIdjoinLinksThePoses) {
  TempDir dir;
  // The limit of 300 is above the clip's 40 frames, so the end of the video stops the run and the
  // summary must say 40.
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
  // A path of 40 points has one for each frame of the clip; the comparison adds 1 for such a trace
  // and 0 for a shorter one.
  for (auto [id, trace] : traces) wholeClip += simdjson::dom::array(trace["path"]).size() == 40;
  // The bounds leave some room around the six people: one trace may break, and up to two extra
  // ones may appear, before the test fails.
  EXPECT_GE(wholeClip, 5u) << traces.size() << " traces";
  EXPECT_LE(traces.size(), 8u);

  auto linked = runProgram({IDJOIN_BIN, "--face-traced", "out/face_traced.json", "--pose", "out/pose.json",
                            "--output", "out/pose_traced.json"},
                           dir.path());
  ASSERT_EQ(linked.status, 0) << linked.out << linked.err;
  // Loading again with the same parser replaces the first document, so traces must not be read
  // from here on.
  ASSERT_EQ(parser.load(dir.file("out/pose_traced.json")).get(doc), simdjson::SUCCESS);
  const int64_t matched = int64_t(doc["stats"]["matched_poses"]);
  const int64_t unmatched = int64_t(doc["stats"]["unmatched_poses"]);
  // The share is taken over all poses, matched or not: of 240 poses, at least 216 would have to be
  // linked to a face trace.
  EXPECT_GE(matched, 0.9 * static_cast<double>(matched + unmatched)) << matched << " of " << matched + unmatched;
}

TEST(TrackCli, EveryPoseBelongsToAPersonAndAnnotateDrawsThem) {
  TempDir dir;
  auto r = runProgram({TRACK_BIN, video("people_40.mp4"), "300", "out"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[Track] People saved to: out/people.json, out/people.csv\n"), std::string::npos) << r.out;

  simdjson::dom::parser parser;
  simdjson::dom::element poses, people;
  ASSERT_EQ(parser.load(dir.file("out/pose.json")).get(poses), simdjson::SUCCESS);
  size_t poseCount = 0;
  for (simdjson::dom::element f : simdjson::dom::array(poses["frames"])) poseCount += simdjson::dom::array(f["persons"]).size();
  // A parser owns the document it loaded, and its next load replaces it. With a parser of its own,
  // people stays valid to the end of the test, whatever is done with the first one.
  simdjson::dom::parser peopleParser;
  ASSERT_EQ(peopleParser.load(dir.file("out/people.json")).get(people), simdjson::SUCCESS);
  size_t entries = 0, withFace = 0;
  for (simdjson::dom::element f : simdjson::dom::array(people["frames"]))
    for (simdjson::dom::element p : simdjson::dom::array(f["people"])) {
      ++entries;
      EXPECT_GE(int64_t(p["person"]), 1);
      // A missing face_trace field gives an error instead of a value, so only entries that have
      // the field are counted.
      withFace += p["face_trace"].error() == simdjson::SUCCESS;
    }
  EXPECT_EQ(entries, poseCount) << "every pose is a person's";
  // Whole-number arithmetic: six people in 40 frames make 240 entries, of which 240 * 9 / 10 = 216
  // must have a face trace. The rest may be heads whose face was not found.
  EXPECT_GE(withFace, entries * 9 / 10);
  // Six people sit still all through: six persons seen in all 40 frames.
  size_t wholeClip = 0;
  for (simdjson::dom::element s : simdjson::dom::array(people["persons"])) wholeClip += int64_t(s["frames_seen"]) == 40;
  EXPECT_EQ(wholeClip, 6u);

  // people.csv: the header and a row per person per frame.
  const std::string csv = testing_support::readText(dir.file("out/people.csv"));
  // Only the beginning of the header is fixed here, up to the first keypoint's columns; what
  // follows the nose is left open.
  EXPECT_EQ(csv.rfind("frame,time_seconds,person,face_trace,face_x,face_y,face_w,face_h,pose_x,pose_y,pose_w,pose_h,"
                      "nose_x,nose_y,nose_c,",
                      0),
            0u);
  // Each line, the last one too, must end in a line break: 240 entries and the header make 241. A
  // missing final line break would fail this.
  EXPECT_EQ(static_cast<size_t>(std::count(csv.begin(), csv.end(), '\n')), entries + 1);

  // annotate reads the people.json that track has just written, by a path relative to the same
  // temporary folder, so this run must come after the first.
  auto drawn = runProgram({ANNOTATE_BIN, video("people_40.mp4"), "out/people.json", "drawn"}, dir.path());
  ASSERT_EQ(drawn.status, 0) << drawn.out << drawn.err;
  EXPECT_NE(drawn.out.find("(track people, 40 frames)"), std::string::npos) << drawn.out;
  EXPECT_TRUE(exists(dir.file("drawn/annotated.mp4")));
  EXPECT_FALSE(exists(dir.file("drawn/pairs.csv"))) << "run's pairs only";
  const std::string report = testing_support::readText(dir.file("drawn/report.html"));
  EXPECT_NE(report.find("<table id=\"people\">"), std::string::npos);
  size_t strips = 0;
  // Searching on from one character past the last match finds each strip once. The report must
  // have one for each person in people.json, also for those seen only briefly.
  for (size_t at = report.find("<svg class=\"strip\""); at != std::string::npos; at = report.find("<svg class=\"strip\"", at + 1))
    ++strips;
  EXPECT_EQ(strips, static_cast<size_t>(simdjson::dom::array(people["persons"]).size()));
}

TEST(TrackCli, AWebcamSpeakerIsOnePersonWithOneFaceTrace) {
  // A real clip: the author of a screencast in its webcam picture, who
  // moves and turns his head a little for 8 s.
  TempDir dir;
  auto r = runProgram({TRACK_BIN, realClip("webcam_hello.mp4"), "300", "out"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  simdjson::dom::parser parser;
  simdjson::dom::element people;
  ASSERT_EQ(parser.load(dir.file("out/people.json")).get(people), simdjson::SUCCESS);
  // 249 or 250 frames, as the FFmpeg build delivers the last one.
  const size_t frames = simdjson::dom::array(people["frames"]).size();
  ASSERT_GE(frames, 249u);
  ASSERT_LE(frames, 250u);
  // As many faces as frames, in one trace: with 250 frames the line reads "Faces: 250 in 1
  // traces". A second face found in the picture, or a trace that broke off, would change it.
  EXPECT_NE(r.out.find("[Track] Faces: " + std::to_string(frames) + " in 1 traces\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[Track] People: 1 (1 seen for 1 s or more)\n"), std::string::npos) << r.out;
  simdjson::dom::array persons = people["persons"];
  ASSERT_EQ(persons.size(), 1u);
  // Together with the single person above, this shows that the speaker was not lost in any frame.
  EXPECT_EQ(int64_t(simdjson::dom::object(persons.at(0))["frames_seen"]), static_cast<int64_t>(frames));
}

TEST(TrackCli, TimesAreWhenTheFramesAreShown) {
  // A clip of varying frame rate (frames 0, 1, 3, 6, ... 27 of a 25 fps
  // clip) whose stream says 25 fps: each file gives a frame's own time, not
  // its number over the rate.
  TempDir dir;
  auto r = runProgram({TRACK_BIN, video("people_vfr.mkv"), "300", "out"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<double> expected{0, 0.04};
  // n = 3, 6, ... 27 gives nine times, from 0.12 to 1.08 s; with the two before them there are
  // eleven.
  for (int n = 3; n <= 27; n += 3) expected.push_back(n * 0.04);
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  // Each call loads into the shared parser and doc, which ends the document before it. The times
  // are copied out as plain numbers, so the returned list stays valid after the next load.
  auto timesIn = [&](const std::string& file, const char* key) {
    std::vector<double> times;
    EXPECT_EQ(parser.load(dir.file(file)).get(doc), simdjson::SUCCESS) << file;
    for (simdjson::dom::object f : simdjson::dom::array(doc["frames"])) times.push_back(double(f[key]));
    return times;
  };
  for (const auto& [file, key] : {std::pair{"out/face_traced.json", "time_seconds"}, {"out/pose.json", "timestamp"},
                                  {"out/people.json", "time_seconds"}}) {
    const std::vector<double> times = timesIn(file, key);
    // The sizes must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(times.size(), expected.size()) << file;
    for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], expected[i], 1e-9) << file << " frame " << i;
  }
  // people.csv: the rows of the last frame, shown at 1.08 s.
  const std::string csv = testing_support::readText(dir.file("out/people.csv"));
  // The first column counts the frames as they are delivered: the last of eleven is number 10,
  // although it was frame 27 of the 25 fps clip.
  EXPECT_NE(csv.find("\n10,1.08,"), std::string::npos) << csv.substr(0, 400);
  // A person in every frame is on screen from 0 until the last frame's
  // period ends: 1.12 s, not 11 frames / 25 fps.
  ASSERT_EQ(parser.load(dir.file("out/people.json")).get(doc), simdjson::SUCCESS);
  int64_t throughout = 0;
  for (simdjson::dom::object p : simdjson::dom::array(doc["persons"]))
    if (int64_t(p["frames_seen"]) == 11) {
      ++throughout;
      // The last frame is shown at 1.08 s and lasts 0.04 s, which makes 1.12; 11 frames / 25 fps
      // would give 0.44. The console line checked below shows the same span with one decimal, as
      // 1.1 s.
      EXPECT_DOUBLE_EQ(double(p["seconds_seen"]), 1.12) << int64_t(p["person"]);
    }
  EXPECT_GE(throughout, 1);
  EXPECT_NE(r.out.find(" (1.1 s, 11 frames)"), std::string::npos) << r.out;
}

TEST(TrackCli, APhoneClipStoredSidewaysIsSearchedAsItIsShown) {
  // The same pixels stored upright and stored sideways with a display
  // matrix: in each frame the same people with the same ids, faces joined
  // alike, and their noses, turned as the clip is shown, where the upright
  // clip has them.
  TempDir dir;
  // What is compared between the two clips for one person in one frame; the nose is in the
  // coordinates that people.json gives.
  struct Person {
    int64_t id;
    bool face;
    facepose::Point nose;
  };
  auto people = [&](const std::string& name) {
    // The output folder is named after the clip, so the second run does not overwrite the files of
    // the first.
    auto r = runProgram({TRACK_BIN, video(name), "300", name + ".out"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    std::vector<std::vector<Person>> perFrame;
    EXPECT_EQ(parser.load(dir.file(name + ".out/people.json")).get(doc), simdjson::SUCCESS);
    for (simdjson::dom::object f : simdjson::dom::array(doc["frames"])) {
      perFrame.emplace_back();
      for (simdjson::dom::object p : simdjson::dom::array(f["people"])) {
        simdjson::dom::element face;
        // A face that is absent and one that is null both count as no face. The order of the tests
        // matters: face holds a value only once get has succeeded.
        Person person{int64_t(p["person"]), p["face"].get(face) == simdjson::SUCCESS && !face.is_null(), {}};
        for (simdjson::dom::object k : simdjson::dom::array(p["pose"]["keypoints"]))
          if (std::string_view(k["name"]) == "nose") person.nose = {double(k["x"]), double(k["y"])};
        perFrame.back().push_back(person);
      }
    }
    // The result holds copies only, so it outlives the parser and the document, which end with
    // this call.
    return perFrame;
  };
  const auto upright = people("people_upright.mp4");
  const auto sideways = people("people_sideways.mp4");
  ASSERT_EQ(upright.size(), 3u);
  ASSERT_EQ(sideways.size(), 3u);
  EXPECT_GE(upright[0].size(), 5u);
  for (size_t i = 0; i < 3; ++i) {
    // People are compared by their place in the list, so both clips must give the same number of
    // them in the same order.
    ASSERT_EQ(sideways[i].size(), upright[i].size()) << "frame " << i;
    for (size_t k = 0; k < upright[i].size(); ++k) {
      EXPECT_EQ(sideways[i][k].id, upright[i][k].id);
      EXPECT_EQ(sideways[i][k].face, upright[i][k].face);
      // The nose of the sideways clip is in the coordinates of the stored picture, so it has to be
      // turned to the shown one before it can be compared with the upright clip's.
      const facepose::Point shown = facepose::turnedFromFrame(sideways[i][k].nose, 1, 540, 960);
      EXPECT_NEAR(shown.x, upright[i][k].nose.x, 1e-6);
      EXPECT_NEAR(shown.y, upright[i][k].nose.y, 1e-6);
    }
  }
}

TEST(TrackCli, UnwritableOutputFolderIsFoundBeforeTheAnalysis) {
  TempDir dir;
  // A plain file that has the folder's name stops its creation for every user, root included,
  // which taking away write permission would not do.
  testing_support::writeText(dir.file("out"), "a file, not a folder");
  auto r = runProgram({TRACK_BIN, video("pattern_3.mp4"), "3", "out"}, dir.path());
  // Status 2 sets an output that cannot be written apart from wrong arguments and unusable input,
  // which end with 1.
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_EQ(r.err, "[ERROR] cannot create folder out: Not a directory\n");
  // Not even the "Loading video" line may appear, so the folder has to be made before the video is
  // opened.
  EXPECT_EQ(r.out, "") << "nothing analysed";
  r = runProgram({TRACK_BIN, video("pattern_3.mp4"), "3", "/proc/x"}, dir.path());
  EXPECT_EQ(r.status, 2);
  // /proc takes no new folders, even from root. Only the start of the message is compared, and the
  // system's reason after it is left open.
  EXPECT_EQ(r.err.rfind("[ERROR] cannot create folder /proc/x: ", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
