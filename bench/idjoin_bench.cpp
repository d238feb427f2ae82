// idjoin end to end on a large generated input pair: input MB/s and peak
// resident memory against the input size.
//
// The pair is generated once into FACEPOSE_BENCH_DIR (default: a folder in
// the build tree) with FACEPOSE_BENCH_FRAMES frames (default 120000: a pose
// file of about 1.1 GB and a face-trace file of about 150 MB).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string env(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

// Runs a program, silencing its output; returns the child's peak RSS in bytes.
long runChild(const std::vector<std::string>& argv, int& status) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return usage.ru_maxrss * 1024L;
}

void IdjoinEndToEnd(benchmark::State& state) {
  const std::string dir = env("FACEPOSE_BENCH_DIR", BENCH_DATA_DIR);
  const std::string frames = env("FACEPOSE_BENCH_FRAMES", "120000");
  fs::create_directories(dir);
  const std::string faces = dir + "/face_traced_" + frames + ".json";
  const std::string poses = dir + "/pose_" + frames + ".json";
  const std::string output = dir + "/pose_traced.json";
  int status = 0;
  if (!fs::exists(faces) || !fs::exists(poses)) {
    runChild({MAKE_INPUTS_BIN, frames, faces + ".tmp", poses + ".tmp"}, status);
    if (status != 0) {
      state.SkipWithError("input generation failed");
      return;
    }
    fs::rename(faces + ".tmp", faces);
    fs::rename(poses + ".tmp", poses);
  }
  const double inputBytes = static_cast<double>(fs::file_size(faces) + fs::file_size(poses));
  long peak = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    peak = runChild({IDJOIN_BIN, "--face-traced", faces, "--pose", poses, "--output", output}, status);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (status != 0) {
      state.SkipWithError("idjoin failed");
      return;
    }
  }
  state.counters["input_MB"] = inputBytes / 1e6;
  state.counters["input_MB_per_s"] = inputBytes / 1e6 / seconds;
  state.counters["peak_RSS_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["peak_over_input"] = static_cast<double>(peak) / inputBytes;
  state.counters["output_MB"] = static_cast<double>(fs::file_size(output)) / 1e6;
}
BENCHMARK(IdjoinEndToEnd)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
