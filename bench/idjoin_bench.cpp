// idjoin end to end, as a process, from reading the inputs to the renamed
// output file: input MB/s and peak resident memory against the input size,
// on two shapes of generated input (make_trace_inputs):
//
//   IdjoinEndToEnd/compact   120,000 frames, coordinates with 3 decimals (a
//                            pose file of about 1.1 GB and a face-trace file
//                            of about 150 MB);
//   IdjoinEndToEnd/precise   5,000 frames, every number in full double
//                            precision and a long status string with escapes
//                            (about 57 MB together);
//   VersusPython/precise     the same pair through bench/link_traces.py
//                            (json.load, a loop, json.dump) and through
//                            idjoin: the ratio of their times.
//
// The pairs are generated once into FACEPOSE_BENCH_DIR (default: a folder in
// the build tree); FACEPOSE_BENCH_FRAMES changes the compact pair's frames.
// Each run writes a new output file (an existing one is removed first).
#include <benchmark/benchmark.h>

#include "child_process.h"
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string env(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

struct Pair {
  std::string faces, poses, output;
  double bytes = 0;
};

// The input pair of a shape, generated when missing.
bool inputPair(const std::string& shape, Pair& pair) {
  const std::string dir = env("FACEPOSE_BENCH_DIR", BENCH_DATA_DIR);
  const bool precise = shape == "precise";
  const std::string frames = precise ? "5000" : env("FACEPOSE_BENCH_FRAMES", "120000");
  fs::create_directories(dir);
  const std::string stem = shape + "_" + frames;
  pair.faces = dir + "/face_traced_" + stem + ".json";
  pair.poses = dir + "/pose_" + stem + ".json";
  pair.output = dir + "/pose_traced_" + stem + ".json";
  if (!fs::exists(pair.faces) || !fs::exists(pair.poses)) {
    std::vector<std::string> argv = {MAKE_INPUTS_BIN};
    if (precise) argv.push_back("--precise");
    argv.insert(argv.end(), {frames, pair.faces + ".tmp", pair.poses + ".tmp"});
    if (bench::runChild(argv).status != 0) return false;
    fs::rename(pair.faces + ".tmp", pair.faces);
    fs::rename(pair.poses + ".tmp", pair.poses);
  }
  pair.bytes = static_cast<double>(fs::file_size(pair.faces) + fs::file_size(pair.poses));
  return true;
}

// One timed run of a linker; false when it failed.
bool timedRun(const std::vector<std::string>& argv, const Pair& pair, double& seconds, long& peak) {
  fs::remove(pair.output);
  auto start = std::chrono::steady_clock::now();
  const bench::ChildRun child = bench::runChild(argv);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  peak = child.peakBytes;
  return child.status == 0;
}

std::vector<std::string> idjoinArgs(const Pair& pair) {
  return {IDJOIN_BIN, "--face-traced", pair.faces, "--pose", pair.poses, "--output", pair.output};
}

void IdjoinEndToEnd(benchmark::State& state, const std::string& shape) {
  Pair pair;
  if (!inputPair(shape, pair)) {
    state.SkipWithError("input generation failed");
    return;
  }
  long peak = 0;
  double seconds = 0;
  for (auto _ : state) {
    if (!timedRun(idjoinArgs(pair), pair, seconds, peak)) {
      state.SkipWithError("idjoin failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["input_MB"] = pair.bytes / 1e6;
  state.counters["input_MB_per_s"] = pair.bytes / 1e6 / seconds;
  state.counters["peak_RSS_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["peak_over_input"] = static_cast<double>(peak) / pair.bytes;
  state.counters["output_MB"] = static_cast<double>(fs::file_size(pair.output)) / 1e6;
}
BENCHMARK_CAPTURE(IdjoinEndToEnd, compact, std::string("compact"))
    ->UseManualTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(IdjoinEndToEnd, precise, std::string("precise"))
    ->UseManualTime()->Iterations(1)->Repetitions(7)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond);

void VersusPython(benchmark::State& state, const std::string& shape) {
  Pair pair;
  if (!inputPair(shape, pair)) {
    state.SkipWithError("input generation failed");
    return;
  }
  double idjoinSeconds = 0, pythonSeconds = 0;
  long peak = 0;
  for (auto _ : state) {
    if (!timedRun({"python3", LINK_TRACES_PY, pair.faces, pair.poses, pair.output}, pair, pythonSeconds, peak) ||
        !timedRun(idjoinArgs(pair), pair, idjoinSeconds, peak)) {
      state.SkipWithError("a linker failed");
      return;
    }
    state.SetIterationTime(pythonSeconds);
  }
  state.counters["python_s"] = pythonSeconds;
  state.counters["idjoin_s"] = idjoinSeconds;
  state.counters["times_faster"] = pythonSeconds / idjoinSeconds;
}
BENCHMARK_CAPTURE(VersusPython, precise, std::string("precise"))
    ->UseManualTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
