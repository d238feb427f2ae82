// The FFmpeg frame source on real files made by tests/make_videos.
#include "video_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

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
  OpenFailure failure;
  std::string reason;
  auto file = VideoFile::open(video("pattern_120.mp4"), failure, reason);
  ASSERT_TRUE(file) << reason;
  EXPECT_EQ(file->properties().width, 320);
  EXPECT_EQ(file->properties().height, 240);
  EXPECT_EQ(file->properties().fps, 25.0f);
  EXPECT_NEAR(file->properties().duration, 4.8, 0.05);
  int64_t images = 0;
  int64_t counted = forEachFrame(*file, 300, [&](int64_t index, const ImageView& image) {
    EXPECT_EQ(index, images);
    ++images;
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 240);
    ASSERT_GE(image.stride, 320 * 4);
    // The pattern is colourful: the frame is not blank, and alpha is opaque.
    int distinct = 0;
    for (int x = 1; x < 320; ++x) distinct += image.pixels[x * 4] != image.pixels[(x - 1) * 4];
    EXPECT_GT(distinct, 3);
    EXPECT_EQ(image.pixels[3], 255);
  });
  EXPECT_EQ(counted, 120);
  EXPECT_EQ(images, 120);
  Sample sample;
  EXPECT_FALSE(file->next(sample));  // stays at the end
}

TEST(VideoFile, OpenFailures) {
  testing_support::TempDir dir;
  testing_support::writeText(dir.file("notes.txt"), "these are not the frames you are looking for\n");
  std::string truncated = dir.file("truncated.mp4");
  std::string whole = testing_support::readText(video("pattern_120.mp4"));
  testing_support::writeText(truncated, whole.substr(0, 40));
  struct Case {
    std::string path;
    OpenFailure failure;
  } cases[] = {
      {video("sine.m4a"), OpenFailure::NoVideoTrack},
      {dir.file("notes.txt"), OpenFailure::CannotOpen},
      {dir.path(), OpenFailure::CannotOpen},
      {dir.file("missing.mp4"), OpenFailure::CannotOpen},
      {truncated, OpenFailure::CannotOpen},
  };
  for (const auto& c : cases) {
    OpenFailure failure = OpenFailure::None;
    std::string reason;
    EXPECT_FALSE(VideoFile::open(c.path, failure, reason)) << c.path;
    EXPECT_EQ(failure, c.failure) << c.path;
    EXPECT_FALSE(reason.empty());
  }
}

}  // namespace
}  // namespace facepose
