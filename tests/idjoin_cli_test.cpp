// idjoin as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "test_support.h"

namespace {

using testing_support::exists;
using testing_support::readText;
using testing_support::runProgram;
using testing_support::TempDir;
using testing_support::writeText;

// The usage cases compare all of standard output with this text, so any change in the program's
// wording, down to the final newline, has to be made here too.
const std::string kUsage =
    "Usage: idjoin --face-traced <face_traced.json> --pose <pose.json> --output <pose_traced.json>\n";

// The face box has its centre at (100 + 40/2, 50 + 40/2) = (120, 70). Only frame 0 is listed
// although frame_count is 2, so pose frame 1 finds no face frame.
const char* kFaces = R"({"status": "done", "frame_count": 2, "fps": 25.0, "traces": {},
  "frames": [{"frame_number": 0, "time_seconds": 0.0, "faces": [
    {"face_number": 0, "trace_id": 4, "bbox": {"x": 100, "y": 50, "width": 40, "height": 40}, "confidence": 0.98}]}]})";

// The nose is |121.5 - 120| + |72 - 70| = 3.5 px from the centre of the face in kFaces, the
// distance the success test expects. Frame 1 has no persons, which makes the total of frames (2)
// differ from the frames with a pose (1) in the report.
const char* kPoses = R"({"frame_count": 2, "fps": 25.0, "frames": [
  {"frame": 0, "timestamp": 0.0, "persons": [{"keypoints": [{"name": "nose", "x": 121.5, "y": 72.0, "confidence": 0.9}]}]},
  {"frame": 1, "timestamp": 0.04, "persons": []}]})";

// Runs the built program in a temporary directory that holds one good face file and one good pose
// file. googletest makes a new fixture object for each test, so files written by one test are not
// there for the next.
class IdjoinCli : public ::testing::Test {
 protected:
  void SetUp() override {
    writeText(dir.file("faces.json"), kFaces);
    writeText(dir.file("poses.json"), kPoses);
  }
  // Takes the arguments by value because the program's path is put in front of them. The run gets
  // the temporary directory, so tests pass bare names such as "faces.json" and find the results
  // through dir.file().
  testing_support::Result idjoin(std::vector<std::string> args) {
    args.insert(args.begin(), IDJOIN_BIN);
    return runProgram(args, dir.path());
  }
  TempDir dir;
};

TEST_F(IdjoinCli, UsageWhenAPathIsMissing) {
  // In each case at least one of the three paths does not count as given. The joined form
  // "--face-traced=faces.json" is not taken as the option, and "-h" gets the same text and status
  // as a missing path.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--pose", "poses.json", "--output", "out.json"},
      {"--face-traced", "faces.json", "--pose", "poses.json"},
      {"--face-traced", "faces.json", "--pose", "poses.json", "--output"},  // option without value
      {"--face-traced=faces.json", "--pose", "poses.json", "--output", "out.json"},
      {"-h"},
  };
  for (const auto& args : cases) {
    auto r = idjoin(args);
    // Status 1 stands for wrong usage; files that cannot be read, parsed or written give 2 in the
    // tests below.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kUsage);
    // The cases share one directory, so an output written by one of them would fail the later ones
    // as well.
    EXPECT_FALSE(exists(dir.file("out.json")));
  }
}

TEST_F(IdjoinCli, SuccessPrintsThreeProgressLinesThenTheReport) {
  // Options in another order, a stray word and an unknown switch between them.
  auto r = idjoin({"--output", "out.json", "stray", "--pose", "poses.json", "--verbose", "--face-traced", "faces.json"});
  // Stops the test here on failure, with the program's output as the message, since the checks
  // below need a finished run.
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The whole output is compared, so the order of the progress lines and the blank lines count as
  // well. With a single link of 3.5 px the average and the median are the same, and the rate is 1
  // of 1.
  EXPECT_EQ(r.out,
            "[VoviZazori] Loading face_traced.json: faces.json\n"
            "[VoviZazori] Loading pose.json: poses.json\n"
            "[VoviZazori] Matching face traces to poses (threshold: 50.0px)...\n"
            "\n=== Pose Traced Generation Report ===\n"
            "Total frames: 2\nFrames with pose: 1\n\n"
            "Matching (threshold: 50.0px):\n  Matched poses: 1\n  Unmatched poses: 0\n  Match rate: 100.0%\n\n"
            "Distance (face center \xE2\x86\x94 pose nose):\n  Average: 3.5px\n  Median:  3.5px\n\n"
            "Trace mapping:\n  trace_4: 1 poses, frames 0-0\n\n"
            "Output saved to: out.json\n");
  std::string file = readText(dir.file("out.json"));
  EXPECT_NE(file.find("\"trace_id\": 4"), std::string::npos);
  EXPECT_NE(file.find("\"match_distance\": 3.5"), std::string::npos);
}

TEST_F(IdjoinCli, LastOccurrenceOfAnOptionWins) {
  // A pose file without frames makes the two candidates easy to tell apart: the report says 0
  // frames if this one was used and 2 if poses.json was.
  writeText(dir.file("empty_poses.json"), R"({"frame_count": 0, "fps": 1, "frames": []})");
  auto r = idjoin({"--pose", "poses.json", "--face-traced", "faces.json", "--pose", "empty_poses.json", "--output", "out.json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Loading pose.json: empty_poses.json\n"), std::string::npos);
  EXPECT_NE(r.out.find("Total frames: 0\n"), std::string::npos);
}

TEST_F(IdjoinCli, BadInputLeavesAnExistingOutputUntouched) {
  // A marker text: if it is still there after a failed run, the output was neither truncated nor
  // replaced.
  writeText(dir.file("out.json"), "previous");
  // Wrong in both roles: as a pose file its "x" is a string, and as a face file its frame has no
  // "frame_number".
  writeText(dir.file("bad.json"), R"({"frame_count": 1, "fps": 1, "frames": [{"persons": [{"keypoints": [{"name": "nose", "x": "1", "y": 2, "confidence": 1}]}]}]})");
  // `lastLine` is the error line without its newline. `progressLines` counts the lines printed
  // before it: 1 when the face file fails, 2 when the pose file does, as each loading line comes
  // out before its file is read. Where poses.json is given as the face file, "status" and "traces"
  // are missing too, yet the fault inside frames[0] is the one reported.
  struct Case {
    std::vector<std::string> args;
    std::string lastLine;
    size_t progressLines;
  } cases[] = {
      {{"--face-traced", "missing.json", "--pose", "poses.json", "--output", "out.json"},
       "[ERROR] cannot read face_traced.json missing.json: No such file or directory", 1},
      {{"--face-traced", "", "--pose", "poses.json", "--output", "out.json"},
       "[ERROR] cannot read face_traced.json : No such file or directory", 1},
      {{"--face-traced", ".", "--pose", "poses.json", "--output", "out.json"},
       "[ERROR] cannot read face_traced.json .: Is a directory", 1},
      {{"--face-traced", "poses.json", "--pose", "poses.json", "--output", "out.json"},
       "[ERROR] invalid face_traced.json poses.json: frames[0]: missing key \"frame_number\"", 1},
      {{"--face-traced", "faces.json", "--pose", "bad.json", "--output", "out.json"},
       "[ERROR] invalid pose.json bad.json: frames[0].persons[0].keypoints[0].x: expected a number, found a string", 2},
      {{"--face-traced", "faces.json", "--pose", "missing.json", "--output", "out.json"},
       "[ERROR] cannot read pose.json missing.json: No such file or directory", 2},
      // Both bad: the face file is named, as it is read first.
      {{"--face-traced", "bad.json", "--pose", "bad.json", "--output", "out.json"},
       "[ERROR] invalid face_traced.json bad.json: frames[0]: missing key \"frame_number\"", 1},
      // A bad pose file is reported before an output that cannot be written.
      {{"--face-traced", "faces.json", "--pose", "bad.json", "--output", "no/such/dir/out.json"},
       "[ERROR] invalid pose.json bad.json: frames[0].persons[0].keypoints[0].x: expected a number, found a string", 2},
      // Frames are linked and written while the file is still being read:
      // a fault after a few hundred good frames still leaves nothing.
      {{"--face-traced", "faces.json", "--pose", "late_fault.json", "--output", "out.json"},
       "[ERROR] invalid pose.json late_fault.json: frames[500].persons[0].keypoints[0].confidence: is null, "
       "expected a number", 2},
  };
  // Builds 600 frames of which only number 500 is bad. The 500 before it, 0 to 499, would each
  // link to a pose or be written as unlinked, so output is well under way when the null turns up.
  std::string lateFault = R"({"frame_count": 600, "fps": 25, "frames": [)";
  for (int i = 0; i < 600; ++i)
    lateFault += std::string(i ? "," : "") + R"({"frame": )" + std::to_string(i) +
                 R"(, "persons": [{"keypoints": [{"name": "nose", "x": 121.5, "y": 72.0, "confidence": )" +
                 (i == 500 ? "null" : "0.5") + "}]}]}";
  writeText(dir.file("late_fault.json"), lateFault + "]}");
  for (const auto& c : cases) {
    auto r = idjoin(c.args);
    EXPECT_EQ(r.status, 2) << r.out;
    size_t lines = static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
    // The added 1 is the error line itself, so nothing may be printed after it or in between.
    EXPECT_EQ(lines, c.progressLines + 1) << r.out;
    // Cuts out the last line. The search starts at size - 2 to skip the final newline: in "a\nb\n"
    // it starts at index 2, finds the newline at 1 and takes "b\n" from index 2 on. With a single
    // line nothing is found, and npos + 1 wraps to 0, which takes the whole text.
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), c.lastLine + "\n");
    // Checked after each case, since all of them but the one with the missing directory name this
    // same output.
    EXPECT_EQ(readText(dir.file("out.json")), "previous");
  }
  // No temporary file is left behind either.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

// "frames" twice: the later list replaces the earlier, as for any key.
TEST_F(IdjoinCli, ALaterFramesListReplacesTheEarlierOne) {
  // The nose at (119, 70) is 1 px from the face centre (120, 70), so this list gives a link to
  // trace 4.
  const std::string later = R"([{"frame": 0, "timestamp": 0.0, "persons": [{"keypoints": [
      {"name": "nose", "x": 119, "y": 70, "confidence": 0.5}]}]}])";
  // The first list holds a frame 7 that the second lacks. If anything of it stayed, the output
  // would have one frame more than the output for once.json.
  writeText(dir.file("twice.json"), R"({"frame_count": 1, "fps": 25, "frames": [{"frame": 7, "persons": []}],
      "frames": )" + later + "}");
  writeText(dir.file("once.json"), R"({"frame_count": 1, "fps": 25, "frames": )" + later + "}");
  ASSERT_EQ(idjoin({"--face-traced", "faces.json", "--pose", "twice.json", "--output", "twice_out.json"}).status, 0);
  ASSERT_EQ(idjoin({"--face-traced", "faces.json", "--pose", "once.json", "--output", "once_out.json"}).status, 0);
  // The runs differ only in the pose file, so equal bytes mean the replaced list left no trace in
  // frames, statistics or mapping.
  EXPECT_EQ(readText(dir.file("twice_out.json")), readText(dir.file("once_out.json")));
  // Makes sure the two files are not equal merely because both lack the link.
  EXPECT_NE(readText(dir.file("once_out.json")).find("\"trace_id\": 4"), std::string::npos);
}

// The JSON kernel is chosen at run time for the processor; the portable one
// A pair of 3000 frames with a trace every `framesPerTrace` frames, as
// big_faces.json and big_poses.json in `dir` (keys and strings with
// escapes, full-precision numbers).
void writeBigPair(const TempDir& dir, int framesPerTrace) {
  std::string faces = R"({"status": "a \"quoted\"\tstatus \u00e9\\", "frame_count": 3000, "fps": 29.97, "traces": {},
      "frames": [)";
  std::string poses = R"({"frame_count": 3000, "fps": 29.97, "frames": [)";
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    // Integer division gives the trace number: with 100 frames per trace, frames 0 to 99 get trace
    // 0 and frame 2999 gets 29, 30 traces in all.
    faces += std::string(i ? "," : "") + R"({"frame_number": )" + n + R"(, "time_seconds": 0.0333667000333667, "faces": [
        {"face_number": 0, "trace_id": )" + std::to_string(i / framesPerTrace) + R"(, "bbox": {"x": 100, "y": 50, "width": 40,
        "height": 40}, "confidence": 0.98123456789012345}]})";
    poses += std::string(i ? "," : "") + R"({"frame": )" + n + R"(, "timestamp": 0.0333667000333667, "persons": [
        {"keypoints": [{"name": "nose", "x": 121.49999999999999, "y": 72.000000000000014, "confidence": 0.9},
        {"na\u006de": "left_eye", "x": 1e2, "y": -0.0, "confidence": 1.00000005960464477539062500001}]}]})";
  }
  writeText(dir.file("big_faces.json"), faces + "]}");
  writeText(dir.file("big_poses.json"), poses + "]}");
}

// must give the same bytes (a few thousand frames).
TEST_F(IdjoinCli, EveryParserKernelWritesTheSameFile) {
  writeBigPair(dir, 100);
  std::string outputs[2];
  for (int k = 0; k < 2; ++k) {
    // simdjson takes the kernel named in this variable instead of choosing one for the processor,
    // and "fallback" is its portable one. It is set in the test's own environment, from which the
    // child process inherits it.
    if (k == 1) setenv("SIMDJSON_FORCE_IMPLEMENTATION", "fallback", 1);
    auto r = idjoin({"--face-traced", "big_faces.json", "--pose", "big_poses.json", "--output", "out.json"});
    // Cleared before the assertion below, which may leave the test early; otherwise the setting
    // would stay on for the tests that follow in this process.
    unsetenv("SIMDJSON_FORCE_IMPLEMENTATION");
    ASSERT_EQ(r.status, 0) << r.out;
    // The second run writes to the same name, so the first result has to be read before the loop
    // goes on.
    outputs[k] = readText(dir.file("out.json"));
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  // Equal outputs could still be equally wrong; this name appears only if the escaped key was
  // decoded.
  EXPECT_NE(outputs[0].find("\"name\": \"left_eye\""), std::string::npos);
}

// Past a file-size limit (ulimit -f, as a batch system may set): an error
// that names the file, not a kill, and nothing left behind.
TEST_F(IdjoinCli, AFileSizeLimitIsAnErrorThatLeavesNothing) {
  // 3000 frames of two keypoints each make an output far larger than the limit set below.
  writeBigPair(dir, 100);
  writeText(dir.file("out.json"), "previous");
  // bash counts this limit in units of 1024 bytes, so files may grow to 64 KiB. The word after the
  // script fills $0, which makes "$@" start at the program, and exec puts the program in the
  // shell's place so that the status and signal seen are its own.
  auto r = runProgram({"/bin/bash", "-c", "ulimit -f 64 && exec \"$@\"", "bash", IDJOIN_BIN, "--face-traced",
                       "big_faces.json", "--pose", "big_poses.json", "--output", "out.json"},
                      dir.path());
  // Crossing the limit raises SIGXFSZ, which kills a process by default. Only if the signal is
  // ignored or handled does the write fail with the error text expected below.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("[ERROR] cannot write out.json: File too large"), std::string::npos) << r.out;
  EXPECT_EQ(readText(dir.file("out.json")), "previous");
  // Names that begin with a dot are how a left-over temporary file would show up.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

// A report too large for the output buffer goes to the file in one write;
// where that fails, the run fails.
TEST_F(IdjoinCli, AReportThatCannotBeWrittenIsAFailure) {
  writeBigPair(dir, 10);  // 300 traces: a long report
  // Each write to /dev/full fails for lack of space. Only standard output is redirected, so the
  // JSON file itself can still be written.
  auto r = runProgram({"/bin/bash", "-c", "exec \"$@\" > /dev/full", "bash", IDJOIN_BIN, "--face-traced",
                       "big_faces.json", "--pose", "big_poses.json", "--output", "out.json"},
                      dir.path());
  // The report goes to /dev/full, so the status is what is left to check; any value but 0 will do.
  EXPECT_NE(r.status, 0) << r.err;
}

TEST_F(IdjoinCli, UnwritableOutputPrintsNoReport) {
  auto r = idjoin({"--face-traced", "faces.json", "--pose", "poses.json", "--output", "no/such/dir/out.json"});
  EXPECT_EQ(r.status, 2);
  // The report ends with "Output saved to", so it must not appear when nothing was saved. The
  // progress lines may.
  EXPECT_EQ(r.out.find("Report"), std::string::npos);
  EXPECT_NE(r.out.find("[ERROR] cannot write no/such/dir/out.json: No such file or directory\n"), std::string::npos)
      << r.out;
}

}  // namespace
