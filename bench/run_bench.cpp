// The video programs' speed, as a user meets it and part by part.
//
//   Process/<program>/<video>   the program as shipped, started as a process
//                               on a video, from start-up to exit: frames a
//                               second over the whole run, and peak memory.
//   Annotate/demo               run, then annotate on its result, each as a
//                               process: annotate's time (decoding, drawing,
//                               encoding, the report) against run's.
//   Startup                     loading both networks (session creation).
//   Pipeline/<video>/<workers>  run's frame loop in this process (decoding,
//                               detection on the workers, records in order)
//                               with 1 and with 2 workers, and the share of
//                               the time taken by everything after it
//                               (statistics and the JSON text).
//   LongClip/<program>          run and track on the demo looped 16 times
//                               (4000 frames, made here with ffmpeg), as
//                               processes, after 250 and after 4000 frames:
//                               peak memory of each and what each frame
//                               between adds (the records kept until the
//                               clip is over).
//   Sideways/run                run on the demo's first 100 frames stored
//                               upright, and stored sideways with a display
//                               matrix that turns them back (as a phone
//                               stores a clip filmed upright), both made
//                               here with ffmpeg: the faces and face-pose
//                               pairs of each, and the sideways run's time
//                               against the upright one's.
//
// Videos: the demo (scripts/make_demo) and the group clips of
// bench/make_bench_videos (both made by scripts/setup).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "detection/detectors.h"
#include "frame_analysis.h"
#include "json_writer.h"
#include "sync_output.h"
#include "sync_stats.h"
#include "program_start.h"
#include "result_file.h"
#include "video_file.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A folder of its own under the system's temporary one, removed with
// everything in it on every way out.
struct ScratchDir {
  explicit ScratchDir(const std::string& name)
      : path(fs::temp_directory_path() / ("facepose_" + name + "_" + std::to_string(getpid()))) {
    fs::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path path;
};

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string videoPath(const std::string& name) {
  if (name == "demo") return FACEPOSE_DEMO_VIDEO;
  return std::string(FACEPOSE_BENCH_VIDEO_DIR) + "/" + name + ".mp4";
}

// The number after "Frames analyzed: " in a report.
int64_t framesAnalysed(const std::string& outFile) {
  std::ifstream in(outFile);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Frames analyzed: ", 0) == 0) return std::stoll(line.substr(17));
  return -1;
}

void Process(benchmark::State& state, const std::string& program, const std::string& video) {
  const std::string path = videoPath(video);
  if (!fs::exists(path)) {
    state.SkipWithError((path + " missing: run scripts/setup").c_str());
    return;
  }
  const ScratchDir scratch("bench");
  const fs::path& dir = scratch.path;
  const std::string binary = program == "run" ? RUN_BIN : REGIONSCAN_BIN;
  double wall = 0;
  int64_t frames = 0;
  long peak = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const bench::ChildRun child = bench::runChild({binary, path}, dir.string(), "out.txt");
    const int status = child.status;
    wall += secondsSince(start);
    peak = std::max(peak, child.peakBytes);
    const int64_t n = framesAnalysed((dir / "out.txt").string());
    if (status != 0 || n < 0) {
      state.SkipWithError((program + " failed on " + path).c_str());
      break;
    }
    frames += n;
  }
  state.counters["frames_per_s"] = static_cast<double>(frames) / wall;
  state.counters["peak_rss_MB"] = static_cast<double>(peak) / 1e6;
}

void LongClip(benchmark::State& state, const std::string& program) {
  const ScratchDir scratch("long");
  const fs::path& dir = scratch.path;
  const std::string clip = (dir / "demo_x16.mp4").string();
  const bench::ChildRun made = bench::runChild(
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", "15", "-i", FACEPOSE_DEMO_VIDEO, "-c", "copy", clip});
  if (made.status != 0) {
    state.SkipWithError("ffmpeg could not loop the demo: run scripts/setup");
    return;
  }
  const std::string binary = program == "run" ? RUN_BIN : TRACK_BIN;
  long peak[2] = {0, 0};
  const int64_t frames[2] = {250, 4000};
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      std::vector<std::string> argv{binary, clip, std::to_string(frames[i])};
      if (program == "track") argv.push_back((dir / "out").string());
      const bench::ChildRun child = bench::runChild(argv, dir.string());
      if (child.status != 0) {
        state.SkipWithError((program + " failed on " + clip).c_str());
        break;
      }
      peak[i] = child.peakBytes;
    }
  }
  state.counters["peak_250_MB"] = static_cast<double>(peak[0]) / 1e6;
  state.counters["peak_4000_MB"] = static_cast<double>(peak[1]) / 1e6;
  state.counters["KB_per_frame"] =
      static_cast<double>(peak[1] - peak[0]) / 1e3 / static_cast<double>(frames[1] - frames[0]);
}

void Sideways(benchmark::State& state) {
  const ScratchDir scratch("sideways");
  const fs::path& dir = scratch.path;
  const std::string upright = (dir / "upright.mp4").string(), turned = (dir / "turned.mp4").string(),
                    sideways = (dir / "sideways.mp4").string();
  // Both encoded alike; FFmpeg writes a display matrix when copying a
  // stream, not when encoding it.
  auto ffmpeg = [](const std::string& in, const std::string& filter, const std::string& out) {
    return bench::runChild({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in, "-vf", filter, "-frames:v", "100",
                            "-an", "-c:v", "libx264", "-preset", "veryfast", "-crf", "12", "-pix_fmt", "yuv444p", out})
               .status == 0;
  };
  if (!ffmpeg(FACEPOSE_DEMO_VIDEO, "null", upright) || !ffmpeg(FACEPOSE_DEMO_VIDEO, "transpose=cclock", turned) ||
      bench::runChild({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", turned, "-c", "copy", "-metadata:s:v:0",
                       "rotate=270", sideways})
              .status != 0) {
    state.SkipWithError("ffmpeg could not make the clips: run scripts/setup");
    return;
  }
  double seconds[2] = {0, 0};
  int64_t faces[2] = {0, 0}, pairs[2] = {0, 0};
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      const auto start = Clock::now();
      const bench::ChildRun child = bench::runChild({RUN_BIN, i == 0 ? upright : sideways}, dir.string());
      seconds[i] += secondsSince(start);
      facepose::InputText text;
      if (child.status != 0 || !text.load((dir / "experiments/raro_zava_zide_rir/output/result.json").string())) {
        state.SkipWithError("run failed on the clips");
        break;
      }
      auto result = run::readOutputJson(text);
      if (!result) {
        state.SkipWithError(result.error().message.c_str());
        break;
      }
      faces[i] = pairs[i] = 0;
      for (const facepose::FrameResult& f : result->frames) faces[i] += static_cast<int64_t>(f.faces.size());
      pairs[i] = result->summary.distanceCount;
    }
  }
  state.counters["faces_upright"] = static_cast<double>(faces[0]);
  state.counters["faces_sideways"] = static_cast<double>(faces[1]);
  state.counters["pairs_upright"] = static_cast<double>(pairs[0]);
  state.counters["pairs_sideways"] = static_cast<double>(pairs[1]);
  state.counters["time_sideways_over_upright"] = seconds[1] / seconds[0];
}

void Startup(benchmark::State& state) {
  for (auto _ : state) {
    auto detectors = facepose::DetectorFactory::load();
    if (!detectors) {
      state.SkipWithError(detectors.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(detectors);
  }
}

void Pipeline(benchmark::State& state, const std::string& video) {
  const int workerCount = static_cast<int>(state.range(0));
  auto detectors = facepose::DetectorFactory::load();
  if (!detectors) {
    state.SkipWithError(detectors.error().message.c_str());
    return;
  }
  std::vector<facepose::Detectors> workers = detectors->makeWorkers(workerCount);
  double loop = 0, rest = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto opened = facepose::VideoFile::open(videoPath(video));
    if (!opened) {
      state.SkipWithError(opened.error().message.c_str());
      return;
    }
    const facepose::VideoProperties props = (*opened)->properties();
    facepose::Progress quiet;
    quiet.print = [](const std::string&) {};
    auto results = run::analyseFrames(
        **opened, 300, workers, facepose::Showing(props.clockwiseTurns, props.pixelWidth, props.pixelHeight), quiet);
    if (!results) {
      state.SkipWithError(results.error().message.c_str());
      return;
    }
    loop += secondsSince(start);
    start = Clock::now();
    const int64_t n = static_cast<int64_t>(results->size());
    run::SyncStatistics stats = run::computeSyncSummary(*results);
    std::string text;
    facepose::StringSink sink(text);
    facepose::JsonWriter json(sink);
    run::writeOutputJson(json, run::Output{{props.width, props.height, props.fps, props.duration}, n,
                                           std::move(*results), stats.summary});
    benchmark::DoNotOptimize(text);
    rest += secondsSince(start);
    frames += n;
  }
  state.counters["frames_per_s"] = static_cast<double>(frames) / (loop + rest);
  state.counters["ms_per_frame"] = loop * 1e3 / static_cast<double>(frames);
  state.counters["rest_share_pct"] = rest / (loop + rest) * 100;
}

void Annotate(benchmark::State& state) {
  const std::string path = videoPath("demo");
  const ScratchDir scratch("bench_annotate");
  const fs::path& dir = scratch.path;
  double runSeconds = 0, annotateSeconds = 0;
  long peak = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const int ran = bench::runChild({RUN_BIN, path}, dir.string(), "out.txt").status;
    runSeconds += secondsSince(start);
    start = Clock::now();
    const bench::ChildRun annotated = bench::runChild({ANNOTATE_BIN, path}, dir.string(), "out.txt");
    annotateSeconds += secondsSince(start);
    peak = std::max(peak, annotated.peakBytes);
    if (ran != 0 || annotated.status != 0) {
      state.SkipWithError("run or annotate failed on the demo");
      break;
    }
  }
  state.counters["run_s"] = runSeconds / static_cast<double>(state.iterations());
  state.counters["annotate_s"] = annotateSeconds / static_cast<double>(state.iterations());
  state.counters["annotate_pct_of_run"] = annotateSeconds / runSeconds * 100;
  state.counters["annotate_peak_rss_MB"] = static_cast<double>(peak) / 1e6;
}

void registerAll() {
  for (const char* video : {"demo", "group_720p", "group_1080p", "crowd_720p"})
    benchmark::RegisterBenchmark((std::string("Process/run/") + video).c_str(), Process, "run", video)
        ->Iterations(3)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
  benchmark::RegisterBenchmark("Process/regionscan/demo", Process, "regionscan", "demo")
      ->Iterations(3)
      ->Unit(benchmark::kSecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("Annotate/demo", Annotate)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
  for (const char* program : {"run", "track"})
    benchmark::RegisterBenchmark((std::string("LongClip/") + program).c_str(), LongClip, program)
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
  benchmark::RegisterBenchmark("Sideways/run", Sideways)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
  benchmark::RegisterBenchmark("Startup", Startup)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
  for (const char* video : {"demo", "group_720p"})
    benchmark::RegisterBenchmark((std::string("Pipeline/") + video).c_str(), Pipeline, video)
        ->Arg(1)
        ->Arg(2)
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  facepose::startVideoProgram();
  registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
