// run's pipeline on the demo video, timed part by part: decoding (FFmpeg and
// the BGRA conversion), detection, and the rest (records, statistics, JSON).
// Goal: the rest stays under 5 % of the wall time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "detection/model_files.h"
#include "detection/pixel_records.h"
#include "json_writer.h"
#include "sync_output.h"
#include "sync_stats.h"
#include "video_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void RunPipeline(benchmark::State& state) {
  const char* env = std::getenv("FACEPOSE_BENCH_VIDEO");
  const std::string path = env != nullptr ? env : FACEPOSE_DEMO_VIDEO;
  std::string error;
  auto detectors = facepose::loadDetectors(error);
  if (!detectors) {
    state.SkipWithError(error.c_str());
    return;
  }
  double decode = 0, detect = 0, rest = 0, wall = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    facepose::OpenFailure failure;
    auto video = facepose::VideoFile::open(path, failure, error);
    if (!video) {
      state.SkipWithError(("cannot open " + path + ": " + error).c_str());
      return;
    }
    const auto props = video->properties();
    std::vector<facepose::FrameResult> results;
    facepose::Sample sample;
    int64_t index = 0;
    decode += seconds(start, Clock::now());
    for (;;) {
      auto t0 = Clock::now();
      bool more = video->next(sample);
      auto t1 = Clock::now();
      decode += seconds(t0, t1);
      if (!more || index >= 300) break;
      auto [faces, poses] = facepose::detectFaceAndPose(*detectors->face, *detectors->pose, sample.image, props.width,
                                                        props.height);
      auto t2 = Clock::now();
      detect += seconds(t1, t2);
      results.push_back(facepose::makeFrameResult(index++, std::move(faces), std::move(poses)));
      rest += seconds(t2, Clock::now());
    }
    auto t3 = Clock::now();
    video.reset();
    auto stats = run::computeSyncSummary(results);
    std::string text;
    facepose::StringSink sink(text);
    facepose::JsonWriter json(sink);
    run::writeOutputJson(json, run::Output{{props.width, props.height, props.fps, props.duration}, index,
                                           std::move(results), stats.summary});
    benchmark::DoNotOptimize(text);
    rest += seconds(t3, Clock::now());
    wall += seconds(start, Clock::now());
    frames += index;
  }
  state.counters["frames_per_s"] = static_cast<double>(frames) / wall;
  state.counters["decode_ms_per_frame"] = decode * 1e3 / static_cast<double>(frames);
  state.counters["detect_ms_per_frame"] = detect * 1e3 / static_cast<double>(frames);
  state.counters["rest_ms_per_frame"] = rest * 1e3 / static_cast<double>(frames);
  state.counters["rest_share_pct"] = rest / wall * 100;
  state.counters["decode_share_pct"] = decode / wall * 100;
}
BENCHMARK(RunPipeline)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
