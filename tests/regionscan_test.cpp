// regionscan's region, detection rules, statistics, files and report.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <filesystem>

#include "crop_region.h"
#include "crop_stats.h"
#include "test_support.h"

namespace regionscan {
namespace {

using facepose::BodyObservation;
using facepose::FaceResult;
using facepose::ImageView;
using facepose::Joint;
using facepose::JointPoint;

// The centre is the corner plus half the size in whole pixels, and the region reaches 1.5 face
// sizes from it on each side. In the last case 101 + 81/2 gives 141, and 141 - 121.5 = 19.5; an
// exact half of 40.5 would give 20. A negative origin moves to 0 without costing size, while the
// far edges are cut at the frame: 1790 + 180 passes 1920, so the width drops to 130.
TEST(FaceCropRect, ShiftedAtLeftAndTopTrimmedAtRightAndBottom) {
  struct Case {
    FaceResult face;
    Rect rect;
  } cases[] = {
      {{100, 50, 80, 101, 1}, {20, 0, 240, 303}},    // top -51.5 shifted to 0, full height kept
      {{0, 400, 100, 100, 1}, {0, 300, 300, 300}},   // left -100 shifted to 0, not 200 wide
      {{1850, 0, 60, 60, 1}, {1790, 0, 130, 180}},   // trimmed at the right edge
      {{101, 0, 81, 1, 1}, {19.5, 0, 243, 3}},       // odd width: half-pixel origin
  };
  for (const auto& c : cases) EXPECT_EQ(faceCropRect(c.face, 1920, 1080), c.rect);
  // Fractions are cut off, not rounded: 19.5 becomes 19 and 3.9 becomes 3.
  EXPECT_EQ(regionPixels({19.5, 0, 243, 3.9}), (BBox{19, 0, 243, 3}));
  // A negative width yields its magnitude and leaves the origin where it was, at 1790 and not
  // 1660.
  EXPECT_EQ(regionPixels({1790, 0, -130, 180}), (BBox{1790, 0, 130, 180}));
}

// A 4 x 3 frame whose pixel (x, y) holds blue = x, green = y.
struct TinyFrame {
  std::vector<uint8_t> pixels;
  TinyFrame() {
    // Rows form the outer loop, so the pixels lie row by row with no padding. The third byte is 7
    // in every pixel, which tells a copied pixel from a black one even at (0, 0), where blue and
    // green are 0 too.
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) pixels.insert(pixels.end(), {uint8_t(x), uint8_t(y), 7, 255});
  }
  // The view points into pixels, so it must not outlive the frame. The stride of 16 is 4 pixels of
  // 4 bytes.
  ImageView view() const { return {pixels.data(), 4, 3, 16}; }
};

TEST(CropRegion, TrueCropWithBlackOutsideTheFrame) {
  TinyFrame frame;
  // Only columns 2-3 and rows 1-2 of the frame fall under this box, so the crop's top-left 2 x 2
  // pixels hold picture and its last column and last row do not.
  auto crop = cropRegion(frame.view(), BBox{2, 1, 3, 3});
  ASSERT_TRUE(crop);
  ASSERT_EQ(crop->width(), 3);
  ASSERT_EQ(crop->height(), 3);
  // The start of each row is asked of the crop, so the test assumes nothing about the crop's
  // stride.
  auto px = [&](int x, int y) { return crop->row(y) + x * 4; };
  EXPECT_EQ(px(0, 0)[0], 2);  // frame (2, 1)
  EXPECT_EQ(px(0, 0)[1], 1);
  EXPECT_EQ(px(1, 1)[0], 3);  // frame (3, 2)
  EXPECT_EQ(px(1, 1)[1], 2);
  for (auto [x, y] : {std::pair{2, 0}, {0, 2}, {2, 2}}) {  // outside the frame
    EXPECT_EQ(px(x, y)[0], 0);
    EXPECT_EQ(px(x, y)[2], 0);
    // The filling is opaque black: the colours are 0 but the fourth byte stays 255.
    EXPECT_EQ(px(x, y)[3], 255);
  }
  // A box without width gives no image. The next two are refused for size: one side a single pixel
  // over the limit, then an area of 144 million pixels.
  EXPECT_FALSE(cropRegion(frame.view(), BBox{0, 0, 0, 3}));
  EXPECT_FALSE(cropRegion(frame.view(), BBox{0, 0, facepose::kMaxImageSide + 1, 3}));
  EXPECT_FALSE(cropRegion(frame.view(), BBox{0, 0, 12000, 12000}));  // beyond 100 megapixels
  auto away = cropRegion(frame.view(), BBox{100, 100, 2, 2});  // wholly outside: all black
  ASSERT_TRUE(away);
  EXPECT_EQ(away->row(0)[0], 0);
}

// Joints that are not listed keep their default point, and a joint listed twice keeps the last
// one.
BodyObservation body(std::initializer_list<std::pair<Joint, JointPoint>> joints) {
  BodyObservation b;
  for (const auto& [joint, point] : joints) b.joints[static_cast<size_t>(joint)] = point;
  return b;
}

// The nose decides whether there is a pose at all, and a confidence of 0.3f is still too low for
// it. The box then spans the confident head and shoulder joints, with 20 pixels added on each
// side.
TEST(HeadAndShoulders, FiveJointRule) {
  // Nose not confident enough: no pose, whatever else is seen.
  EXPECT_FALSE(headAndShoulders(body({{Joint::Nose, {50, 50, 0.3f}},
                                      {Joint::LeftEye, {40, 40, 0.9f}},
                                      {Joint::RightEye, {60, 40, 0.9f}},
                                      {Joint::LeftShoulder, {30, 70, 0.9f}},
                                      {Joint::RightShoulder, {70, 70, 0.9f}}})));
  // Only the nose: a 40 x 40 box at the nose less 20, stopped at 0.
  auto onlyNose = headAndShoulders(body({{Joint::Nose, {10, 50, 0.9f}}}));
  ASSERT_TRUE(onlyNose);
  // The left edge would be 10 - 20 = -10. It moves to 0 and the width stays 40, so the box is
  // shifted, not trimmed; the nose itself is reported unshifted.
  EXPECT_EQ(onlyNose->bbox, (BBox{0, 30, 40, 40}));
  EXPECT_EQ(onlyNose->noseX, 10.0);
  EXPECT_EQ(onlyNose->noseY, 50.0);
  // Hips and other joints play no part in the box.
  auto withShoulders = headAndShoulders(body({{Joint::Nose, {50, 20, 0.9f}},
                                              {Joint::LeftShoulder, {30, 40, 0.9f}},
                                              {Joint::RightShoulder, {70, 40, 0.2f}},
                                              {Joint::LeftHip, {0, 100, 0.9f}}}));
  ASSERT_TRUE(withShoulders);
  // Nose and left shoulder span x 30-50 and y 20-40, and the 20-pixel margin makes that 60 x 60 at
  // (10, 0). Counting the right shoulder, at confidence 0.2, would widen the box to 80; counting
  // the hip would make it 120 high.
  EXPECT_EQ(withShoulders->bbox, (BBox{10, 0, 60, 60}));
}

// Records the images it is shown and reports one body whose nose sits at
// the given fractions of the image's width and height.
class NoseAt : public facepose::PoseDetector {
 public:
  NoseAt(double x, double y) : x_(x), y_(y) {}
  facepose::Expected<std::vector<BodyObservation>> detectBodies(const ImageView& image) override {
    seen.push_back({image.width, image.height});
    // Scaling by the image's own size makes the nose position reveal which image was analysed. The
    // confidence of 0.9 is high enough for the nose rule to keep the body.
    return std::vector<BodyObservation>{body({{Joint::Nose, {x_ * image.width, y_ * image.height, 0.9f}}})};
  }
  // One width and height per call, in call order; empty means the detector was never called.
  std::vector<std::pair<int, int>> seen;

 private:
  double x_, y_;
};

TEST(DetectPoseInRegion, CoordinatesLocalToTheAnalysedImage) {
  std::vector<uint8_t> pixels(1920 * 1080 * 4);
  ImageView frame{pixels.data(), 1920, 1080, 1920 * 4};
  NoseAt detector(0.5, 0.5);
  // The height of 240.7 is cut to 240 whole pixels, so the nose lies at (150, 120). Adding the
  // region's origin would have given (250, 170); callers who need frame coordinates must add it
  // themselves.
  auto region = detectPoseInRegion(detector, frame, Rect{100, 50, 300, 240.7}, facepose::Showing());
  ASSERT_TRUE(region);
  ASSERT_EQ(region->size(), 1u);
  EXPECT_EQ((*region)[0].noseX, 150.0);
  EXPECT_EQ((*region)[0].noseY, 120.0);
  EXPECT_EQ(detector.seen.back(), (std::pair{300, 240}));
  NoseAt quarter(0.25, 0.25);
  // Without a region the whole frame is analysed, so local and frame coordinates are the same: a
  // quarter of 1920 x 1080 is (480, 270).
  auto full = detectPoseInRegion(quarter, frame, std::nullopt, facepose::Showing());
  ASSERT_TRUE(full);
  ASSERT_EQ(full->size(), 1u);
  EXPECT_EQ((*full)[0].noseX, 480.0);
  EXPECT_EQ((*full)[0].noseY, 270.0);
  EXPECT_EQ(quarter.seen.back(), (std::pair{1920, 1080}));
  // No region image can be made: no detection at all.
  NoseAt unused(0.5, 0.5);
  // A width of 0.5 is cut to 0, for which there is no crop. That counts as a success with no
  // poses, not as an error.
  auto none = detectPoseInRegion(unused, frame, Rect{100, 50, 0.5, 240}, facepose::Showing());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(unused.seen.empty());
}

// The box is a filler: the distances are measured from the nose alone.
FrameResult::PoseEntry nose(double x, double y) { return {0, 0, 40, 40, x, y}; }

FrameResult record(std::vector<FrameResult::FaceEntry> faces, std::vector<FrameResult::PoseEntry> full,
                   std::vector<FrameResult::PoseEntry> crop, std::optional<BBox> region = std::nullopt) {
  FrameResult r;
  // The counts are taken before the vectors are moved from. The frame number is left at its
  // default, and tests that need one set it afterwards.
  r.faceCount = static_cast<int64_t>(faces.size());
  r.poseFullCount = static_cast<int64_t>(full.size());
  r.poseCropCount = static_cast<int64_t>(crop.size());
  r.faces = std::move(faces);
  r.posesFull = std::move(full);
  r.posesCrop = std::move(crop);
  r.cropRect = region;
  return r;
}

TEST(CropStats, EveryFacePairsWithEveryPose) {
  // Face centres (50, 50) and (150, 50); a 101-wide face at x 0 has centre 50.
  std::vector<FrameResult::FaceEntry> twoFaces = {{0, 0, 101, 100}, {100, 0, 100, 100}};
  auto s = computeSummary({record(twoFaces, {nose(60, 50)}, {})});
  // One distance per face, in face order: |60 - 50| and |60 - 150|. The 101-wide face would give
  // 9.5 if its half width were not cut to whole pixels.
  EXPECT_EQ(s.fullFrameDistances, (std::vector<double>{10, 90}));
  EXPECT_TRUE(s.croppedDistances.empty());
  // Region noses are local to the region: shifted by its origin (40, 0).
  auto c = computeSummary({record(twoFaces, {}, {nose(20, 50)}, BBox{40, 0, 300, 300})});
  EXPECT_TRUE(c.fullFrameDistances.empty());
  EXPECT_EQ(c.croppedDistances, (std::vector<double>{10, 90}));
}

// A match is a distance strictly below 100. The reduction is (full - crop) / full, so 80 to 20
// gives 75% and 40 to 60 gives -50%. Averages include pairs that do not match: the first case
// compares 99.999 with 100.0, and the tiny loss keeps its minus sign after rounding.
TEST(CropStats, MatchesAveragesAndReduction) {
  struct Case {
    double full, crop;  // distances of one face to one pose each way
    int64_t fullMatches, cropMatches;
    std::string reduction;
  } cases[] = {
      {99.999, 100.0, 1, 0, "-0.0%"},
      {40, 60, 1, 1, "-50.0%"},
      {80, 20, 1, 1, "75.0%"},
      {0, 30, 1, 1, "N/A"},  // a full-frame average of exactly 0
  };
  for (const auto& c : cases) {
    // An empty face at the origin has its centre at (0, 0), so each nose's x is the distance
    // itself. The region also starts at (0, 0), so the crop nose is not shifted.
    auto s = computeSummary({record({{0, 0, 0, 0}}, {nose(c.full, 0)}, {nose(c.crop, 0)}, BBox{0, 0, 10, 10})});
    EXPECT_EQ(s.summary.fullFrameMatches, c.fullMatches);
    EXPECT_EQ(s.summary.croppedMatches, c.cropMatches);
    EXPECT_DOUBLE_EQ(s.summary.fullFrameAvgDist, c.full);
    std::string report = cropReport(s.summary, s.fullFrameDistances, s.croppedDistances);
    // The leading spaces and the newline pin the whole line, so a longer number cannot pass by
    // containing the expected one.
    EXPECT_NE(report.find("  Distance reduction: " + c.reduction + "\n"), std::string::npos) << report;
  }
}

// The face centres are (10, 10) and (110, 10). The full-frame distances are 0, 290, 190 and 100,
// 190, 90: 860 / 6 = 143.3, with 2 of 6 below 100. The region nose shifts to (10, 10), giving 0
// and 100: average 50, 1 of 2 matching. Over four frames that is 8 of 24 and 4 of 8. Percentages
// are of pairs, not frames, which is why the report needs the distance lists beside the summary.
TEST(CropStats, GoldenReport) {
  std::vector<FrameResult> frames;
  for (int i = 0; i < 4; ++i)
    frames.push_back(record({{0, 0, 20, 20}, {100, 0, 20, 20}}, {nose(10, 10), nose(300, 10), nose(200, 10)},
                            {nose(5, 5)}, BBox{5, 5, 60, 60}));
  auto s = computeSummary(frames);
  EXPECT_EQ(cropReport(s.summary, s.fullFrameDistances, s.croppedDistances),
            "\n"
            "==================================================\n"
            "  Face-Pose Cropping Experiment Report\n"
            "==================================================\n"
            "Frames analyzed: 4\n"
            "\n"
            "Full Frame Detection:\n"
            "  Avg distance: 143.3px\n"
            "  Matches (<100px): 8 (33.3%)\n"
            "\n"
            "Cropped Region Detection (3x face bbox):\n"
            "  Avg distance: 50.0px\n"
            "  Matches (<100px): 4 (50.0%)\n"
            "\n"
            "Improvement:\n"
            "  Distance reduction: 65.1%\n"
            "\n"
            "Results saved to: experiments/raro_zava_zide_rir/output/regionscan_*.json\n");
}

TEST(CropStats, NoRecords) {
  auto s = computeSummary({});
  EXPECT_EQ(s.summary, Summary{});
  std::string report = cropReport(s.summary, s.fullFrameDistances, s.croppedDistances);
  EXPECT_NE(report.find("Frames analyzed: 0\n"), std::string::npos);
  // With no pairs the average is 0.0 but the share is N/A, as there is nothing to divide by.
  // Running on into "Cropped" ties the check to the full-frame section, since the other one has
  // the same two lines.
  EXPECT_NE(report.find("  Avg distance: 0.0px\n  Matches (<100px): 0 (N/A)\n\nCropped"), std::string::npos);
  EXPECT_NE(report.find("  Distance reduction: N/A\n"), std::string::npos);
}

// Faces lose their confidence in the record, and a pose's nose keeps its fraction.
TEST(CropStats, MakeFrameResultKeepsCountsAndOrder) {
  std::vector<FaceResult> faces = {{1, 2, 3, 4, 0.5f}, {5, 6, 7, 8, 0.6f}};
  std::vector<PoseResult> full = {{{1, 1, 40, 40}, 21.5, 22.5}};
  auto r = makeFrameResult(9, faces, full, {}, std::nullopt);
  EXPECT_EQ(r.frame, 9);
  EXPECT_EQ(r.faceCount, 2);
  EXPECT_EQ(r.poseFullCount, 1);
  EXPECT_EQ(r.poseCropCount, 0);
  EXPECT_EQ(r.faces[1], (FrameResult::FaceEntry{5, 6, 7, 8}));
  EXPECT_EQ(r.posesFull[0], (FrameResult::PoseEntry{1, 1, 40, 40, 21.5, 22.5}));
}

// writeResultFiles takes no folder and uses relative paths, so each test runs inside its own
// temporary folder. The working directory belongs to the whole process: these tests must not share
// it with threads that use relative paths.
class ResultFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  // This runs before dir_ is destroyed, so the process has already left the folder by then.
  void TearDown() override { std::filesystem::current_path(old_); }
  testing_support::TempDir dir_;
  std::filesystem::path old_;
};

TEST_F(ResultFiles, BothFilesWrittenAndReplaced) {
  std::vector<FrameResult> frames = {record({{0, 0, 20, 20}}, {nose(10.5, 10)}, {nose(5, 5)}, BBox{1, 2, 60, 61}),
                                     record({}, {nose(1, 1)}, {})};
  frames[1].frame = 3;
  auto s = computeSummary(frames);
  // This leaves an empty array behind, so finding exactly two records later shows that the file
  // was replaced and not appended to.
  ASSERT_TRUE(writeResultFiles({}, Summary{}));  // an earlier run
  facepose::Status written = writeResultFiles(frames, s.summary);
  ASSERT_TRUE(written) << written.error().message;
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  ASSERT_EQ(parser.load("experiments/raro_zava_zide_rir/output/regionscan_frames.json").get(doc), simdjson::SUCCESS);
  simdjson::dom::array array = doc;
  ASSERT_EQ(array.size(), 2u);
  simdjson::dom::object first = array.at(0);
  EXPECT_EQ(int64_t(first["cropRect"]["x"]), 1);
  EXPECT_EQ(int64_t(first["cropRect"]["h"]), 61);
  EXPECT_EQ(int64_t(first["poseCropCount"]), 1);
  EXPECT_EQ(double(simdjson::dom::object(simdjson::dom::array(first["posesFull"]).at(0))["noseX"]), 10.5);
  EXPECT_EQ(double(simdjson::dom::object(simdjson::dom::array(first["posesCrop"]).at(0))["noseX"]), 5.0);  // local
  simdjson::dom::object second = array.at(1);
  // A frame without a region has no cropRect key at all, not a null; an empty list of faces is
  // still written.
  EXPECT_EQ(second["cropRect"].error(), simdjson::NO_SUCH_FIELD);
  EXPECT_EQ(int64_t(second["frame"]), 3);
  EXPECT_EQ(simdjson::dom::array(second["faces"]).size(), 0u);
  // Loading again reuses the parser's memory, so array, first and second must not be used after
  // this.
  ASSERT_EQ(parser.load("experiments/raro_zava_zide_rir/output/regionscan_summary.json").get(doc), simdjson::SUCCESS);
  simdjson::dom::object summary = doc;
  EXPECT_EQ(summary.size(), 5u);
  EXPECT_EQ(int64_t(summary["totalFrames"]), 2);
  // The region nose (5, 5) shifts by (1, 2) to (6, 7), which is 5 from the face centre (10, 10).
  // The second frame has no face and adds no pair.
  EXPECT_EQ(double(summary["croppedAvgDist"]), s.summary.croppedAvgDist);
}

TEST_F(ResultFiles, EmptyRunWritesAnEmptyArrayAndZeros) {
  ASSERT_TRUE(writeResultFiles({}, Summary{}));
  EXPECT_EQ(testing_support::readText("experiments/raro_zava_zide_rir/output/regionscan_frames.json"), "[]\n");
  // The keys are in alphabetical order, and a zero average is written as 0.0 while a zero count is
  // 0.
  EXPECT_EQ(testing_support::readText("experiments/raro_zava_zide_rir/output/regionscan_summary.json"),
            "{\n  \"croppedAvgDist\": 0.0,\n  \"croppedMatches\": 0,\n  \"fullFrameAvgDist\": 0.0,\n"
            "  \"fullFrameMatches\": 0,\n  \"totalFrames\": 0\n}\n");
}

TEST_F(ResultFiles, FolderThatCannotBeMade) {
  // The parent folder exists, so only the last part of the path can fail: a plain file already has
  // its name.
  std::filesystem::create_directories("experiments/raro_zava_zide_rir");
  testing_support::writeText("experiments/raro_zava_zide_rir/output", "x");
  facepose::Status written = writeResultFiles({}, Summary{});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "cannot create folder experiments/raro_zava_zide_rir/output: Not a directory");
}

}  // namespace
}  // namespace regionscan
