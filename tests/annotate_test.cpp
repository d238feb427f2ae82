// annotate's pure parts: reading results files, fitting them to a video,
// choosing the gallery and writing the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "exports.h"
#include "figures.h"
#include "gallery.h"
#include "overlay.h"
#include "report_html.h"
#include "video_encoder.h"
#include "results_file.h"

namespace annotate {
namespace {

// Feeds JSON straight from memory to the reader, so the reading tests need no file on disk. The
// result is an Expected and must be checked before it is used.
facepose::Expected<Results> parseResults(const std::string& json) { return readResults(facepose::InputText(json)); }

// The numbers here are shared by several tests. In frame 0 the first pose has only an eye, so the
// face can pair with nothing but the second pose. The second entry is frame 3, not 1, so that a
// mix-up of list position and frame number shows.
const char* kSync = R"({"frames": [
  {"frame": 0, "faceCount": 1, "faces": [{"confidence": 0.9, "x": 100, "y": 50, "w": 40, "h": 40}],
   "poseCount": 2, "poses": [
     {"bbox": {"x": 0, "y": 0, "w": 10, "h": 10}, "keypoints": [{"confidence": 0.5, "name": "leftEye", "x": 1, "y": 1}]},
     {"bbox": {"x": 90, "y": 40, "w": 80, "h": 200}, "keypoints": [{"confidence": 0.8, "name": "nose", "x": 121.5, "y": 72}]}]},
  {"frame": 3, "faceCount": 0, "faces": [], "poseCount": 0, "poses": []}],
  "summary": {"avgDistance": 3.5, "distanceCount": 1, "framesWithBoth": 1, "framesWithFace": 1, "framesWithPose": 1,
              "medianDistance": 3.5, "poseRecall": 0.5, "syncRate": 0.5, "totalFrames": 2, "under100": 1,
              "under150": 1, "under200": 1, "under300": 1, "under50": 1},
  "totalFrames": 2, "videoInfo": {"duration": 1.6, "fps": 25.0, "height": 540, "width": 960}})";

// Poses under posesCrop are measured from the corner of cropRect, those under posesFull from the
// corner of the frame. The second entry has no cropRect, which stands for a frame without a
// region.
const char* kRegions = R"([
  {"cropRect": {"h": 200, "w": 200, "x": 400, "y": 100}, "faceCount": 1, "faces": [{"h": 60, "w": 60, "x": 470, "y": 170}],
   "frame": 2, "poseCropCount": 1, "poseFullCount": 1,
   "posesCrop": [{"h": 100, "noseX": 95.5, "noseY": 80.0, "w": 90, "x": 50, "y": 60}],
   "posesFull": [{"h": 300, "noseX": 500.0, "noseY": 200.0, "w": 120, "x": 440, "y": 150}]},
  {"faceCount": 0, "faces": [], "frame": 5, "poseCropCount": 0, "poseFullCount": 0, "posesCrop": [], "posesFull": []}])";

TEST(ResultsFile, RunResultWithItsPairs) {
  auto r = parseResults(kSync);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->kind, ResultsKind::SyncResult);
  ASSERT_TRUE(r->videoInfo);
  EXPECT_EQ(r->videoInfo->width, 960);
  EXPECT_EQ(r->videoInfo->height, 540);
  ASSERT_EQ(r->frames.size(), 2u);
  EXPECT_EQ(r->frames[1].frame, 3);
  // The face (centre 120,70) takes the pose with a nose, 3.5 px away.
  ASSERT_EQ(r->frames[0].pairs.size(), 1u);
  EXPECT_EQ(r->frames[0].pairs[0].pose, 1u);
  EXPECT_DOUBLE_EQ(r->frames[0].pairs[0].distance, 3.5);
  ASSERT_TRUE(r->summary);
  // The reader keeps the rate as the file gives it. The report test expects 100.0 % from this same
  // input, so the figure shown there is not simply this field printed.
  EXPECT_EQ(r->summary->syncRate, 0.5);
}

TEST(ResultsFile, RegionPosesMoveIntoTheFrame) {
  auto r = parseResults(kRegions);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->kind, ResultsKind::RegionScan);
  EXPECT_FALSE(r->videoInfo);
  EXPECT_FALSE(r->summary);
  const FrameMarks& f = r->frames[0];
  ASSERT_TRUE(f.region);
  ASSERT_EQ(f.regionPoses.size(), 1u);
  // The region's corner is added to the crop's own coordinates: 400 + 50 = 450 across and 100 + 60
  // = 160 down.
  EXPECT_EQ(f.regionPoses[0].bbox.x, 450);
  EXPECT_EQ(f.regionPoses[0].bbox.y, 160);
  // Noses move by the same offset as their boxes, with the fraction kept: 400 + 95.5 = 495.5.
  EXPECT_DOUBLE_EQ(f.regionPoses[0].keypoints[0].x, 495.5);
  EXPECT_DOUBLE_EQ(f.regionPoses[0].keypoints[0].y, 180.0);
  EXPECT_DOUBLE_EQ(f.poses[0].keypoints[0].x, 500.0);  // whole-frame poses stay
  EXPECT_FALSE(r->frames[1].region);
}

// Person 1 is in both analysed frames but has a face only in frame 0; person 2 has a pose and no
// face. Frame 1 is absent, so the list skips a number, and the file carries a frame rate but no
// picture size.
const char* kPeople = R"({"fps": 25.0, "frame_count": 4, "persons": [
    {"first_frame": 0, "frames_seen": 2, "last_frame": 2, "person": 1, "seconds_seen": 0.08},
    {"first_frame": 0, "frames_seen": 1, "last_frame": 0, "person": 2, "seconds_seen": 0.04}],
  "frames": [
  {"frame": 0, "time_seconds": 0.0, "people": [
    {"face": {"confidence": 0.9, "h": 40, "w": 40, "x": 100, "y": 50}, "face_trace": 7, "person": 1,
     "pose": {"bbox": {"h": 200, "w": 80, "x": 90, "y": 40}, "keypoints": [{"confidence": 0.8, "name": "nose", "x": 121.5, "y": 72}]}},
    {"person": 2, "pose": {"bbox": {"h": 10, "w": 10, "x": 0, "y": 0}, "keypoints": [{"confidence": 0.5, "name": "leftEye", "x": 1, "y": 1}]}}]},
  {"frame": 2, "time_seconds": 0.08, "people": [
    {"person": 1, "pose": {"bbox": {"h": 200, "w": 80, "x": 95, "y": 40}, "keypoints": [{"confidence": 0.8, "name": "nose", "x": 126, "y": 72}]}}]}]})";

TEST(ResultsFile, TrackPeopleWithTheirIdsAndFaces) {
  auto r = parseResults(kPeople);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->kind, ResultsKind::People);
  ASSERT_EQ(r->frames.size(), 2u);
  const FrameMarks& f = r->frames[0];
  // The ids stand in the order of the frame's people. Person 2 brings no face, so the face list is
  // shorter than this one and a face index cannot serve as an index into it.
  EXPECT_EQ(f.persons, (std::vector<int64_t>{1, 2}));
  ASSERT_EQ(f.faces.size(), 1u);
  ASSERT_EQ(f.pairs.size(), 1u);
  EXPECT_EQ(f.pairs[0].face, 0u);
  EXPECT_EQ(f.pairs[0].pose, 0u);
  // The distance is the sum of the two axis offsets, not the straight line, which would be 2.5
  // here.
  EXPECT_DOUBLE_EQ(f.pairs[0].distance, 1.5 + 2);  // face centre (120, 70) to the nose
  ASSERT_EQ(r->persons.size(), 2u);
  EXPECT_EQ(r->persons[0].framesSeen, 2);
  // The file names no picture size, so the rate is what can disagree. Its frame_count of 4 does
  // not stop a video of 1.6 s, about 40 frames at 25 fps, from fitting.
  EXPECT_TRUE(checkFitsVideo(*r, run::VideoInfo{960, 540, 25.0, 1.6}));
  const facepose::Status other = checkFitsVideo(*r, run::VideoInfo{960, 540, 30.0, 1.6});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "made for a video of 25.0 fps, this one is 30.0 fps");

  Provenance p;
  p.videoPath = "clip.mp4";
  p.fps = 25;
  const std::string html = reportHtml(*r, p, {});
  EXPECT_NE(html.find("track's people.json"), std::string::npos);
  // Person 1 is in both analysed frames (0 and 2): one bar over the strip.
  const size_t row = html.find("<tr class=\"person\"><td>1</td>");
  // Stop here if the row is missing: substr throws when it is given npos as its start.
  ASSERT_NE(row, std::string::npos);
  const std::string strip = html.substr(row, html.find("</tr>", row) - row);
  // Searches from the front and from the back meet at the same place when the row holds one bar.
  // Frames 0 and 2 must join into that bar because no analysed frame lies between them, though
  // their numbers are not adjacent.
  EXPECT_EQ(strip.find("<rect x="), strip.rfind("<rect x=")) << strip;
  EXPECT_EQ(figuresOf(*r)[0].value, "2");
  // When the frames are shown: by their numbers over the rate, unless the
  // video's timestamps say otherwise (frame 2 shown at 0.5 s).
  for (const auto& [shownAt, seen] :
       {std::pair{std::map<int64_t, double>{}, "<td class=\"num\">0.0 s</td><td class=\"num\">0.1 s</td>"},
        {std::map<int64_t, double>{{0, 0.0}, {2, 0.5}}, "<td class=\"num\">0.0 s</td><td class=\"num\">0.5 s</td>"}}) {
    // With an empty map the time of frame 2 is 2 / 25 = 0.08 s, which the person table rounds to
    // 0.1 s and the picture's caption gives as 0.08 s. With the map both follow the timestamp of
    // 0.5 s.
    const std::string page = reportHtml(*r, p, {GalleryImage{2, "why", "jpeg"}}, shownAt);
    EXPECT_NE(page.find(std::string("<tr class=\"person\"><td>1</td>") + seen), std::string::npos) << seen;
    const std::string at = shownAt.empty() ? "0.08 s" : "0.50 s";
    EXPECT_NE(page.find("frame 2 (" + at + "): why"), std::string::npos) << at;
  }  // A timestamp ten million years on: a timeline of a dozen ticks, not billions.
  // The step between ticks has to grow with the length of the timeline; a fixed step would make
  // the page's size depend on a timestamp read from the video.
  const std::string far = reportHtml(*r, p, {}, {{0, 0.0}, {2, 3e14}});
  size_t ticks = 0;
  // Each search starts one character past the last hit, otherwise it would find the same tick
  // again and not end.
  for (size_t at = far.find("class=\"tick\""); at != std::string::npos; at = far.find("class=\"tick\"", at + 1)) ++ticks;
  // The lower bound matters as well: leaving the ticks out altogether would also satisfy the upper
  // one.
  EXPECT_GE(ticks, 2u);
  EXPECT_LE(ticks, 13u);

  // A clip of no frames: a people file all the same.
  auto empty = parseResults(R"({"fps": 25.0, "frame_count": 0, "frames": [], "persons": []})");
  // With both lists empty there are no entries to judge the kind by, so the keys must decide it.
  // The top-level "persons" key is what the similar idjoin file in the error cases below lacks.
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(empty->kind, ResultsKind::People);
  EXPECT_TRUE(empty->frames.empty());
}

TEST(VideoFrames, StampedWhenTheyAreShown) {
  // 90 kHz ticks from the first frame's time; the fallbacks never run
  // backwards and never leave a gap no MP4 frame length can hold.
  struct Case {
    const char* what;
    // Used for the fallback period: at 25 fps one frame is 90000 / 25 = 3600 ticks. Zero means
    // that the rate is unknown, and 25 fps is then assumed.
    double fps;
    // The frames' times in the order they are fed in; nullopt is a frame without a timestamp.
    std::vector<std::optional<double>> seconds;
    // One expected stamp for each time. Stamps must strictly ascend: 1.000001 s after a start at
    // 1.0 s rounds to tick 0, which is taken, as is tick 1, so it becomes 2. After a step back or
    // a huge jump the clock is anchored anew: 0.5 s lands on 3600, and 0.54 s then on 3600 + 0.04
    // x 90000 = 7200.
    std::vector<int64_t> ticks;
  } cases[] = {
      {"steady 25 fps from 3 s", 25, {3.0, 3.04, 3.08}, {0, 3600, 7200}},
      {"varying rate", 25, {0, 0.04, 0.12, 0.24}, {0, 3600, 10800, 21600}},
      {"29.97 fps", 30000.0 / 1001, {0, 1001.0 / 30000, 2002.0 / 30000}, {0, 3003, 6006}},
      {"no time: a period on", 25, {0, std::nullopt, 0.12}, {0, 3600, 10800}},
      {"no time at first: the first time counts from there", 25, {std::nullopt, 5.0, 5.04}, {0, 3600, 7200}},
      {"no rate and no time: 25 fps", 0, {std::nullopt, std::nullopt}, {0, 3600}},
      {"onto the frame before: a tick on", 25, {1.0, 1.0, 1.000001, 1.04}, {0, 1, 2, 3600}},
      {"earlier than the first: a period on, counted from there", 25, {1.0, 0.5, 0.54}, {0, 3600, 7200}},
      {"a jump of days: a period on, counted from there", 25, {0, 0.04, 86400.0 * 30, 86400.0 * 30 + 0.08},
       {0, 3600, 7200, 14400}},
  };
  for (const Case& c : cases) {
    // A new object for each case, because next() depends on the frames before: the last stamp
    // given and the time that stamps are counted from.
    FrameStamps stamps(c.fps);
    std::vector<int64_t> ticks;
    for (const std::optional<double>& s : c.seconds) ticks.push_back(stamps.next(s));
    EXPECT_EQ(ticks, c.ticks) << c.what;
  }
}

TEST(ResultsFile, ErrorsSayWhere) {
  struct Case {
    // In the raw strings a \n stays a backslash and an n, so it is the JSON parser that turns it
    // into a line break inside the key. The message is expected to show that break as a question
    // mark.
    std::string json, message;
  } cases[] = {
      {"", "not valid JSON"},
      {"{\"frames\": [", "not valid JSON"},
      {"42", "top level: expected an object, found a number"},
      {" [1]", "[0]: expected an object, found a number"},
      {"{\"totalFrames\": 0}", "top level: missing key \"frames\""},
      {R"({"frames": [{"frame": 0, "faces": [{"x": "1", "y": 0, "w": 1, "h": 1}]}]})",
       "frames[0].faces[0].x: expected an integer"},
      {R"({"frames": [{"faceCount": 0, "faces": [], "poseCount": 0, "poses": []}]})",
       "frames[0]: missing key \"frame\""},
      {R"({"frames": [{"frame": 0, "poses": [{"keypoints": []}]}]})", "frames[0].poses[0]: missing key \"bbox\""},
      {R"({"frames": [{"frame": 0, "poses": [{"bbox": {"h": 1, "w": 1, "x": 0, "y": 0},
           "keypoints": [{"confidence": 1, "name": "snout", "x": 0, "y": 0}]}]}]})",
       "frames[0].poses[0].keypoints[0].name: not a joint name"},
      {R"([{"frame": 1, "posesFull": [{"x": 1, "y": 1, "w": 1, "h": 1, "noseX": 2}]}])",
       "[0].posesFull[0]: missing key \"noseY\""},
      {R"({"frames": [], "videoInfo": {"width": 1.5}})", "videoInfo.width: expected an integer"},
      // Odd keys are quoted, and a line break in one does not break the line.
      {R"({"frames": [{"frame": 0, "faces": 1, "k\ney": 2}]})", "frames[0].faces: expected an array"},
      {R"({"frames": [{"frame": 0, "po\nses": [}]})", "frames[0][\"po?ses\"][0]: not valid JSON"},
      // track's files for idjoin are named for what they are.
      {R"({"frame_count": 1, "fps": 25, "frames": [{"frame": 0, "poses": []}]})",
       "a face trace or pose list for idjoin, not results: annotate reads run's result.json"},
      {R"({"status": "completed", "frame_count": 1, "fps": 25, "frames": [{"frame": 0, "faces": []}]})",
       "a face trace or pose list for idjoin"},
      {R"({"fps": 25, "frame_count": 1, "frames": [{"frame": 0, "persons": []}]})",
       "a face trace or pose list for idjoin"},
  };
  for (const Case& c : cases) {
    auto r = parseResults(c.json);
    ASSERT_FALSE(r) << c.json;
    // Looks for a part of the message, not the whole, so a case can check just the path and the
    // complaint, and the reader may add to them.
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << c.json << " -> " << r.error().message;
  }
}

TEST(ResultsFile, FittingTheVideo) {
  auto sync = parseResults(kSync);
  auto regions = parseResults(kRegions);
  ASSERT_TRUE(sync && regions);
  // Agrees with the videoInfo in kSync on size, rate and length; each case below departs from it
  // in one respect.
  const run::VideoInfo same{960, 540, 25.0, 1.6};
  EXPECT_TRUE(checkFitsVideo(*sync, same));
  struct Case {
    run::VideoInfo video;
    // Compared as a whole, since the user needs both descriptions to see what differs. An unknown
    // length counts as a mismatch here, because the results state one.
    const char* error;
  } cases[] = {
      {{1280, 720, 25.0, 1.6}, "made for a video of 960x540 at 25.0 fps, 1.6 s, this one is 1280x720 at 25.0 fps, 1.6 s"},
      {{960, 540, 30.0, 1.6}, "made for a video of 960x540 at 25.0 fps, 1.6 s, this one is 960x540 at 30.0 fps, 1.6 s"},
      {{960, 540, 25.0, 2.4}, "made for a video of 960x540 at 25.0 fps, 1.6 s, this one is 960x540 at 25.0 fps, 2.4 s"},
      {{960, 540, 25.0, std::nullopt},
       "made for a video of 960x540 at 25.0 fps, 1.6 s, this one is 960x540 at 25.0 fps, length unknown"},
  };
  for (const Case& c : cases) {
    auto fits = checkFitsVideo(*sync, c.video);
    ASSERT_FALSE(fits) << c.error;
    EXPECT_EQ(fits.error().message, c.error);
  }
  // Half a frame at 25 fps is 0.02 s, so a difference of 0.01 s passes, while the 0.8 s in the
  // third case does not.
  EXPECT_TRUE(checkFitsVideo(*sync, {960, 540, 25.0, 1.61})) << "within half a frame";
  // regionscan's files say nothing of the video but their regions.
  EXPECT_TRUE(checkFitsVideo(*regions, {640, 480, 30.0, std::nullopt}));
  // The region spans 400 to 600 across and 100 to 300 down: inside 640x480, but beyond both edges
  // of 320x100.
  EXPECT_FALSE(checkFitsVideo(*regions, {320, 100, 30.0, std::nullopt}));  // the region lies outside

  // No videoInfo is set, so size, rate and length have nothing to disagree with and the order of
  // the frames decides. The message names the frame that steps back, not the one before it.
  Results unordered;
  unordered.frames.resize(2);
  unordered.frames[0].frame = 4;
  unordered.frames[1].frame = 2;
  auto order = checkFitsVideo(unordered, same);
  ASSERT_FALSE(order);
  EXPECT_EQ(order.error().message, "frame 2 out of order (frames must ascend from 0)");
}

// Ten frames of two faces, each paired with its pose 12 px away.
Results cleanClip() {
  Results r;
  for (int i = 0; i < 10; ++i) {
    FrameMarks f;
    f.frame = i;
    // Only the number of faces and poses and their pairs matter to these tests, so the boxes keep
    // their default values.
    f.faces.resize(2);
    f.poses.resize(2);
    // Face index, pose index, distance. Both distances are small enough not to count as far apart;
    // the tests raise one to 80 or 90 to get a far pair.
    f.pairs = {{0, 0, 12.0}, {1, 1, 14.0}};
    r.frames.push_back(f);
  }
  return r;
}

TEST(Gallery, PicksExactlyTheFramesWithTrouble) {
  Results r = cleanClip();
  EXPECT_TRUE(pickGalleryFrames(r, 12).empty()) << "a clean clip has nothing to show";
  // Dropping the pair but neither of its members leaves one of each alone, so the one frame is
  // expected to give two reasons, joined by a semicolon.
  r.frames[2].pairs.pop_back();        // a face (and a pose) left alone
  r.frames[4].pairs[1].distance = 80;  // a pair far apart
  // The change lasts to the end of the clip, since a return to two people would be a second jump.
  // The added face and pose are paired, so that these frames have no other trouble.
  for (size_t i = 6; i < 10; ++i) {    // a third person from frame 6 on: one jump
    r.frames[i].faces.resize(3);
    r.frames[i].poses.resize(3);
    r.frames[i].pairs.push_back({2, 2, 13.0});
  }
  const auto picks = pickGalleryFrames(r, 12);
  ASSERT_EQ(picks.size(), 3u);
  // The index is the place in Results::frames, not the video's frame number; the two are equal in
  // this clip because it starts at 0 without gaps.
  EXPECT_EQ(picks[0].index, 2u);
  EXPECT_EQ(picks[0].reason, "1 face without a pose; 1 pose without a face");
  EXPECT_EQ(picks[1].index, 4u);
  EXPECT_EQ(picks[1].reason, "a face 80 px from its pose's nose");
  EXPECT_EQ(picks[2].index, 6u);
  // The frame picked is the first with the new counts, while the reason names the frame before it,
  // where the old counts last held.
  EXPECT_EQ(picks[2].reason, "faces 2 to 3, poses 2 to 3 from frame 5");
}

TEST(Gallery, EveryKindGetsItsShare) {
  Results r = cleanClip();
  for (int i = 0; i < 10; ++i) {
    r.frames.push_back(r.frames[0]);
    // The copies would all be frame 0; renumbering them 10 to 19 keeps the frames ascending, as
    // results must be.
    r.frames.back().frame = 10 + i;
  }
  for (size_t i = 0; i < 12; ++i) r.frames[i].pairs.pop_back();  // many frames with lone faces
  r.frames[15].pairs[0].distance = 90;
  // Five faces against two poses and two pairs leave three faces alone. The counts also change
  // again at frame 18, where they return to two.
  r.frames[17].faces.resize(5);  // a jump, and lone faces too
  // Far more frames have trouble than the four places, twelve of them for the same reason. Filling
  // the places in frame order would use them up before frame 15.
  const auto picks = pickGalleryFrames(r, 4);
  ASSERT_EQ(picks.size(), 4u);
  std::vector<size_t> chosen;
  for (const auto& p : picks) chosen.push_back(p.index);
  // Only the frames with the rarer kinds of trouble are checked; which of the lone-face frames
  // fill the other places is left open.
  EXPECT_NE(std::find(chosen.begin(), chosen.end(), 15u), chosen.end()) << "the far pair is not crowded out";
  EXPECT_NE(std::find(chosen.begin(), chosen.end(), 17u), chosen.end());
}

TEST(Exports, PairsAndFrames) {
  auto r = parseResults(kSync);
  ASSERT_TRUE(r);
  // A pose without a face gets a row of its own with the face and distance cells empty; here the
  // nose cells are empty too, as that pose has none. Frame 3 has no faces or poses and so no row.
  EXPECT_EQ(pairsCsv(*r, 25.0),
            "frame,time_seconds,face_index,pose_index,face_x,face_y,face_w,face_h,nose_x,nose_y,distance\n"
            "0,0.0,0,1,100,50,40,40,121.5,72.0,3.5\n"
            "0,0.0,,0,,,,,,,\n");
  // A frame with nothing found still gets its row here, unlike in the pairs table. Its time is 3 /
  // 25 = 0.12 s.
  EXPECT_EQ(framesCsv(*r, 25.0),
            "frame,time_seconds,faces,poses,pairs,faces_without_pose,poses_without_face\n"
            "0,0.0,1,2,1,0,1\n"
            "3,0.12,0,0,0,0,0\n");
  EXPECT_NE(framesCsv(*r, 0).find("\n0,,1,2,1,0,1\n"), std::string::npos) << "no frame rate: no time";
  // When the video's timestamps say when a frame is shown (a varying frame
  // rate), that time; frames they do not cover fall back to the rate.
  const std::map<int64_t, double> shownAt{{3, 0.5}};
  EXPECT_NE(framesCsv(*r, 25.0, shownAt).find("\n0,0.0,1,2,1,0,1\n3,0.5,0,0,0,0,0\n"), std::string::npos);
  // A timestamp is enough by itself: with a rate of 0 the time is still filled in for a frame that
  // the map covers.
  EXPECT_NE(pairsCsv(*r, 0, {{0, 0.25}}).find("\n0,0.25,0,1,"), std::string::npos);
  auto regions = parseResults(kRegions);
  ASSERT_TRUE(regions);
  // Region results have other columns: the poses found in the crop are counted apart, and the last
  // column is 1 where the frame had a region, else 0. Times keep enough digits to read back as the
  // same double, hence 2 / 30 in full.
  EXPECT_EQ(framesCsv(*regions, 30.0),
            "frame,time_seconds,faces,poses,region_poses,region\n2,0.06666666666666667,1,1,1,1\n5,0.16666666666666666,0,0,0,0\n");
}

TEST(Figures, PlainWordsAndEmptyDenominators) {
  EXPECT_EQ(share(1, 8), "12.5 %");
  EXPECT_EQ(share(0, 0), "n/a");
  auto r = parseResults(kSync);
  ASSERT_TRUE(r);
  const auto figures = figuresOf(*r);
  ASSERT_GE(figures.size(), 2u);
  EXPECT_EQ(figures[0].name, "Faces without a pose");
  EXPECT_EQ(figures[0].value, "0 (0.0 % of 1 faces)");
  EXPECT_EQ(figures[1].name, "Poses without a face");
  // The eye-only pose is the one left over: one of two.
  EXPECT_EQ(figures[1].value, "1 (50.0 % of 2 poses)");
  EXPECT_TRUE(figures[0].lead && figures[1].lead);
  for (const Figure& f : figures) EXPECT_FALSE(f.definition.empty()) << f.name;
  // Nothing to divide by: n/a, never 0.0.
  Results empty;
  // A summary must be present, or the rates and distances checked below might be left out and the
  // loop would have nothing to test.
  empty.summary = run::Summary{};
  for (const Figure& f : figuresOf(empty)) {
    if (f.name == "Sync rate" || f.name == "Mean distance" || f.name == "Median distance") {
      EXPECT_EQ(f.value, "n/a") << f.name;
    }
  }
}

TEST(Overlay, MarksTurnWithTheFrameAndBack) {
  // A 40 x 30 frame shown after a quarter turn clockwise is 30 x 40: what
  // lay at the frame's top right lies at the bottom right.
  FrameMarks marks;
  marks.frame = 7;
  // Position, size and confidence. The box touches neither the top nor the right edge, so a turn
  // that forgets the offset from an edge gives a wrong position.
  marks.faces = {facepose::FaceResult{30, 2, 6, 4, 0.9f}};
  facepose::PoseResult pose;
  pose.bbox = {28, 0, 12, 10};
  pose.keypoints = {{facepose::Joint::Nose, 33.5, 4.25, 0.8f}};
  marks.poses = {pose};
  marks.regionPoses = {pose};
  marks.region = facepose::BBoxResult{20, 0, 20, 12};
  marks.pairs = {{0, 0}};
  marks.persons = {3};
  const FrameMarks turned = turnedMarks(marks, 1, 40, 30);
  // After the turn x is the old height less the box's bottom edge, 30 - (2 + 4) = 24, y is the old
  // x of 30, and width and height change places.
  EXPECT_EQ(turned.faces[0], (facepose::FaceResult{24, 30, 4, 6, 0.9f}));
  EXPECT_EQ(turned.poses[0].bbox, (facepose::BBoxResult{20, 28, 10, 12}));
  // A point has no size to take off: x becomes 30 - 4.25 = 25.75 and y the old x.
  EXPECT_DOUBLE_EQ(turned.poses[0].keypoints[0].x, 25.75);
  EXPECT_DOUBLE_EQ(turned.poses[0].keypoints[0].y, 33.5);
  EXPECT_EQ(turned.regionPoses, turned.poses);
  EXPECT_EQ(turned.region, (facepose::BBoxResult{18, 20, 12, 20}));
  EXPECT_EQ(turned.frame, 7);
  // Pairs and person ids refer to list positions and people, not to places in the picture, so a
  // turn must carry them over and keep the order of faces and poses.
  EXPECT_EQ(turned.pairs.size(), 1u);
  EXPECT_EQ(turned.persons, marks.persons);
  // Every turn, undone by the turns that complete a whole one, gives the marks back.
  for (int turns = 0; turns < 4; ++turns) {
    const bool sideways = turns % 2 == 1;
    // The second call needs the size of the already turned frame, 30 x 40 after an odd number of
    // turns; the old size would shift the marks. With turns at 0 the second call makes four turns,
    // so a full turn must change nothing.
    const FrameMarks back = turnedMarks(turnedMarks(marks, turns, 40, 30), 4 - turns, sideways ? 30 : 40, sideways ? 40 : 30);
    EXPECT_EQ(back.faces, marks.faces) << turns;
    EXPECT_EQ(back.poses, marks.poses) << turns;
    EXPECT_EQ(back.region, marks.region) << turns;
  }
}

TEST(Overlay, LabelsNeverOverlap) {
  using facepose::Box;
  // Three labels want the same spot; the most important gets it, the next
  // its second choice, the last has none left and is left out.
  const Box a{10, 10, 40, 12}, b{10, 30, 40, 12};
  // Each request lists its spots in order of preference, then its importance. The requests run
  // from less to more important, so that serving them in list order would give the wrong label the
  // spot.
  const std::vector<LabelRequest> requests = {{{a}, 1}, {{a, b}, 2}, {{a, b}, 3}, {{Box{100, 100, 10, 10}}, 0}};
  // The answer has one entry per request, in the order of the requests; each is an index into that
  // request's own spots, or nullopt for a label left out.
  auto spots = placeLabels(requests, {}, 640, 480);
  EXPECT_EQ(spots[2], std::optional<size_t>(0));
  EXPECT_EQ(spots[1], std::optional<size_t>(1));
  EXPECT_EQ(spots[0], std::nullopt);
  // The least important label is still placed, since nobody else wants its spot: importance only
  // settles conflicts.
  EXPECT_EQ(spots[3], std::optional<size_t>(0));
  // Areas already taken, and the frame's edges, are kept out of.
  spots = placeLabels({{{a}, 5}, {{Box{630, 10, 40, 12}}, 5}}, {Box{0, 0, 30, 30}}, 640, 480);
  EXPECT_EQ(spots[0], std::nullopt);
  EXPECT_EQ(spots[1], std::nullopt);
}

TEST(Report, SelfContainedWithProvenanceFiguresAndFullSizeFrames) {
  auto r = parseResults(kSync);
  ASSERT_TRUE(r);
  Provenance p;
  p.videoPath = "clips/clip <1>.mp4";
  p.width = 960;
  p.height = 540;
  p.fps = 25;
  p.duration = 1.6;
  p.framesAnalysed = 2;
  p.resultsPath = "out/result.json";
  p.resultsWritten = "2026-12-15 10:00";
  p.toolVersion = "0.9.0";
  p.reportDate = "2026-12-15 11:00";
  // These bytes only stand in for a picture, as the report encodes them without needing a real
  // one. They come out as /9hqcGVn, which the list below looks for.
  const std::string html = reportHtml(*r, p, {GalleryImage{3, "why", std::string("\xff\xd8jpeg", 6)}});
  EXPECT_EQ(html.find("http"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("url("), std::string::npos);
  // The angle brackets in the file name must be escaped in the heading and in the path, or a
  // browser would read them as a tag. The 40 is worked out as 1.6 s x 25 fps.
  for (const char* part : {"<h1>clip &lt;1&gt;.mp4</h1>", "clips/clip &lt;1&gt;.mp4", "960x540, 25.0 frames a second, 1.6 s",
                           "2 of about 40 in the video", "out/result.json (run's result.json, written 2026-12-15 10:00)",
                           "facepose 0.9.0, 2026-12-15 11:00", "<td>Sync rate</td><td class=\"num\">100.0 %</td>",
                           "<td>Mean distance</td><td class=\"num\">3.5 px</td>",
                           "<tr class=\"lead\"><td>Faces without a pose</td>", "s</text>",
                           "<figure id=\"frame-3\"><a href=\"#frame-3\">", "figure:target",
                           "src=\"data:image/jpeg;base64,/9hqcGVn\""})
    EXPECT_NE(html.find(part), std::string::npos) << part;
  // The figures come first, faces and poses left alone at their head.
  const size_t figures = html.find("id=\"figures\"");
  // Both searches start at the figures section, so that the "Frames analysed" row of the
  // provenance above it is not the one compared.
  EXPECT_LT(html.find("Faces without a pose", figures), html.find("Frames analysed", figures));
  // Every src is a data URI.
  for (size_t at = html.find("src="); at != std::string::npos; at = html.find("src=", at + 1))
    EXPECT_EQ(html.compare(at, 16, "src=\"data:image/"), 0);

  // A phone's clip stored sideways: the size stored, and as it is shown (and drawn).
  p.width = 540;
  p.height = 960;
  p.clockwiseTurns = 1;
  EXPECT_NE(reportHtml(*r, p, {}).find("540x960 stored, shown a quarter turn clockwise as 960x540, 25.0 frames a second"),
            std::string::npos);
  // Pixels that are not square, shown as square ones: wider pixels widen
  // the picture, narrower ones heighten it (no detail lost), turned or not.
  const struct {
    // Wider pixels: 720 x 4/3 = 960 across. Narrower ones: 540 x 11/10 = 594 down, the width
    // staying at 720. The pixel shape applies to the stored picture, so after a quarter turn
    // 960x540 becomes 540x960.
    int turns, pixelWidth, pixelHeight;
    const char* format;
  } shapes[] = {
      {0, 4, 3, "720x540 with pixels 4:3, shown as 960x540, 25.0"},
      {0, 10, 11, "720x540 with pixels 10:11, shown as 720x594, 25.0"},
      {1, 4, 3, "720x540 with pixels 4:3 stored, shown a quarter turn clockwise as 540x960, 25.0"},
      {2, 4, 3, "720x540 with pixels 4:3 stored, shown upside down as 960x540, 25.0"},
  };
  p.width = 720;
  p.height = 540;
  for (const auto& c : shapes) {
    // The same Provenance serves every shape, so all three fields are set each time and nothing
    // carries over from the case before.
    p.clockwiseTurns = c.turns;
    p.pixelWidth = c.pixelWidth;
    p.pixelHeight = c.pixelHeight;
    EXPECT_NE(reportHtml(*r, p, {}).find(c.format), std::string::npos) << c.format;
  }
}
TEST(Report, Base64) {
  // Three bytes make four characters; a remainder of one byte is padded with two equals signs, a
  // remainder of two with one, and empty input gives no padding at all.
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  EXPECT_EQ(base64("foobar"), "Zm9vYmFy");
}

}  // namespace
}  // namespace annotate
