// Face tracking where the truth is known by construction.
//
//   Pans   each of dlib's labelled group photos (2 to 7 faces) made into a
//          6 s 1280x720 clip that zooms in slowly while panning across it:
//          every hand-drawn face box moves by the same known transform, so
//          each face's true path is known. Faces are found and tracked as
//          track does it (weak faces included, trackers' defaults). A true
//          face counts in a frame when it lies wholly in view; it is matched
//          to the tracked face that overlaps it most (IoU >= 0.3). A face
//          that leaves the view for longer than a trace outlives its last
//          sighting counts as a new true face when it comes back.
//          Reports identity switches per 100 true face-frames (a matched
//          face's trace id differing from the one it had when last
//          matched), the share of each true face's frames covered by its
//          most frequent trace (worst face and mean), and the time the
//          tracker takes against the time detection takes.
//          Targets: switches <= 1 per 100 face-frames, coverage >= 0.9,
//          tracking <= 5 % of detection.
//   CrowdPans/<px>   the same over crowds: all labelled photos scaled so
//          that their faces are <px> tall, packed onto 1280x720 canvases
//          (bench_media's packAtFaceSize), each canvas panned the same way.
//   Chain  track, then idjoin, on the demo video, as processes: the share of
//          the poses that get a trace id. Target >= 0.9.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "bench_media.h"
#include "child_process.h"
#include "detection/pixel_records.h"
#include "face_tracker.h"
#include "labelled_faces.h"

namespace facepose::bench {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct TruthFace {
  int64_t face = 0;  // one stay of a labelled face in view
  track::Box box;
};

// Identity figures summed over many clips.
struct PanScore {
  int64_t faceFrames = 0, switches = 0, truthFaces = 0, nextStay = 0;
  double detectMs = 0, trackMs = 0, worstCoverage = 1, coverageSum = 0;

  void report(benchmark::State& state) const {
    state.counters["true_faces"] = static_cast<double>(truthFaces);
    state.counters["switches_per_100"] = faceFrames ? 100.0 * static_cast<double>(switches) / faceFrames : 0;
    state.counters["coverage_worst"] = worstCoverage;
    state.counters["coverage_mean"] = truthFaces ? coverageSum / static_cast<double>(truthFaces) : 0;
    state.counters["tracking_pct_of_detection"] = detectMs > 0 ? 100.0 * trackMs / detectMs : 0;
  }
};

constexpr int kWidth = 1280, kHeight = 720, kFrames = 150;

// One 6 s clip over `bgra`: a window with the frame's shape, from 1.0 to 1.6
// times closer than the whole picture, drifting from the left edge to the
// right. Faces are found and followed as track does it.
Status scorePan(const cv::Mat& bgra, const std::vector<LabelledBox>& labels, Detectors& detectors,
                PanScore& score) {
  const track::TrackerOptions options;
  const double fit = std::max(static_cast<double>(kWidth) / bgra.cols, static_cast<double>(kHeight) / bgra.rows);
  track::FaceTracker tracker(options);
  std::map<int64_t, std::map<int64_t, int64_t>> idFrames;  // true face -> trace id -> frames
  std::map<int64_t, int64_t> lastId, visible;
  // A face out of view for longer than a trace outlives its last sighting
  // comes back as a new true face: no tracker can know it again.
  std::vector<int> lastInView(labels.size(), -1000);
  std::vector<int64_t> stay(labels.size(), -1);
  for (int f = 0; f < kFrames; ++f) {
    const double t = static_cast<double>(f) / (kFrames - 1);
    const double s = fit * (1.0 + 0.6 * t);
    const double viewW = kWidth / s, viewH = kHeight / s;
    const double left = (bgra.cols - viewW) * t, top = (bgra.rows - viewH) * 0.5;
    const cv::Mat warp = (cv::Mat_<double>(2, 3) << s, 0, -left * s, 0, s, -top * s);
    cv::Mat frame;
    cv::warpAffine(bgra, frame, warp, cv::Size(kWidth, kHeight), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(0, 0, 0, 255));
    std::vector<TruthFace> truth;
    for (size_t i = 0; i < labels.size(); ++i) {
      const LabelledBox& b = labels[i];
      const Box box{(b.x - left) * s, (b.y - top) * s, b.w * s, b.h * s};
      if (box.x < 0 || box.y < 0 || box.x + box.w > kWidth || box.y + box.h > kHeight) continue;
      if (f - lastInView[i] > options.maxMissed + 1) stay[i] = score.nextStay++;
      lastInView[i] = f;
      truth.push_back({stay[i], box});
    }

    auto start = Clock::now();
    auto found = detectors.face->detectFaces(viewOf(frame));
    score.detectMs += msSince(start);
    if (!found) return found.error();
    std::vector<track::FaceDetection> faces;
    for (const FaceObservation& o : *found) {
      // As the programs do with faces alone: no body here shows a head.
      if (o.needsBody) continue;
      faces.push_back({boxOf(toFaceResult(o)), o.weak});
    }
    start = Clock::now();
    const std::vector<std::optional<int64_t>> ids = tracker.update(faces);
    score.trackMs += msSince(start);

    for (const TruthFace& tf : truth) {
      ++visible[tf.face];
      ++score.faceFrames;
      int best = -1;
      double bestIou = 0.3;
      for (size_t i = 0; i < faces.size(); ++i)
        if (ids[i] && iou(faces[i].box, tf.box) >= bestIou) {
          bestIou = iou(faces[i].box, tf.box);
          best = static_cast<int>(i);
        }
      if (best < 0) continue;
      const int64_t id = *ids[static_cast<size_t>(best)];
      ++idFrames[tf.face][id];
      if (lastId.count(tf.face) && lastId[tf.face] != id) ++score.switches;
      lastId[tf.face] = id;
    }
  }
  for (const auto& [faceId, frames] : visible) {
    int64_t main = 0;
    for (const auto& [id, n] : idFrames[faceId]) main = std::max(main, n);
    const double coverage = static_cast<double>(main) / static_cast<double>(frames);
    score.worstCoverage = std::min(score.worstCoverage, coverage);
    score.coverageSum += coverage;
    ++score.truthFaces;
  }
  return {};
}

void BM_Pans(benchmark::State& state) {
  DetectionConfig tracking;
  tracking.weakFaces = true;
  Detectors detectors = loadFactory(tracking).make();
  PanScore score;
  for (auto _ : state)
    for (const Photo& photo : labelledPhotos()) {
      if (photo.faces.size() < 2) continue;
      if (Status s = scorePan(photo.bgra, photo.faces, detectors, score); !s) {
        state.SkipWithError(s.error().message.c_str());
        return;
      }
    }
  score.report(state);
}

// The same over crowds: every labelled photo scaled so that its faces are
// range(0) px tall and packed onto one 1280x720 canvas, about 40 faces side
// by side; the pan brings them to 1.6 times that size.
void BM_CrowdPans(benchmark::State& state) {
  DetectionConfig tracking;
  tracking.weakFaces = true;
  Detectors detectors = loadFactory(tracking).make();
  PanScore score;
  for (auto _ : state)
    for (const Canvas& canvas : packAtFaceSize(labelledPhotos(), static_cast<int>(state.range(0)), kWidth, kHeight)) {
      if (canvas.faces.size() < 10) continue;
      if (Status s = scorePan(canvas.bgra, canvas.faces, detectors, score); !s) {
        state.SkipWithError(s.error().message.c_str());
        return;
      }
    }
  score.report(state);
}

void BM_Chain(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("facepose_chain_" + std::to_string(getpid()));
  fs::create_directories(dir);
  double linked = 0;
  for (auto _ : state) {
    if (::bench::runChild({TRACK_BIN, FACEPOSE_DEMO_VIDEO}, dir.string()).status != 0 ||
        ::bench::runChild({IDJOIN_BIN, "--face-traced", "face_traced.json", "--pose", "pose.json", "--output",
                         "pose_traced.json"},
                        dir.string(), "out.txt")
                .status != 0) {
      state.SkipWithError("track or idjoin failed on the demo");
      break;
    }
    // The report's match rate line: "Match rate: 98.4%".
    std::ifstream in(dir / "out.txt");
    for (std::string line; std::getline(in, line);)
      if (line.find("Match rate: ") != std::string::npos) linked = std::stod(line.substr(line.find(": ") + 2)) / 100;
  }
  fs::remove_all(dir);
  state.counters["poses_linked"] = linked;
}

BENCHMARK(BM_Pans)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CrowdPans)->Arg(32)->Arg(48)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Chain)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace facepose::bench

BENCHMARK_MAIN();
