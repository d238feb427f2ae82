// The FFmpeg frame source on real files made by tests/make_videos.
#include "video_file.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/display.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "test_support.h"

namespace facepose {
namespace {

std::string video(const std::string& name) {
  std::string path = std::string(FACEPOSE_VIDEO_DIR) + "/" + name;
  if (!std::filesystem::exists(path))
    ADD_FAILURE() << path << " is missing: run scripts/test (or tests/make_videos) to make the test videos";
  return path;
}

TEST(VideoFile, PropertiesAndEveryFrame) {
  auto opened = VideoFile::open(video("pattern_120.mp4"));
  ASSERT_TRUE(opened) << opened.error().message;
  VideoFile& file = **opened;
  EXPECT_EQ(file.properties().width, 320);
  EXPECT_EQ(file.properties().height, 240);
  EXPECT_EQ(file.properties().fps, 25.0f);
  EXPECT_NEAR(file.properties().duration, 4.8, 0.05);
  int64_t images = 0;
  Sample sample;
  for (;;) {
    Expected<bool> taken = file.next(sample);
    ASSERT_TRUE(taken) << taken.error().message;
    if (!*taken) break;
    ASSERT_TRUE(sample.hasImage);
    ++images;
    const ImageView image = sample.image.view();
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 240);
    ASSERT_GE(image.stride, 320 * 4);
    // The pattern is colourful: the frame is not blank, and alpha is opaque.
    int distinct = 0;
    for (int x = 1; x < 320; ++x) distinct += image.pixels[x * 4] != image.pixels[(x - 1) * 4];
    EXPECT_GT(distinct, 3);
    EXPECT_EQ(image.pixels[3], 255);
  }
  EXPECT_EQ(images, 120);
  Expected<bool> after = file.next(sample);  // stays at the end
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
}

TEST(VideoFile, HowTheFramesAreShown) {
  // A phone clip stored sideways says to turn it a quarter clockwise, an
  // HDV-like clip to show its pixels 4:3 wide; the frames are decoded as
  // stored.
  const struct {
    const char* file;
    int64_t width, height;
    int turns;
    int pixelWidth, pixelHeight;
  } cases[] = {{"people_sideways.mp4", 540, 960, 1, 1, 1},
               {"people_upright.mp4", 960, 540, 0, 1, 1},
               {"pattern_3.mp4", 160, 120, 0, 1, 1},
               {"people_anamorphic.mp4", 720, 540, 0, 4, 3}};
  for (const auto& c : cases) {
    auto opened = VideoFile::open(video(c.file));
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ((*opened)->properties().clockwiseTurns, c.turns) << c.file;
    EXPECT_EQ((*opened)->properties().pixelWidth, c.pixelWidth) << c.file;
    EXPECT_EQ((*opened)->properties().pixelHeight, c.pixelHeight) << c.file;
    Sample sample;
    ASSERT_TRUE((*opened)->next(sample)) << c.file;
    EXPECT_EQ(sample.image.width(), c.width) << c.file;
    EXPECT_EQ(sample.image.height(), c.height) << c.file;
  }
}

TEST(VideoFile, TurnsFromTheDisplayMatrixRotation) {
  // Degrees counterclockwise, as FFmpeg reads them from the matrix.
  const struct {
    double degrees;
    int turns;
  } cases[] = {{0, 0},     {-90, 1},  {90, 3},  {180, 2},   {-180, 2}, {270, 1},   {-270, 3}, {-450, 1},
               {360, 0},   {-92, 1},  {-86, 1}, {-84, 0},   {45, 0},   {NAN, 0},   {INFINITY, 0}};
  for (const auto& c : cases) EXPECT_EQ(clockwiseTurnsForRotation(c.degrees), c.turns) << c.degrees;
}

TEST(VideoFile, TurnsOfADisplayMatrix) {
  // Matrices as FFmpeg writes them: a rotation (its angle clockwise), then
  // possibly a mirror, which leaves the frames as decoded.
  const struct {
    double clockwise;
    bool mirrored;
    int turns;
  } cases[] = {{0, false, 0}, {90, false, 1}, {180, false, 2}, {270, false, 3}, {-90, false, 3},
               {90, true, 0}, {0, true, 0},   {180, true, 0}};
  for (const auto& c : cases) {
    std::array<int32_t, 9> matrix{};
    av_display_rotation_set(matrix.data(), c.clockwise);
    if (c.mirrored) av_display_matrix_flip(matrix.data(), 1, 0);
    EXPECT_EQ(clockwiseTurnsOf(matrix), c.turns) << c.clockwise << (c.mirrored ? " mirrored" : "");
  }
  EXPECT_EQ(clockwiseTurnsOf({}), 0);  // all zeros: no picture at all
}

// The image of frame `index` of a video.
Image frameOf(const std::string& path, int index) {
  Image image;
  auto opened = VideoFile::open(path);
  if (!opened) {
    ADD_FAILURE() << opened.error().message;
    return image;
  }
  Sample sample;
  for (int i = 0; i <= index; ++i) {
    Expected<bool> taken = (*opened)->next(sample);
    if (!taken || !*taken || !sample.hasImage) {
      ADD_FAILURE() << path << " has no frame " << i;
      return image;
    }
  }
  return std::move(sample.image);
}

// How far apart two images' colour bytes are: the mean and the largest
// difference (alpha left out); -1 when their sizes differ.
std::pair<double, int> differenceOf(const Image& a, const Image& b) {
  if (a.width() != b.width() || a.height() != b.height() || a.width() == 0) return {-1, -1};
  int64_t sum = 0;
  int largest = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width() * 4; ++x) {
      if (x % 4 == 3) continue;
      const int d = std::abs(int{a.row(y)[x]} - int{b.row(y)[x]});
      sum += d;
      largest = std::max(largest, d);
    }
  return {static_cast<double>(sum) / (int64_t{a.width()} * a.height() * 3), largest};
}

// When each frame of a video is shown, as its samples say.
std::vector<double> shownAt(const std::string& path) {
  std::vector<double> seconds;
  auto opened = VideoFile::open(path);
  if (!opened) {
    ADD_FAILURE() << opened.error().message;
    return seconds;
  }
  Sample sample;
  for (;;) {
    Expected<bool> taken = (*opened)->next(sample);
    if (!taken || !*taken) break;
    seconds.push_back(sample.seconds);
  }
  return seconds;
}

TEST(VideoFile, FramesSayWhenTheyAreShown) {
  // A clip of varying frame rate whose stream says 25 fps: the frames'
  // own times, not their count over the rate (0.08 for the third frame).
  std::vector<double> expected{0, 0.04};
  for (int n = 3; n <= 27; n += 3) expected.push_back(n * 0.04);
  const std::vector<double> vfr = shownAt(video("people_vfr.mkv"));
  ASSERT_EQ(vfr.size(), expected.size());
  for (size_t i = 0; i < vfr.size(); ++i) EXPECT_NEAR(vfr[i], expected[i], 1e-9) << i;

  // A steady 25 fps clip: a frame every 0.04 s from 0.
  const std::vector<double> steady = shownAt(video("pattern_120.mp4"));
  ASSERT_EQ(steady.size(), 120u);
  // Exactly the frame's number over the rate, as the files write it.
  for (size_t i = 0; i < steady.size(); ++i) EXPECT_EQ(steady[i], static_cast<double>(i) / 25.0) << i;

  // Two MPEG-TS segments joined (the stream starts at 1.48 s): the second's
  // timestamps start again from the first's start. Times count from the
  // first frame and go on one frame period at a time instead of running
  // backwards, exactly as a steady clip's.
  const std::vector<double> joined = shownAt(video("resize_person.ts"));
  ASSERT_EQ(joined.size(), 20u);
  for (size_t i = 0; i < joined.size(); ++i) EXPECT_EQ(joined[i], static_cast<double>(i) / 25.0) << i;
}

TEST(VideoFile, AFullRangeFrameKeepsItsRange) {
  // FFV1 gives both clips as yuv420p; only the full-range one's frames say
  // so. Read as limited range, its darks and lights would be clipped and
  // every level stretched (here up to 20 levels off).
  const auto [mean, largest] =
      differenceOf(frameOf(video("pattern_full_range.mkv"), 1), frameOf(video("pattern_limited_range.mkv"), 1));
  EXPECT_GE(mean, 0);
  EXPECT_LT(mean, 1);
  EXPECT_LE(largest, 4);
}

TEST(VideoFile, HdrFramesLookLikeTheirSdrSource) {
  // The group photo as SDR video, and as a phone's HDR video (BT.2020, PQ
  // or HLG, 10 bits). Shown without tone mapping the PQ clip is dim and
  // flat and the HLG clip pale (the PQ one 14 levels off on average, up to
  // 117); brought to SDR they differ from the SDR clip only in the
  // highlights, which roll off (HLG's OOTF applied to each channel alone
  // instead of by luminance: 1.6 levels off, 12.9 in saturated pixels).
  const Image sdr = frameOf(video("people_upright.mp4"), 1);
  for (const auto& [name, most] : {std::pair{"people_pq.mp4", 1.0}, {"people_hlg_bt2100.mp4", 0.5}}) {
    const auto [mean, largest] = differenceOf(frameOf(video(name), 1), sdr);
    EXPECT_GE(mean, 0) << name;
    EXPECT_LT(mean, most) << name;
    EXPECT_LE(largest, 24) << name;
  }
}

TEST(VideoFile, OpenFailures) {
  testing_support::TempDir dir;
  testing_support::writeText(dir.file("notes.txt"), "these are not the frames you are looking for\n");
  std::string truncated = dir.file("truncated.mp4");
  std::string whole = testing_support::readText(video("pattern_120.mp4"));
  testing_support::writeText(truncated, whole.substr(0, 40));
  struct Case {
    std::string path;
    std::string message;  // the whole message, or its start followed by FFmpeg's reason
  } cases[] = {
      {video("sine.m4a"), "No video track found"},
      {dir.file("notes.txt"), "Cannot open video " + dir.file("notes.txt") + ": "},
      {dir.path(), "Cannot open video " + dir.path() + ": "},
      {dir.file("missing.mp4"), "Cannot open video " + dir.file("missing.mp4") + ": "},
      {truncated, "Cannot open video " + truncated + ": "},
  };
  for (const auto& c : cases) {
    auto opened = VideoFile::open(c.path);
    ASSERT_FALSE(opened) << c.path;
    const std::string& message = opened.error().message;
    if (c.message.back() == ' ') {
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
      EXPECT_GT(message.size(), c.message.size()) << "no reason given: " << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
  }
}

TEST(VideoFile, AnAbsurdFrameSizeIsRefusedBeforeAnythingIsDecoded) {
  // Raw YUV4MPEG streams declare their frame size in a plain text header; no
  // frame data needs to follow for FFmpeg to open them.
  testing_support::TempDir dir;
  for (const char* size : {"16384x8192", "20000x2000"}) {
    std::string header = size;
    const std::string path = dir.file(header + ".y4m");
    header.replace(header.find('x'), 1, " H");
    testing_support::writeText(path, "YUV4MPEG2 W" + header + " F25:1 Ip A1:1 C420jpeg\nFRAME\n");
    auto opened = VideoFile::open(path);
    ASSERT_FALSE(opened) << size;
    EXPECT_EQ(opened.error().message, "Video " + path + " has frames of " + size +
                                          ", beyond the limit of 16384 px a side and 100 megapixels");
  }
}

}  // namespace
}  // namespace facepose
