/*
 * Checks how face-trace and pose JSON text becomes records, and which message comes back when it
 * cannot. Two small wrappers turn the readers' result into an optional and an error string, and a
 * table of documents runs through them to pin down what is accepted and how faults are located.
 * Separate tests then look at field values, float rounding, repeated keys and very large or deep
 * input. The last ones call the frame-by-frame reader and the file loader directly, without the
 * wrappers.
 */
#include "trace_files.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <optional>
#include <string>
#include <vector>

namespace facepose {
namespace {

// The readers' result as a record and a message, which keeps the cases
// below short.
template <typename T>
std::optional<T> orMessage(facepose::Expected<T> result, std::string& error) {
  // `error` is written only on failure; after a success it still holds whatever the caller had in
  // it.
  if (result) return std::move(*result);
  error = result.error().message;
  return std::nullopt;
}
std::optional<FaceTraced> readFaceTraced(std::string_view doc, std::string& error) {
  // The qualified name picks the library's reader, while the unqualified calls in the tests below
  // reach this wrapper with its two arguments.
  return orMessage(facepose::readFaceTraced(InputText(doc)), error);
}
std::optional<PoseJson> readPoseJson(std::string_view doc, std::string& error) {
  return orMessage(facepose::readPoseJson(InputText(doc)), error);
}

// A valid face-trace document, with `frames` and `traces` replaceable.
std::string faceDoc(const std::string& frames = R"([{"frame_number": 1, "time_seconds": 0.5, "faces": [
    {"face_number": 0, "trace_id": 7, "bbox": {"x": 10, "y": 20, "width": 5, "height": 7}, "confidence": 0.9}]}])",
                    const std::string& traces = R"({"7": {"path": [{"frame": 1, "bbox": {"x": 10, "y": 20, "width": 5, "height": 7}, "confidence": 0.9}]}})",
                    const std::string& extra = "") {
  // `extra` lands right after the value of "traces", so it has to bring its own leading comma, as
  // `, "extra": -` does.
  return R"({"status": "ok", "frame_count": 10, "fps": 25, "frames": )" + frames + R"(, "traces": )" + traces +
         extra + "}";
}

std::string poseDoc(const std::string& frames) {
  // `frames` is pasted in unchecked, so a case can pass something that is not a list, such as
  // {"0": []}.
  return R"({"frame_count": 3, "fps": 30.0, "frames": )" + frames + "}";
}

// 0.1 has no exact binary form, so its float and double values differ and a test can tell which of
// them was stored. "y" is written as an integer to show that real fields accept one.
const std::string kKeypoint = R"({"name": "nose", "x": 1.5, "y": 2, "confidence": 0.1})";

// One document and what the reader should make of it. `name` also becomes part of the test's name,
// so it has to be unique and made of letters, digits and underscores.
struct Case {
  const char* name;
  bool face;  // which reader
  std::string doc;
  const char* error;  // nullptr: must be accepted; otherwise a part of the message
};

// googletest finds this through the namespace of Case and then shows the name of a failing case
// instead of the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReaderTable : public ::testing::TestWithParam<Case> {};

TEST_P(ReaderTable, AcceptsOrRejects) {
  const Case& c = GetParam();
  std::string error;
  // The two readers return different record types, so each branch is reduced to whether a record
  // came back.
  bool ok = c.face ? readFaceTraced(c.doc, error).has_value() : readPoseJson(c.doc, error).has_value();
  if (c.error == nullptr) {
    EXPECT_TRUE(ok) << error;
  } else {
    EXPECT_FALSE(ok);
    // A part of the message is enough, so syntax cases can ask for "not valid JSON" alone while
    // field cases give the full path to the fault.
    EXPECT_NE(error.find(c.error), std::string::npos) << "message: " << error;
    // The command line prints the message as a single [ERROR] line, which a newline inside it
    // would break in two.
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
  }
}

// Some cases mark exact borders. 4.0 is accepted for an integer but 12.5 is not, and
// 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold. Unknown keys are
// skipped, yet a syntax fault inside their values still rejects the document. In a pose file
// "frame", "timestamp" and "bbox" may be absent or null, while "keypoints" and "persons" must be
// present.
INSTANTIATE_TEST_SUITE_P(
    Documents, ReaderTable,
    ::testing::Values(
        Case{"valid_face", true, faceDoc(), nullptr},
        Case{"empty_traces", true, faceDoc("[]", "{}"), nullptr},
        Case{"unknown_keys_everywhere", true,
             faceDoc(R"([{"frame_number": 1, "time_seconds": 0, "faces": [], "x": {"deep": [1, null, true]}}])", "{}",
                     R"(, "extra": [1, "two", {"three": 3.5e10}])"),
             nullptr},
        Case{"integral_real_for_integer", true, faceDoc(R"([{"frame_number": 4.0, "time_seconds": 0, "faces": []}])", "{}"),
             nullptr},
        Case{"missing_traces", true, R"({"status": "ok", "frame_count": 1, "fps": 1, "frames": []})",
             "top level: missing key \"traces\""},
        Case{"null_status", true,
             R"({"status": null, "frame_count": 1, "fps": 1, "frames": [], "traces": {}})", "status: is null"},
        Case{"fraction_in_integer", true, faceDoc(R"([{"frame_number": 12.5, "time_seconds": 0, "faces": []}])", "{}"),
             "frames[0].frame_number: expected an integer, found a number with a fraction"},
        Case{"integer_too_large", true,
             R"({"status": "ok", "frame_count": 9223372036854775808, "fps": 1, "frames": [], "traces": {}})",
             "frame_count: integer out of the 64-bit range"},
        Case{"integer_far_too_large", true,
             R"({"status": "ok", "frame_count": 1e30, "fps": 1, "frames": [], "traces": {}})",
             "frame_count: integer out of the 64-bit range"},
        Case{"string_for_number", true,
             R"({"status": "ok", "frame_count": 1, "fps": "25", "frames": [], "traces": {}})",
             "fps: expected a number, found a string"},
        Case{"bad_trace_entry", true,
             faceDoc("[]", R"({"7": {"path": [{"frame": 1, "bbox": {"x": 1, "y": 2, "width": 3}, "confidence": 1}]}})"),
             "traces[\"7\"].path[0].bbox: missing key \"height\""},
        Case{"face_box_not_object", true,
             faceDoc(R"([{"frame_number": 1, "time_seconds": 0, "faces": [{"face_number": 0, "trace_id": 1, "bbox": [], "confidence": 1}]}])",
                     "{}"),
             "frames[0].faces[0].bbox: expected an object, found an array"},
        Case{"top_level_array", true, "[]", "top level: expected an object, found an array"},
        Case{"top_level_number", true, "42", "top level: expected an object, found a number"},
        Case{"empty_file", true, "", "not valid JSON"},
        Case{"truncated", true, faceDoc().substr(0, 40), "not valid JSON"},
        Case{"trailing_content", true, faceDoc() + " {}", "not valid JSON"},
        Case{"bad_atom_in_unknown_key", true, faceDoc("[]", "{}", R"(, "extra": [tru])"), "not valid JSON"},
        Case{"bad_number_in_unknown_key", true, faceDoc("[]", "{}", R"(, "extra": -)"), "not valid JSON"},
        Case{"invalid_utf8", true, faceDoc("[]", "{}", ", \"extra\": \"\xff\""), "not valid JSON"},
        Case{"valid_pose", false, poseDoc("[{\"frame\": 1, \"timestamp\": 0.5, \"persons\": [{\"keypoints\": [" + kKeypoint + "]}]}]"),
             nullptr},
        Case{"pose_optional_keys_absent_or_null", false,
             poseDoc("[{\"persons\": []}, {\"frame\": null, \"timestamp\": null, \"persons\": [{\"bbox\": null, \"keypoints\": []}]}]"),
             nullptr},
        Case{"pose_extra_status_key", false, R"({"status": "x", "frame_count": 0, "fps": 1, "frames": []})", nullptr},
        Case{"person_without_keypoints", false, poseDoc(R"([{"persons": [{"bbox": {"x": 1, "y": 2, "width": 3, "height": 4}}]}])"),
             "frames[0].persons[0]: missing key \"keypoints\""},
        Case{"keypoint_x_string", false,
             poseDoc(R"([{"persons": [{"keypoints": [{"name": "nose", "x": 1, "y": 2, "confidence": 1},
                    {"name": "eye", "x": 1, "y": 2, "confidence": 1}, {"name": "ear", "x": "1", "y": 2, "confidence": 1}]}]}])"),
             "frames[0].persons[0].keypoints[2].x: expected a number, found a string"},
        Case{"keypoint_confidence_null", false,
             poseDoc(R"([{"persons": [{"keypoints": [{"name": "nose", "x": 1, "y": 2, "confidence": null}]}]}])"),
             "frames[0].persons[0].keypoints[0].confidence: is null"},
        Case{"frame_fraction", false, poseDoc(R"([{"frame": 1.5, "persons": []}])"), "frames[0].frame: expected an integer"},
        Case{"persons_missing", false, poseDoc(R"([{"frame": 1}])"), "frames[0]: missing key \"persons\""},
        Case{"real_out_of_range", false, poseDoc(R"([{"timestamp": 1e999, "persons": []}])"),
             "frames[0].timestamp: number out of range"},
        Case{"frames_not_array", false, poseDoc(R"({"0": []})"), "frames: expected an array, found an object"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Readers, FaceRecordHoldsEveryField) {
  std::string error;
  auto r = readFaceTraced(faceDoc(), error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->status, "ok");
  EXPECT_EQ(r->frame_count, 10);
  // The document says 25 without a fraction; an integer in the text is accepted for a real field.
  EXPECT_EQ(r->fps, 25.0);
  ASSERT_EQ(r->frames.size(), 1u);
  EXPECT_EQ(r->frames[0].frame_number, 1);
  EXPECT_EQ(r->frames[0].time_seconds, 0.5);
  ASSERT_EQ(r->frames[0].faces.size(), 1u);
  const auto& face = r->frames[0].faces[0];
  EXPECT_EQ(face.trace_id, 7);
  EXPECT_EQ(face.bbox, (BBox{10, 20, 5, 7}));
  EXPECT_EQ(face.confidence, 0.9);
  // Trace keys stay strings in the record, so the lookup is by "7" and not by the number.
  ASSERT_EQ(r->traces.count("7"), 1u);
  EXPECT_EQ(r->traces.at("7").path.at(0).frame, 1);
}

TEST(Readers, PoseRecordDefaultsAndConfidenceAsFloat) {
  std::string error;
  // The first frame leaves out the optional keys. The second has a negative number and a
  // whole-number timestamp, both of which are accepted.
  auto r = readPoseJson(poseDoc("[{\"persons\": [{\"keypoints\": [" + kKeypoint +
                                "]}]}, {\"frame\": -3, \"timestamp\": 12, \"persons\": []}]"),
                        error);
  ASSERT_TRUE(r) << error;
  ASSERT_EQ(r->frames.size(), 2u);
  // An absent number stays empty here rather than turning into 0, so later code can still tell the
  // two apart.
  EXPECT_FALSE(r->frames[0].frame.has_value());
  EXPECT_FALSE(r->frames[0].timestamp.has_value());
  EXPECT_FALSE(r->frames[0].persons[0].bbox.has_value());
  const Keypoint& k = r->frames[0].persons[0].keypoints[0];
  EXPECT_EQ(k.name, "nose");
  EXPECT_EQ(k.x, 1.5);
  EXPECT_EQ(k.y, 2.0);
  // The f matters: the float nearest to 0.1 is not equal to the double 0.1, so the comparison
  // would fail without it.
  EXPECT_EQ(k.confidence, 0.1f);
  EXPECT_EQ(r->frames[1].frame, -3);
  EXPECT_EQ(r->frames[1].timestamp, 12.0);
}

TEST(Readers, ConfidenceIsTheFloatNearestToTheText) {
  // 1.00000005960464477539062500001 lies just above the midpoint between the
  // floats 1 and 1 + 2^-23; rounding it to a double first would land on the
  // midpoint and then round down to 1.
  std::string error;
  // 1e39 and -1e300 fit a double but lie beyond the largest float, about 3.4e38.
  auto r = readPoseJson(poseDoc(R"([{"persons": [{"keypoints": [
      {"name": "a", "x": 0, "y": 0, "confidence": 1.00000005960464477539062500001},
      {"name": "b", "x": 0, "y": 0, "confidence": 1e39}, {"name": "c", "x": 0, "y": 0, "confidence": -1e300}]}]}])"),
                        error);
  ASSERT_TRUE(r) << error;
  const auto& k = r->frames[0].persons[0].keypoints;
  // 2^-23 is the step from 1 to the next float, so this is the neighbour just above 1.
  EXPECT_EQ(k[0].confidence, 1.0f + 0x1p-23f);
  // Too large a confidence is held at the end of the float range, neither infinite nor an error. A
  // timestamp of 1e999, which is too large even for a double, is rejected in the table above.
  EXPECT_EQ(k[1].confidence, FLT_MAX);
  EXPECT_EQ(k[2].confidence, -FLT_MAX);
}

TEST(Readers, LaterDuplicateKeyWins) {
  std::string error;
  // The repeated key is not an error; the value read last replaces the first.
  auto r = readPoseJson(R"({"frame_count": 1, "frame_count": 2, "fps": 1, "frames": []})", error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->frame_count, 2);
}

TEST(Readers, SyntaxErrorsNameLineAndColumn) {
  std::string error;
  // The \n here are real line breaks, which put the stray comma after "[" on the third line of the
  // document.
  EXPECT_FALSE(readPoseJson("{\"frame_count\": 1,\n \"fps\": 1,\n \"frames\": [{\"persons\": [,]}]}", error));
  // A syntax fault also names the place in the document that was being read, as a wrong type does.
  EXPECT_NE(error.find("frames[0].persons"), std::string::npos) << error;
  EXPECT_NE(error.find("line 3"), std::string::npos) << error;
}

}  // namespace
}  // namespace facepose

namespace facepose {
namespace {

// Inputs at the edges of size: unreasonable ones get a clear error, the rest read.
TEST(ReaderLimits, NestingDeeperThanAnyRealFile) {
  // 100000 open brackets under a key the reader does not know: the depth limit has to hold for
  // skipped values too, where one call per level could exhaust the stack.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  std::string error;
  EXPECT_FALSE(readPoseJson(R"({"frame_count": 0, "fps": 1, "frames": [], "extra": )" + deep + "}", error));
  EXPECT_NE(error.find("extra[0][0]"), std::string::npos) << error;
  EXPECT_NE(error.find("nested deeper than 256 levels"), std::string::npos) << error;
  // Nesting a real tool might write still reads.
  std::string nested = std::string(200, '[') + std::string(200, ']');
  // 200 arrays inside the top-level object stay below the limit of 256.
  EXPECT_TRUE(readPoseJson(R"({"frame_count": 0, "fps": 1, "frames": [], "extra": )" + nested + "}", error)) << error;
}

TEST(ReaderLimits, MegabyteKeysAndNames) {
  // 4 << 20 is 4194304 characters; the unknown key below has half as many. Both are far beyond any
  // small fixed buffer for keys or strings.
  std::string longName(4 << 20, 'n');
  std::string doc = R"({"frame_count": 1, "fps": 1, ")" + std::string(2 << 20, 'k') + R"(": 1, "frames": [{"persons": [
      {"keypoints": [{"name": ")" + longName + R"(", "x": 1, "y": 2, "confidence": 0.5}]}]}]})";
  std::string error;
  auto r = readPoseJson(doc, error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->frames[0].persons[0].keypoints[0].name, longName);
}

TEST(ReaderLimits, ThousandsOfPersonsInAFrame) {
  std::string persons;
  for (int i = 0; i < 5000; ++i) {
    if (i) persons += ",";
    // Each x is the person's own index, so the check of the last one shows that none was dropped
    // or moved.
    persons += R"({"keypoints": [{"name": "nose", "x": )" + std::to_string(i) + R"(, "y": 2, "confidence": 0.5}]})";
  }
  std::string error;
  auto r = readPoseJson(R"({"frame_count": 1, "fps": 1, "frames": [{"frame": 0, "persons": [)" + persons + "]}]}", error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->frames[0].persons.size(), 5000u);
  EXPECT_EQ(r->frames[0].persons[4999].keypoints[0].x, 4999.0);
}

}  // namespace
}  // namespace facepose

namespace facepose {
namespace {

TEST(StreamedPoses, FramesArriveInOrderAndTheRecordKeepsNone) {
  facepose::InputText text;
  // Two "frames" lists with another key between them, so the reader has already passed on frames 4
  // and 5 when it learns that a later list replaces them.
  text.assign(R"({"fps": 25, "frames": [{"frame": 4, "persons": []}, {"frame": 5, "persons": []}],
                  "frame_count": 2, "frames": [{"frame": 9, "persons": []}]})");
  std::vector<std::optional<int64_t>> seen;
  int again = 0;
  // The first callback gets each frame as it is read, the second is called when another "frames"
  // list begins. An empty entry marks that moment in `seen`; all frames here have numbers, so it
  // cannot come from a frame.
  auto r = readPoseJsonFrames(
      text, [&](PoseJson::PoseFrame&& f) { seen.push_back(f.frame); }, [&] { seen.push_back(std::nullopt), ++again; });
  ASSERT_TRUE(r) << r.error().message;
  // The frames went to the callback, so the returned record carries only the other fields.
  EXPECT_TRUE(r->frames.empty());
  EXPECT_EQ(r->frame_count, 2);
  EXPECT_EQ(again, 1);
  // 4 and 5 are not held back, so a receiver has to drop what it has gathered when the second
  // callback comes. After that only 9 counts.
  EXPECT_EQ(seen, (std::vector<std::optional<int64_t>>{4, 5, std::nullopt, 9}));
}

TEST(InputFiles, ARegularFileReadsWholeWithZeroedSlack) {
  testing_support::TempDir dir;
  // 3 << 20 is 3145728 bytes, and the "end" added below makes the length uneven and shows whether
  // the tail was read.
  std::string content(3 << 20, 'a');  // large enough for a huge block
  content += "end";
  testing_support::writeText(dir.file("big.json"), content);
  testing_support::writeText(dir.file("small.json"), "{}");
  // One object loads the large file and then the small one, so bytes left from the first would
  // show up behind the "{}" of the second.
  facepose::InputText text;
  for (const char* name : {"big.json", "small.json"}) {
    ASSERT_TRUE(text.load(dir.file(name))) << name;
    const std::string expected = std::string(name) == "big.json" ? content : "{}";
    EXPECT_EQ(text.text(), expected);
    // simdjson may read a little past the end of its input, so the bytes after the text have to
    // belong to the buffer. The 64 compared here lie outside text() but must be readable and zero.
    const char* slack = text.text().data() + text.text().size();
    EXPECT_EQ(std::string(slack, 64), std::string(64, '\0'));
  }
  // A missing file makes load() return a result that tests as false; it does not throw.
  EXPECT_FALSE(text.load(dir.file("none.json")));
}

}  // namespace
}  // namespace facepose
