// annotate as a user runs it, after run or regionscan on real videos.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "input_text.h"
#include "result_file.h"
#include "sync_stats.h"
#include "test_support.h"
#include "text_format.h"
#include "video_file.h"

namespace {

using testing_support::exists;
using testing_support::readText;
using testing_support::runProgram;
using testing_support::TempDir;
using testing_support::writeText;

const std::string kOutput = "experiments/raro_zava_zide_rir/output/";

std::string video(const std::string& name) { return std::string(FACEPOSE_VIDEO_DIR) + "/" + name; }

// Every frame of a video, as BGRA images.
std::vector<facepose::Image> frames(const std::string& path) {
  std::vector<facepose::Image> out;
  auto file = facepose::VideoFile::open(path);
  if (!file) return out;
  while (true) {
    facepose::Sample sample;  // a fresh one each time: its image is kept
    auto more = (*file)->next(sample);
    if (!more || !*more) break;
    if (sample.hasImage) out.push_back(std::move(sample.image));
  }
  return out;
}

// The mean absolute difference of the colour channels over a rectangle.
double difference(const facepose::Image& a, const facepose::Image& b, int x0, int y0, int w, int h) {
  double sum = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x)
      for (int c = 0; c < 3; ++c)
        sum += std::abs(int(a.view().pixels[y * a.stride() + x * 4 + c]) - int(b.view().pixels[y * b.stride() + x * 4 + c]));
  return sum / (3.0 * w * h);
}

class AnnotateCli : public ::testing::Test {
 protected:
  testing_support::Result annotate(std::vector<std::string> args) {
    args.insert(args.begin(), ANNOTATE_BIN);
    return runProgram(args, dir.path());
  }
  // The files in `folder`, hidden ones too.
  std::vector<std::string> files(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.file(folder))) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  TempDir dir;
};

TEST_F(AnnotateCli, RunThenAnnotate) {
  ASSERT_EQ(runProgram({RUN_BIN, video("people_40.mp4"), "12"}, dir.path()).status, 0);
  auto r = annotate({video("people_40.mp4")});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[Annotate] Results: " + kOutput + "result.json (run result, 12 frames)\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  Frame 0: 6 faces, 6 poses, 6 pairs\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[Annotate] Annotated video saved to: " + kOutput + "annotated.mp4\n"), std::string::npos);
  EXPECT_EQ(files(kOutput),
            (std::vector<std::string>{"annotated.mp4", "frames.csv", "pairs.csv", "report.html", "result.json"}));

  // The analysed frames at the video's size.
  const auto drawn = frames(dir.file(kOutput + "annotated.mp4"));
  const auto source = frames(video("people_40.mp4"));
  ASSERT_EQ(drawn.size(), 12u);
  ASSERT_EQ(drawn[0].width(), 960);
  ASSERT_EQ(drawn[0].height(), 540);

  // Pixels on the first face box's left edge changed; a patch far from every
  // detection and label did not, beyond encoding noise.
  simdjson::dom::parser parser;
  simdjson::dom::element doc = parser.load(dir.file(kOutput + "result.json"));
  simdjson::dom::element face = doc["frames"].at(0)["faces"].at(0);
  const int fx = int(int64_t(face["x"])), fy = int(int64_t(face["y"])), fh = int(int64_t(face["h"]));
  EXPECT_GT(difference(drawn[0], source[0], fx - 1, fy + fh / 4, 3, fh / 2), 40.0);
  // Bottom-right corner of people_40: no person there.
  EXPECT_LT(difference(drawn[0], source[0], 900, 480, 40, 40), 6.0);

  // The report holds the result's own figures, where they came from, and
  // nothing from elsewhere.
  const std::string html = readText(dir.file(kOutput + "report.html"));
  EXPECT_EQ(html.find("http"), std::string::npos);
  char mean[32];
  std::snprintf(mean, sizeof mean, "%.1f px", double(doc["summary"]["avgDistance"]));
  EXPECT_NE(html.find(std::string("<td>Mean distance</td><td class=\"num\">") + mean + "</td>"), std::string::npos);
  EXPECT_NE(html.find("<th>Video</th><td>" + video("people_40.mp4") + "</td>"), std::string::npos);
  EXPECT_NE(html.find("<th>Frames analysed</th><td>12 of about 40 in the video</td>"), std::string::npos);
  EXPECT_EQ(readText(dir.file(kOutput + "frames.csv")).rfind(
                "frame,time_seconds,faces,poses,pairs,faces_without_pose,poses_without_face\n0,0.0,6,6,6,0,0\n", 0),
            0u);
}

TEST_F(AnnotateCli, APhoneClipStoredSidewaysIsDrawnAsItIsShown) {
  // The same pixels stored upright and stored sideways with a display
  // matrix: both are drawn upright, and the drawings are alike (a box may
  // lie a pixel or two apart, the records being truncated in each clip's
  // own pixels), while the drawing does change the picture.
  auto drawnFrames = [&](const std::string& name) {
    EXPECT_EQ(runProgram({RUN_BIN, video(name)}, dir.path()).status, 0);
    auto r = annotate({video(name), kOutput + "result.json", name + ".out"});
    EXPECT_EQ(r.status, 0) << r.out;
    auto drawn = facepose::VideoFile::open(dir.file(name + ".out/annotated.mp4"));
    EXPECT_TRUE(drawn) << drawn.error().message;
    if (drawn) {
      EXPECT_EQ((*drawn)->properties().clockwiseTurns, 0);
    }
    return frames(dir.file(name + ".out/annotated.mp4"));
  };
  const auto upright = drawnFrames("people_upright.mp4");
  const auto sideways = drawnFrames("people_sideways.mp4");
  const auto source = frames(video("people_upright.mp4"));
  ASSERT_EQ(upright.size(), 3u);
  ASSERT_EQ(sideways.size(), 3u);
  ASSERT_EQ(sideways[0].width(), 960);
  ASSERT_EQ(sideways[0].height(), 540);
  // Compared in blocks of 12 x 12 px, so that a line a pixel apart counts
  // little and a line missing or misplaced counts fully.
  auto blocks = [](const facepose::Image& a, const facepose::Image& b) {
    constexpr int kBlock = 12;
    double sum = 0;
    int n = 0;
    for (int y = 0; y + kBlock <= 540; y += kBlock)
      for (int x = 0; x + kBlock <= 960; x += kBlock)
        for (int c = 0; c < 3; ++c) {
          double da = 0, db = 0;
          for (int yy = y; yy < y + kBlock; ++yy)
            for (int xx = x; xx < x + kBlock; ++xx) {
              da += a.view().pixels[yy * a.stride() + xx * 4 + c];
              db += b.view().pixels[yy * b.stride() + xx * 4 + c];
            }
          sum += std::abs(da - db) / (kBlock * kBlock);
          ++n;
        }
    return sum / n;
  };
  const double alike = blocks(sideways[0], upright[0]);  // about 1 here
  const double drawing = blocks(upright[0], source[0]);  // about 7
  EXPECT_LT(alike, drawing / 3) << alike << " against " << drawing;
}

// Pixels stored narrower than they are shown (HDV, DV): the drawn video
// says so as its source does, and the report's pictures are as shown.
TEST_F(AnnotateCli, PixelsKeepTheirShape) {
  // A face without a pose in the first frame, so that the report shows it.
  writeText(dir.file("lone_face.json"),
            R"({"videoInfo": {"width": 720, "height": 540, "fps": 25, "duration": 0.12}, "summary": {)"
            R"("totalFrames": 1, "framesWithFace": 1, "framesWithPose": 0, "framesWithBoth": 0, "syncRate": 0, )"
            R"("poseRecall": 0, "avgDistance": 0, "medianDistance": 0, "distanceCount": 0, "under50": 0, )"
            R"("under100": 0, "under150": 0, "under200": 0, "under300": 0}, "totalFrames": 1, "frames": [)"
            R"({"frame": 0, "faceCount": 1, "faces": [{"x": 326, "y": 125, "w": 57, "h": 76, "confidence": 0.9}], )"
            R"("poseCount": 0, "poses": []}]})");
  auto r = annotate({video("people_anamorphic.mp4"), "lone_face.json", "out"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto drawn = facepose::VideoFile::open(dir.file("out/annotated.mp4"));
  ASSERT_TRUE(drawn) << drawn.error().message;
  EXPECT_EQ((*drawn)->properties().width, 720);
  EXPECT_EQ((*drawn)->properties().pixelWidth, 4);
  EXPECT_EQ((*drawn)->properties().pixelHeight, 3);
  const std::string report = readText(dir.file("out/report.html"));
  EXPECT_NE(report.find("720x540 with pixels 4:3, shown as 960x540, 25.0 frames a second"), std::string::npos);
  const std::string start = "src=\"data:image/jpeg;base64,";
  const size_t at = report.find(start);
  ASSERT_NE(at, std::string::npos) << "no picture in the report";
  const size_t from = at + start.size();
  std::vector<uint8_t> jpeg;
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = from; i < report.size() && report[i] != '"' && report[i] != '='; ++i) {
    static const std::string kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    bits = bits << 6 | static_cast<uint32_t>(kLetters.find(report[i]));
    if ((count += 6) >= 8) jpeg.push_back(static_cast<uint8_t>(bits >> (count -= 8)));
  }
  const cv::Mat picture = cv::imdecode(jpeg, cv::IMREAD_COLOR);
  EXPECT_EQ(picture.cols, 960);
  EXPECT_EQ(picture.rows, 540);
}

// pairs.csv holds run's own pairs, row for row: the pairs run's statistics
// count, with their faces and noses as result.json has them.
TEST_F(AnnotateCli, PairsAreRunsOwn) {
  ASSERT_EQ(runProgram({RUN_BIN, FACEPOSE_DEMO_VIDEO, "250"}, dir.path()).status, 0);
  auto r = annotate({FACEPOSE_DEMO_VIDEO});
  ASSERT_EQ(r.status, 0) << r.err;
  facepose::InputText text;
  ASSERT_TRUE(text.load(dir.file(kOutput + "result.json")));
  auto result = run::readOutputJson(text);
  ASSERT_TRUE(result) << result.error().message;
  const std::vector<double> distances = run::matchFacesToPoses(result->frames);
  ASSERT_EQ(static_cast<int64_t>(distances.size()), result->summary.distanceCount);

  std::istringstream csv(readText(dir.file(kOutput + "pairs.csv")));
  std::string line;
  std::getline(csv, line);
  EXPECT_EQ(line, "frame,time_seconds,face_index,pose_index,face_x,face_y,face_w,face_h,nose_x,nose_y,distance");
  size_t pair = 0, loneFaces = 0, lonePoses = 0, faces = 0, poses = 0;
  for (const auto& f : result->frames) {
    faces += f.faces.size();
    poses += f.poses.size();
  }
  while (std::getline(csv, line)) {
    std::vector<std::string> cells;
    std::stringstream row(line);
    for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
    cells.resize(11);
    if (cells[2].empty()) {
      ++lonePoses;
      continue;
    }
    if (cells[3].empty()) {
      ++loneFaces;
      continue;
    }
    ASSERT_LT(pair, distances.size());
    EXPECT_EQ(cells[10], facepose::shortestDouble(distances[pair])) << line;
    const auto frame = std::find_if(result->frames.begin(), result->frames.end(),
                                    [&](const facepose::FrameResult& f) { return std::to_string(f.frame) == cells[0]; });
    ASSERT_NE(frame, result->frames.end()) << line;
    const facepose::FaceResult& face = frame->faces.at(std::stoul(cells[2]));
    EXPECT_EQ(cells[4] + "," + cells[5] + "," + cells[6] + "," + cells[7],
              std::to_string(face.x) + "," + std::to_string(face.y) + "," + std::to_string(face.w) + "," +
                  std::to_string(face.h));
    const facepose::KeypointResult* nose = facepose::noseOf(frame->poses.at(std::stoul(cells[3])));
    ASSERT_NE(nose, nullptr);
    EXPECT_EQ(cells[8], facepose::shortestDouble(nose->x));
    ++pair;
  }
  EXPECT_EQ(pair, distances.size());
  EXPECT_EQ(loneFaces, faces - pair);
  EXPECT_EQ(lonePoses, poses - pair);
}

TEST_F(AnnotateCli, TablesGiveWhenEachFrameIsShown) {
  // A clip of varying frame rate (frames 0, 1, 3, 6, ... 27 of a 25 fps
  // clip) whose stream says 25 fps: the tables give each frame's own time.
  ASSERT_EQ(runProgram({RUN_BIN, video("people_vfr.mkv")}, dir.path()).status, 0);
  auto r = annotate({video("people_vfr.mkv"), kOutput + "result.json", "look"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string frames = testing_support::readText(dir.file("look/frames.csv"));
  std::string times;
  for (size_t at = frames.find('\n'); at != std::string::npos && at + 1 < frames.size(); at = frames.find('\n', at + 1)) {
    const size_t from = frames.find(',', at) + 1;
    times += frames.substr(from, frames.find(',', from) - from) + " ";
  }
  EXPECT_EQ(times, "0.0 0.04 0.12 0.24 0.36 0.48 0.6 0.72 0.84 0.96 1.08 ");
  EXPECT_NE(testing_support::readText(dir.file("look/pairs.csv")).find("\n10,1.08,"), std::string::npos);
  // The drawn video keeps the frames' times: it plays at the clip's pace.
  std::vector<double> shown;
  if (auto drawn = facepose::VideoFile::open(dir.file("look/annotated.mp4")))
    for (facepose::Sample sample;;) {
      auto more = (*drawn)->next(sample);
      if (!more || !*more) break;
      shown.push_back(sample.seconds);
    }
  ASSERT_EQ(shown.size(), 11u);
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_NEAR(shown[i], i < 2 ? i * 0.04 : i * 0.12 - 0.12, 1e-4) << i;
  // The report's timeline is over the same times.
  const std::string report = testing_support::readText(dir.file("look/report.html"));
  EXPECT_NE(report.find(">1.0 s</text>"), std::string::npos) << "a tick at 1 s of a 1.08 s clip";
}

TEST_F(AnnotateCli, RegionscanFramesIntoAnotherFolder) {
  ASSERT_EQ(runProgram({REGIONSCAN_BIN, video("people_40.mp4"), "5"}, dir.path()).status, 0);
  // The folder holds run's pairs of an earlier annotate: they go, since
  // they are not these results'.
  std::filesystem::create_directories(dir.file("look"));
  writeText(dir.file("look/pairs.csv"), "frame,time_seconds\n");
  auto r = annotate({video("people_40.mp4"), kOutput + "regionscan_frames.json", "look"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("(regionscan frames, 5 frames)"), std::string::npos) << r.out;
  EXPECT_EQ(frames(dir.file("look/annotated.mp4")).size(), 5u);
  EXPECT_EQ(files("look"), (std::vector<std::string>{"annotated.mp4", "frames.csv", "report.html"}));
  EXPECT_NE(r.out.find("[Annotate] Removed look/pairs.csv: the pairs of earlier results"), std::string::npos) << r.out;
}

TEST_F(AnnotateCli, ResultsThatDoNotFitLeaveNothing) {
  ASSERT_EQ(runProgram({RUN_BIN, video("people_40.mp4"), "3"}, dir.path()).status, 0);
  const std::string result = readText(dir.file(kOutput + "result.json"));
  std::string late = result;
  late.replace(late.find("\"frame\": 2"), 10, "\"frame\": 900");
  writeText(dir.file("late.json"), late);
  writeText(dir.file("broken.json"), result.substr(0, result.size() / 2));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{video("people_40.mp4"), "missing.json", "out"}, 2, "[ERROR] cannot read results missing.json: No such file or directory"},
      {{video("people_40.mp4"), "broken.json", "out"}, 2, "[ERROR] invalid results broken.json: "},
      {{video("pattern_3.mp4"), kOutput + "result.json", "out"}, 2,
       "[ERROR] results " + kOutput + "result.json do not fit the video: made for a video of 960x540 at 25.0 fps, 1.6 s, "
       "this one is 160x120"},
      {{video("people_40.mp4"), "late.json", "out"}, 2,
       "[ERROR] results late.json do not fit the video: frame 900 is past the end of the video (40 frames)"},
      {{"missing.mp4", kOutput + "result.json", "out"}, 1, "[ERROR] Video file not found: missing.mp4"},
      {{video("sine.m4a"), kOutput + "result.json", "out"}, 1, "[ERROR] No video track found"},
  };
  std::filesystem::create_directories(dir.file("out"));
  writeText(dir.file("out/report.html"), "earlier");
  for (const Case& c : cases) {
    auto r = annotate(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("[ERROR]"), std::string::npos) << "errors go to standard error: " << r.out;
    EXPECT_EQ(files("out"), std::vector<std::string>{"report.html"}) << c.message;
    EXPECT_EQ(readText(dir.file("out/report.html")), "earlier");
  }
}

// Stopped part way (Ctrl-C, `kill`, a batch system's time limit, a closed
// terminal): the video being drawn leaves no temporary file, and the files
// from before stay as they were.
TEST_F(AnnotateCli, AStoppedRunLeavesNoTemporaryFile) {
  // Results for the demo with nothing found in its 250 frames: all of them
  // are drawn, which takes long enough to be stopped in.
  std::string results = R"({"videoInfo": {"width": 1280, "height": 720, "fps": 25, "duration": 10}, "summary": {)"
                        R"("totalFrames": 250, "framesWithFace": 0, "framesWithPose": 0, "framesWithBoth": 0, )"
                        R"("syncRate": 0, "poseRecall": 0, "avgDistance": 0, "medianDistance": 0, "distanceCount": 0, )"
                        R"("under50": 0, "under100": 0, "under150": 0, "under200": 0, "under300": 0}, )"
                        R"("totalFrames": 250, "frames": [)";
  for (int i = 0; i < 250; ++i)
    results += (i ? ", " : "") + std::string(R"({"frame": )") + std::to_string(i) +
               R"(, "faceCount": 0, "faces": [], "poseCount": 0, "poses": []})";
  writeText(dir.file("empty.json"), results + "]}");
  // Stopped once the video being drawn has grown past 64 kB.
  auto drawing = [&](const std::string& out) {
    return [this, out] {
      for (const auto& e : std::filesystem::directory_iterator(dir.file(out))) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(e.path(), ec);
        if (e.path().filename().string().starts_with(".annotated.mp4.") && !ec && size > 65536) return true;
      }
      return false;
    };
  };
  // SIGUSR1 and SIGXCPU as a batch system sends them before a time limit.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGXCPU}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string out = "out" + std::to_string(sig);
    std::filesystem::create_directories(dir.file(out));
    writeText(dir.file(out + "/annotated.mp4"), "earlier");
    auto r = testing_support::runProgramUntil({ANNOTATE_BIN, FACEPOSE_DEMO_VIDEO, "empty.json", out}, dir.path(),
                                              drawing(out), sig);
    EXPECT_EQ(r.signal, sig) << r.out << r.err;
    EXPECT_EQ(files(out), std::vector<std::string>{"annotated.mp4"});
    EXPECT_EQ(readText(dir.file(out + "/annotated.mp4")), "earlier");
  }
  // Its output piped into a program that ends after five lines (`| head`):
  // the next progress line raises SIGPIPE, which ends it as before, now
  // without the temporary video.
  std::filesystem::create_directories(dir.file("piped"));
  writeText(dir.file("piped/annotated.mp4"), "earlier");
  auto piped = runProgram({"/bin/sh", "-c",
                           "{ \"$0\" \"$1\" empty.json piped; echo $? > status; } | head -n 5 > /dev/null",
                           ANNOTATE_BIN, FACEPOSE_DEMO_VIDEO},
                          dir.path());
  EXPECT_EQ(readText(dir.file("status")), std::to_string(128 + SIGPIPE) + "\n") << piped.out << piped.err;
  EXPECT_EQ(files("piped"), std::vector<std::string>{"annotated.mp4"});
  EXPECT_EQ(readText(dir.file("piped/annotated.mp4")), "earlier");
  // Started with SIGHUP ignored (nohup): it stays ignored, and the run ends
  // with every file written.
  std::filesystem::create_directories(dir.file("kept"));
  auto r = testing_support::runProgramUntil({"/usr/bin/nohup", ANNOTATE_BIN, FACEPOSE_DEMO_VIDEO, "empty.json", "kept"},
                                            dir.path(), drawing("kept"), SIGHUP);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(files("kept"), (std::vector<std::string>{"annotated.mp4", "frames.csv", "pairs.csv", "report.html"}));
}

// A colon in the output folder's name is part of the name, not a protocol
// for FFmpeg ("cannot open the file: Protocol not found" before).
TEST_F(AnnotateCli, AnOutputFolderWithAColon) {
  ASSERT_EQ(runProgram({RUN_BIN, video("people_40.mp4"), "3"}, dir.path()).status, 0);
  auto r = annotate({video("people_40.mp4"), kOutput + "result.json", "session:2"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(files("session:2"), (std::vector<std::string>{"annotated.mp4", "frames.csv", "pairs.csv", "report.html"}));
}

TEST_F(AnnotateCli, CommandLine) {
  const std::string usage = "Usage: annotate <video_path> [results_json [output_folder]]\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{}, 1, "[ERROR] missing argument video_path\n" + usage},
      {{"a.mp4", "r.json", "out", "extra"}, 1, "[ERROR] unexpected argument: extra\n" + usage},
      {{"--frames", "a.mp4"}, 1, "[ERROR] unknown option: --frames\n" + usage},
  };
  for (const Case& c : cases) {
    auto r = annotate(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  for (const char* help : {"-h", "--help"}) {
    auto r = annotate({help});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(usage, 0), 0u) << r.out;
    for (const char* argument : {"\n  video_path ", "\n  results_json ", "\n  output_folder "})
      EXPECT_NE(r.out.find(argument), std::string::npos) << argument;
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
