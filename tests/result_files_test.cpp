// The results files the video programs write read back, through their own
// readers, as the records written: result.json (run) and
// regionscan_frames.json (regionscan).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "frames_file.h"
#include "result_file.h"

namespace {

using facepose::InputText;
using facepose::Joint;

// The document must be complete in text when write returns, because the result is taken before
// json and sink are destroyed.
template <typename Write>
std::string documentOf(Write write) {
  std::string text;
  facepose::StringSink sink(text);
  facepose::JsonWriter json(sink);
  write(json);
  return text;
}

TEST(ResultFiles, ResultJsonReadsBackAsWritten) {
  run::Output out;
  out.videoInfo = {1280, 720, static_cast<double>(29.97f), 10.010000228881836};
  // A float widened to double has a long decimal form, so these values read back equal only if
  // enough digits are written.
  out.totalFrames = 3;
  // The values cover a very small number, a fraction just under the frame height and a confidence
  // that needs all its float digits.
  facepose::PoseResult pose{{0, 12, 140, 200},
                            {{Joint::Nose, 101.25, 40.5, 0.9f}, {Joint::RightAnkle, 1e-7, 719.999, 0.30000001f}}};
  out.frames = {facepose::makeFrameResult(0, {{-3, 5, 40, 41, 0.61f}, {100, 20, 30, 30, 1.0f}}, {pose}),
                facepose::makeFrameResult(2, {}, {})};
  out.summary = {3, 1, 1, 1, 1.0, 1.0, 1, 10.111854625883547, 10.111854625883547, 1, 1, 1, 1, 1};
  const std::string text = documentOf([&](facepose::JsonWriter& json) { run::writeOutputJson(json, out); });
  auto back = run::readOutputJson(InputText(text));
  ASSERT_TRUE(back) << back.error().message;
  // The comparison is exact, with no tolerance for rounding.
  EXPECT_EQ(*back, out);

  // A stream of unknown length has no duration, and reads back without one.
  out.videoInfo.duration = std::nullopt;
  const std::string noDuration = documentOf([&](facepose::JsonWriter& json) { run::writeOutputJson(json, out); });
  // The key is left out altogether, not written as null or 0.
  EXPECT_EQ(noDuration.find("duration"), std::string::npos);
  back = run::readOutputJson(InputText(noDuration));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, out);
}

TEST(ResultFiles, RegionFramesReadBackAsWritten) {
  std::vector<regionscan::FrameResult> frames(2);
  frames[0].frame = 4;
  frames[0].faceCount = 1;
  frames[0].faces = {{470, 170, 60, 60}};
  frames[0].poseFullCount = 1;
  frames[0].posesFull = {{440, 150, 120, 300, 500.5, 200.25}};
  frames[0].poseCropCount = 1;
  frames[0].posesCrop = {{50, 60, 90, 100, 95.5, 80}};
  frames[0].cropRect = facepose::BBoxResult{400, 100, 200, 200};
  // The rest stays at its defaults: empty lists must read back empty, and the missing cropRect as
  // missing, not as a box of zeros.
  frames[1].frame = 5;
  const std::string text = documentOf([&](facepose::JsonWriter& json) { regionscan::writeFramesJson(json, frames); });
  auto back = regionscan::readFramesJson(InputText(text));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, frames);
}

}  // namespace
