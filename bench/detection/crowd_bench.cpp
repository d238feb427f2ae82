// Crowds: small faces, and a pose for every person.
//
//   SmallFaces/<width>/<height>   the 43 hand-labelled faces of Debian's dlib
//       photos, each photo scaled so that its faces are 16 to 64 px tall and
//       packed onto gray canvases of that frame size (labels scaled with
//       them). Face recall by size band (a label counts as found by a face
//       box overlapping it with IoU >= 0.4: at 16 px a box one pixel off
//       loses a third of its overlap), and precision over all faces reported.
//       Targets: recall >= 0.9 from 24 px, >= 0.7 at 16-24 px, precision
//       >= 0.9.
//   GroupFrames/<video>   every 10th frame of a slow pan over dlib's
//       bald_guys.jpg (about 30 portraits; bench/make_bench_videos): poses
//       per detected face (a face counts when a pose's nose lies in it) and,
//       of the face-pose pairs that run's matching makes, the share under
//       50 px. Targets: >= 0.8 and >= 0.85. And how often one person shows
//       twice: a face whose centre lies in another face, a face with two
//       pose noses in it (both should be 0).
//       Also the time detection takes on such a frame on one thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "bench_media.h"
#include "detection/pixel_records.h"
#include "geometry.h"
#include "labelled_faces.h"
#include "matching.h"

namespace facepose::bench {
namespace {

void BM_SmallFaces(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const std::vector<Photo> photos = labelledPhotos();
  Detectors& d = sharedDetectors();
  struct Band {
    const char* name;
    int from, to;
    int labelled = 0, found = 0;
  } bands[] = {{"16_24", 16, 24}, {"24_32", 24, 32}, {"32_48", 32, 48}, {"48_64", 48, 65}};
  int reported = 0, right = 0;
  double ms = 0;
  int runs = 0;
  for (auto _ : state) {
    for (int faceSize = 16; faceSize <= 64; faceSize += 4)
      for (const Canvas& canvas : packAtFaceSize(photos, faceSize, width, height)) {
        const auto start = std::chrono::steady_clock::now();
        auto found = detectFaces(*d.face, viewOf(canvas.bgra));
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ++runs;
        if (!found) {
          state.SkipWithError(found.error().message.c_str());
          return;
        }
        const std::vector<FaceResult>& faces = *found;
        reported += static_cast<int>(faces.size());
        std::vector<bool> used(faces.size());
        for (const LabelledBox& label : canvas.faces) {
          int best = -1;
          double bestIou = 0.4;
          for (size_t i = 0; i < faces.size(); ++i)
            if (!used[i] && iou(boxOf(faces[i]), label) >= bestIou) {
              bestIou = iou(boxOf(faces[i]), label);
              best = static_cast<int>(i);
            }
          if (best >= 0) {
            used[static_cast<size_t>(best)] = true;
            ++right;
          }
          for (Band& band : bands)
            if (label.h >= band.from && label.h < band.to) {
              ++band.labelled;
              band.found += best >= 0;
            }
        }
      }
  }
  for (const Band& band : bands)
    state.counters[std::string("recall_") + band.name] = band.labelled ? static_cast<double>(band.found) / band.labelled : 0;
  state.counters["faces"] = 0;
  for (const Band& band : bands) state.counters["faces"] += band.labelled;
  state.counters["precision"] = reported ? static_cast<double>(right) / reported : 0;
  state.counters["ms_per_frame"] = runs ? ms / runs : 0;
}

void BM_GroupFrames(benchmark::State& state, const std::string& video) {
  const std::string path = std::string(FACEPOSE_BENCH_VIDEO_DIR) + "/" + video + ".mp4";
  Detectors& d = sharedDetectors();
  int faces = 0, withPose = 0, pairs = 0, near = 0, frames = 0, twoFaces = 0, twoPoses = 0;
  double ms = 0;
  for (auto _ : state) {
    cv::VideoCapture capture(path);
    if (!capture.isOpened()) {
      state.SkipWithError(("cannot open " + path + " (run scripts/setup)").c_str());
      return;
    }
    cv::Mat frame, bgra;
    for (int i = 0; capture.read(frame); ++i) {
      if (i % 10 != 0) continue;
      cv::cvtColor(frame, bgra, cv::COLOR_BGR2BGRA);
      const auto start = std::chrono::steady_clock::now();
      auto found = detectFaceAndPose(*d.face, *d.pose, viewOf(bgra));
      ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (!found) {
        state.SkipWithError(found.error().message.c_str());
        return;
      }
      ++frames;
      std::vector<Point> centres;
      std::vector<const KeypointResult*> noses;
      for (const PoseResult& p : found->poses) noses.push_back(noseOf(p));
      // One person, two records: a face whose centre lies in another face,
      // a face with two noses in it.
      for (const FaceResult& f : found->faces) {
        const Point c = faceCenter(f.x, f.y, f.w, f.h);
        for (const FaceResult& g : found->faces)
          twoFaces += &g != &f && g.w >= f.w && c.x >= g.x && c.x <= g.x + g.w && c.y >= g.y && c.y <= g.y + g.h;
        twoPoses += std::count_if(noses.begin(), noses.end(), [&](const KeypointResult* n) {
                      return n && n->x >= f.x && n->x <= f.x + f.w && n->y >= f.y && n->y <= f.y + f.h;
                    }) > 1;
      }
      for (const FaceResult& f : found->faces) {
        ++faces;
        centres.push_back(faceCenter(f.x, f.y, f.w, f.h));
        withPose += std::any_of(noses.begin(), noses.end(), [&](const KeypointResult* n) {
          return n && n->x >= f.x && n->x <= f.x + f.w && n->y >= f.y && n->y <= f.y + f.h;
        });
      }
      // run's matching: faces choose the nearest free nose under 500 px.
      for (const GreedyPick& pick :
           greedyNearestFirst(centres.size(), noses.size(), 500.0, [&](size_t f, size_t p) -> std::optional<double> {
             if (!noses[p]) return std::nullopt;
             return cityBlockDistance(centres[f], noses[p]->x, noses[p]->y);
           }))
        if (pick.candidate) {
          ++pairs;
          near += pick.nearest < 50;
        }
    }
  }
  state.counters["faces_per_frame"] = frames ? static_cast<double>(faces) / frames : 0;
  state.counters["poses_per_face"] = faces ? static_cast<double>(withPose) / faces : 0;
  state.counters["pairs_under_50px"] = pairs ? static_cast<double>(near) / pairs : 0;
  state.counters["ms_per_frame"] = frames ? ms / frames : 0;
  state.counters["faces_in_faces"] = twoFaces;
  state.counters["faces_with_two_poses"] = twoPoses;
}

BENCHMARK(BM_SmallFaces)->Args({1280, 720})->Args({1920, 1080})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_GroupFrames, crowd_720p, std::string("crowd_720p"))->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_GroupFrames, crowd_1080p, std::string("crowd_1080p"))->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace facepose::bench

BENCHMARK_MAIN();
