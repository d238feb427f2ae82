// run and regionscan on damaged and unusual videos (tests/make_damaged_videos):
// no crash, no hang; either a clear error with status 1, or the frames that
// could be decoded with status 0 and valid JSON files.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <cctype>
#include <filesystem>

#include "test_support.h"

namespace {

using testing_support::runProgram;
using testing_support::TempDir;

// One video and the outcome both programs must reach on it. The frame bounds are inclusive, so
// equal ones demand an exact count: rotated.mp4 must give 10 frames, while variable_rate.mkv may
// give 5 to 30.
struct Expectation {
  const char* file;
  int status;          // 0 or 1
  int64_t minFrames;   // when status 0
  int64_t maxFrames;
};

const Expectation kCorpus[] = {
    {"zero_bytes.mp4", 1, 0, 0},
    {"header_only.mp4", 0, 0, 0},  // the header opens; no frame follows it
    {"truncated_25_index_back.mp4", 1, 0, 0},
    {"truncated_50_index_back.mp4", 1, 0, 0},
    {"truncated_90_index_back.mp4", 1, 0, 0},
    {"truncated_25_index_front.mp4", 0, 0, 20},
    {"truncated_50_index_front.mp4", 0, 1, 20},
    {"truncated_90_index_front.mp4", 0, 10, 20},
    {"overwritten_middle.mp4", 0, 5, 20},
    {"resolution_change.ts", 0, 20, 20},
    {"rotated.mp4", 0, 10, 10},
    {"variable_rate.mkv", 0, 5, 30},
    {"two_video_streams.mkv", 0, 10, 10},
    {"audio_first.mp4", 0, 10, 10},
    {"one_frame.mp4", 0, 1, 1},
    {"intact.mp4", 0, 20, 20},
};

// GoogleTest finds this by argument-dependent lookup and prints the file name for a parameter
// instead of the bytes of the struct.
void PrintTo(const Expectation& e, std::ostream* os) { *os << e.file; }

std::string corpus(const std::string& name) { return std::string(FACEPOSE_DAMAGED_DIR) + "/" + name; }

// The array of frame objects of a result file, or a failure.
int64_t countFrames(const std::string& path, const char* arrayKey) {
  // The parser owns the memory that doc and frames point into, so it must outlive both; only the
  // count leaves the function.
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  auto error = parser.load(path).get(doc);
  EXPECT_EQ(error, simdjson::SUCCESS) << path << " is not valid JSON";
  // -1 lies below every minFrames in the table, so an unreadable file also fails the caller's
  // lower bound.
  if (error) return -1;
  simdjson::dom::array frames;
  // A null key means that the array is the root of the document, as in the regionscan frames file.
  if (arrayKey == nullptr) {
    EXPECT_EQ(doc.get(frames), simdjson::SUCCESS);
  } else {
    EXPECT_EQ(doc[arrayKey].get(frames), simdjson::SUCCESS);
  }
  return static_cast<int64_t>(frames.size());
}

class DamagedVideos : public ::testing::TestWithParam<Expectation> {};

TEST_P(DamagedVideos, RunEndsCleanly) {
  const Expectation& e = GetParam();
  ASSERT_TRUE(std::filesystem::exists(corpus(e.file))) << "run tests/make_damaged_videos first";
  TempDir dir;
  // The program runs inside the temporary folder, and the result is looked for under it, so tests
  // don't see each other's output.
  auto r = runProgram({RUN_BIN, corpus(e.file), "60"}, dir.path());
  ASSERT_EQ(r.status, e.status) << r.out << r.err;
  std::string result = dir.file("experiments/raro_zava_zide_rir/output/result.json");
  if (r.status == 1) {
    // The last "[ERROR] " must open the last line of output. Searching from size - 2 skips the
    // final newline: in "a\n[ERROR] b\n", 12 characters long, the newline found is at 1, and 1 + 1
    // = 2 is where the tag starts. With a single line nothing is found, and npos + 1 wraps to 0.
    EXPECT_EQ(r.out.rfind("[ERROR] "), r.out.rfind('\n', r.out.size() - 2) + 1) << r.out;
    EXPECT_FALSE(std::filesystem::exists(result));
    return;
  }
  // Status 0 requires a readable result even without frames: header_only.mp4 must give an empty
  // array, not a missing file.
  int64_t frames = countFrames(result, "frames");
  EXPECT_GE(frames, e.minFrames) << r.out;
  EXPECT_LE(frames, e.maxFrames) << r.out;
  if (std::string(e.file) == "rotated.mp4") {  // the coded size, though the frames are searched turned
    EXPECT_NE(r.out.find("Video: 160x120,"), std::string::npos) << r.out;
  }
}

TEST_P(DamagedVideos, RegionscanEndsCleanly) {
  const Expectation& e = GetParam();
  TempDir dir;
  auto r = runProgram({REGIONSCAN_BIN, corpus(e.file), "60"}, dir.path());
  ASSERT_EQ(r.status, e.status) << r.out << r.err;
  std::string frames = dir.file("experiments/raro_zava_zide_rir/output/regionscan_frames.json");
  std::string summary = dir.file("experiments/raro_zava_zide_rir/output/regionscan_summary.json");
  if (r.status == 1) {
    EXPECT_FALSE(std::filesystem::exists(frames));
    return;
  }
  int64_t n = countFrames(frames, nullptr);
  EXPECT_GE(n, e.minFrames);
  EXPECT_LE(n, e.maxFrames);
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  ASSERT_EQ(parser.load(summary).get(doc), simdjson::SUCCESS);
  // The summary and the frames file are written separately, so their counts are compared with each
  // other as well as with the table.
  EXPECT_EQ(int64_t(doc["totalFrames"]), n);
}

// Test names may hold only letters, digits and underscores, so one_frame.mp4 becomes
// one_frame_mp4. They must also be unique: two files differing only in punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Corpus, DamagedVideos, ::testing::ValuesIn(kCorpus), [](const auto& info) {
  std::string name = info.param.file;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

}  // namespace
