// annotate's pure parts: reading results files, fitting them to a video,
// choosing the gallery and writing the report.
#include <gtest/gtest.h>

#include <string>

#include "report_html.h"
#include "results_file.h"

namespace annotate {
namespace {

facepose::Expected<Results> parseResults(const std::string& json) { return readResults(facepose::InputText(json)); }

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
  EXPECT_EQ(f.regionPoses[0].bbox.x, 450);
  EXPECT_EQ(f.regionPoses[0].bbox.y, 160);
  EXPECT_DOUBLE_EQ(f.regionPoses[0].keypoints[0].x, 495.5);
  EXPECT_DOUBLE_EQ(f.regionPoses[0].keypoints[0].y, 180.0);
  EXPECT_DOUBLE_EQ(f.poses[0].keypoints[0].x, 500.0);  // whole-frame poses stay
  EXPECT_FALSE(r->frames[1].region);
}

TEST(ResultsFile, ErrorsSayWhere) {
  struct Case {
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
  };
  for (const Case& c : cases) {
    auto r = parseResults(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << c.json << " -> " << r.error().message;
  }
}

TEST(ResultsFile, FittingTheVideo) {
  auto sync = parseResults(kSync);
  auto regions = parseResults(kRegions);
  ASSERT_TRUE(sync && regions);
  EXPECT_TRUE(checkFitsVideo(*sync, 960, 540));
  auto size = checkFitsVideo(*sync, 1280, 720);
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().message, "made for frames of 960x540, the video's are 1280x720");
  EXPECT_TRUE(checkFitsVideo(*regions, 640, 480));
  EXPECT_FALSE(checkFitsVideo(*regions, 320, 100));  // the region lies outside

  Results unordered;
  unordered.frames.resize(2);
  unordered.frames[0].frame = 4;
  unordered.frames[1].frame = 2;
  auto order = checkFitsVideo(unordered, 960, 540);
  ASSERT_FALSE(order);
  EXPECT_EQ(order.error().message, "frame 2 out of order (frames must ascend from 0)");
}

TEST(Report, GalleryPicksFramesWorthALook) {
  Results r;
  for (int i = 0; i < 10; ++i) {
    FrameMarks f;
    f.frame = i;
    f.faces.resize(2);
    f.poses.resize(2);
    f.pairs = {{0, 0, 10.0 + i}, {1, 1, 12.0}};
    r.frames.push_back(f);
  }
  r.frames[4].pairs.pop_back();                           // a face without a pose
  r.frames[7].poses.resize(5);                            // a jump in the counts
  r.frames[9].pairs[0].distance = 300;                    // a large distance
  const auto picks = pickGalleryFrames(r, 3);
  ASSERT_EQ(picks.size(), 3u);
  EXPECT_EQ(picks[0].index, 4u);
  EXPECT_EQ(picks[0].reason, "1 face without a pose");
  EXPECT_EQ(picks[1].index, 7u);
  EXPECT_EQ(picks[2].index, 9u);
  EXPECT_EQ(picks[2].reason, "a face 300 px from its pose's nose");
}

TEST(Report, SelfContainedWithTheFiguresOfTheFile) {
  auto r = parseResults(kSync);
  ASSERT_TRUE(r);
  const std::string html = reportHtml(*r, "clip <1>.mp4", {GalleryImage{0, "why", std::string("\xff\xd8jpeg", 6)}});
  EXPECT_EQ(html.find("http"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("url("), std::string::npos);
  EXPECT_NE(html.find("clip &lt;1&gt;.mp4"), std::string::npos);
  EXPECT_NE(html.find("<td>syncRate</td><td class=\"num\">0.5</td>"), std::string::npos);
  EXPECT_NE(html.find("<td>avgDistance</td><td class=\"num\">3.5</td>"), std::string::npos);
  EXPECT_NE(html.find("<svg class=\"chart\" id=\"timeline\""), std::string::npos);
  EXPECT_NE(html.find("<svg class=\"chart\" id=\"histogram\""), std::string::npos);
  EXPECT_NE(html.find("src=\"data:image/jpeg;base64,/9hqcGVn\""), std::string::npos);
  // Every src is a data URI.
  for (size_t at = html.find("src="); at != std::string::npos; at = html.find("src=", at + 1))
    EXPECT_EQ(html.compare(at, 16, "src=\"data:image/"), 0);
}

TEST(Report, Base64) {
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  EXPECT_EQ(base64("foobar"), "Zm9vYmFy");
}

}  // namespace
}  // namespace annotate
