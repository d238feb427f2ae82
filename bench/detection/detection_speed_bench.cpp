// Milliseconds a frame for faces, poses and both, at 1280x720, 1920x1080 and 3840x2160,
// on vtest.avi frames and photos scaled to those sizes.
#include <benchmark/benchmark.h>

#include "bench_media.h"
#include "detection/pixel_records.h"

namespace facepose::bench {
namespace {

template <typename Run>
void timeFrames(benchmark::State& state, Run run) {
  const std::vector<cv::Mat> frames = timingFrames(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  Detectors& d = sharedDetectors();
  run(d, frames[0]);  // first pass of this size sets up the networks' buffers
  size_t i = 0;
  for (auto _ : state) {
    run(d, frames[i]);
    i = (i + 1) % frames.size();
  }
}

void BM_Faces(benchmark::State& state) {
  timeFrames(state, [](Detectors& d, const cv::Mat& f) { benchmark::DoNotOptimize(d.face->detectFaces(viewOf(f))); });
}

void BM_Poses(benchmark::State& state) {
  timeFrames(state, [](Detectors& d, const cv::Mat& f) { benchmark::DoNotOptimize(d.pose->detectBodies(viewOf(f))); });
}

void BM_FacesAndPoses(benchmark::State& state) {
  timeFrames(state, [](Detectors& d, const cv::Mat& f) {
    benchmark::DoNotOptimize(detectFaceAndPose(*d.face, *d.pose, viewOf(f)));
  });
}

#define FRAME_SIZES ->Args({1280, 720})->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0)
BENCHMARK(BM_Faces) FRAME_SIZES;
BENCHMARK(BM_Poses) FRAME_SIZES;
BENCHMARK(BM_FacesAndPoses) FRAME_SIZES;

}  // namespace
}  // namespace facepose::bench

BENCHMARK_MAIN();
