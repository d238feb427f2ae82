// How well the detectors do on real, labelled media. Each benchmark runs
// its evaluation once and reports the figures as counters.
//
//   LabelledFaces    the 43 hand-drawn face boxes of dlib's photos: face
//                    recall and precision at IoU 0.5, and for faces found the
//                    share with a pose nose inside the face box.
//                    Goals: recall, precision and nose_inside >= 0.9.
//   MosaicFaces1080  the same photos tiled 3x3 into one 1920x1080 frame
//                    (faces 30-105 px): recall of faces of 40 px and more.
//   TurnedFaces/<degrees>  the same photos turned clockwise (on a gray
//                    canvas that holds them whole), through what run
//                    reports (faces, poses, the closer look at heads): a
//                    labelled face is found when a reported face's centre
//                    lies within half its side of its turned centre (one
//                    face to one labelled face); precision, the share of
//                    faces reported that are found so; with_pose,
//                    of the faces found, those with a pose nose inside.
//                    FACEPOSE_TURNED=1 searches turned frames too.
//   VtestPeople      people of vtest.avi whose joints span 50-70 px of the
//                    576 px frame, as found by a 768 px pass of the float
//                    network: the share the shipped network and settings find.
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
#include "labelled_faces.h"
#include "detection/pixel_records.h"
#include "movenet.h"

namespace facepose::bench {
namespace {

struct Labelled {
  cv::Mat bgra;
  std::vector<LabelledBox> faces;
};

std::vector<Labelled> labelledPhotos() {
  std::vector<Labelled> out;
  for (const char* xml : {"training.xml", "testing.xml"})
    for (const LabelledImage& image : readLabelledFaces(std::string(FACEPOSE_MEDIA_DIR) + "/dlib_faces/" + xml))
      out.push_back({loadPhoto("dlib_faces/" + std::filesystem::path(image.path).filename().string()), image.faces});
  return out;
}

// For each labelled box, the index of the face matched to it (IoU >= 0.5,
// most confident faces first), or -1.
std::vector<int> match(const std::vector<FaceResult>& faces, const std::vector<LabelledBox>& boxes) {
  std::vector<size_t> order(faces.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return faces[a].confidence > faces[b].confidence; });
  std::vector<int> matched(boxes.size(), -1);
  for (size_t i : order) {
    int best = -1;
    double bestIou = 0.5;
    for (size_t g = 0; g < boxes.size(); ++g)
      if (matched[g] < 0 && iou(boxOf(faces[i]), boxes[g]) >= bestIou) {
        bestIou = iou(boxOf(faces[i]), boxes[g]);
        best = static_cast<int>(g);
      }
    if (best >= 0) matched[static_cast<size_t>(best)] = static_cast<int>(i);
  }
  return matched;
}

bool noseInside(const std::vector<PoseResult>& poses, const FaceResult& f) {
  for (const PoseResult& p : poses)
    for (const KeypointResult& k : p.keypoints)
      if (k.joint == Joint::Nose && k.x >= f.x && k.x <= f.x + f.w && k.y >= f.y && k.y <= f.y + f.h) return true;
  return false;
}

void BM_LabelledFaces(benchmark::State& state) {
  const std::vector<Labelled> photos = labelledPhotos();
  Detectors& d = sharedDetectors();
  int labelled = 0, found = 0, reported = 0, withNose = 0;
  double ms = 0;
  for (auto _ : state) {
    for (const Labelled& photo : photos) {
      const auto start = std::chrono::steady_clock::now();
      auto [faces, weak, poses] = detectFaceAndPose(*d.face, *d.pose, viewOf(photo.bgra)).value();
      ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      const std::vector<int> matched = match(faces, photo.faces);
      labelled += static_cast<int>(photo.faces.size());
      reported += static_cast<int>(faces.size());
      for (int m : matched)
        if (m >= 0) {
          ++found;
          withNose += noseInside(poses, faces[static_cast<size_t>(m)]) ? 1 : 0;
        }
    }
  }
  state.counters["labelled"] = labelled;
  state.counters["recall"] = labelled ? static_cast<double>(found) / labelled : 0;
  state.counters["precision"] = reported ? static_cast<double>(found) / reported : 0;
  state.counters["nose_inside"] = found ? static_cast<double>(withNose) / found : 0;
  state.counters["ms_per_photo"] = ms / static_cast<double>(photos.size());
}

void BM_MosaicFaces1080(benchmark::State& state) {
  const std::vector<Labelled> photos = labelledPhotos();
  cv::Mat mosaic(1080, 1920, CV_8UC4, cv::Scalar(90, 90, 90, 255));
  std::vector<LabelledBox> boxes;
  const int cellW = 640, cellH = 360;
  for (size_t i = 0; i < photos.size() && i < 9; ++i) {
    const cv::Mat& p = photos[i].bgra;
    const double s = std::min(static_cast<double>(cellW) / p.cols, static_cast<double>(cellH) / p.rows);
    const int w = static_cast<int>(p.cols * s), h = static_cast<int>(p.rows * s);
    const int x0 = static_cast<int>(i % 3) * cellW + (cellW - w) / 2, y0 = static_cast<int>(i / 3) * cellH + (cellH - h) / 2;
    cv::Mat small;
    cv::resize(p, small, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    small.copyTo(mosaic(cv::Rect(x0, y0, w, h)));
    for (const LabelledBox& b : photos[i].faces)
      boxes.push_back(LabelledBox{x0 + std::trunc(b.x * s), y0 + std::trunc(b.y * s), std::trunc(b.w * s),
                                  std::trunc(b.h * s)});
  }
  Detectors& d = sharedDetectors();
  std::vector<FaceResult> faces;
  for (auto _ : state) faces = detectFaces(*d.face, viewOf(mosaic)).value();
  const std::vector<int> matched = match(faces, boxes);
  int big = 0, bigFound = 0, found = 0;
  for (size_t g = 0; g < boxes.size(); ++g) {
    found += matched[g] >= 0;
    if (boxes[g].w >= 40) {
      ++big;
      bigFound += matched[g] >= 0;
    }
  }
  state.counters["faces_40px_up"] = big;
  state.counters["recall_40px_up"] = big ? static_cast<double>(bigFound) / big : 0;
  state.counters["recall_all"] = static_cast<double>(found) / static_cast<double>(boxes.size());
  state.counters["precision"] = faces.empty() ? 0 : static_cast<double>(found) / static_cast<double>(faces.size());
}

void BM_TurnedFaces(benchmark::State& state) {
  const double degrees = static_cast<double>(state.range(0));
  Detectors& d = sharedDetectors();
  int labelled = 0, found = 0, reported = 0, withNose = 0;
  for (auto _ : state) {
    for (const Labelled& photo : labelledPhotos()) {
      // Turned about its centre, clockwise as seen, onto a canvas that holds it.
      const cv::Point2f centre(photo.bgra.cols / 2.0f, photo.bgra.rows / 2.0f);
      cv::Mat turn = cv::getRotationMatrix2D(centre, -degrees, 1.0);
      const cv::Rect2f bounds = cv::RotatedRect(centre, photo.bgra.size(), static_cast<float>(degrees)).boundingRect2f();
      turn.at<double>(0, 2) += bounds.width / 2.0 - centre.x;
      turn.at<double>(1, 2) += bounds.height / 2.0 - centre.y;
      cv::Mat turned;
      cv::warpAffine(photo.bgra, turned, turn, cv::Size(static_cast<int>(bounds.width), static_cast<int>(bounds.height)),
                     cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(114, 114, 114, 255));
      struct Target {
        Point centre;
        double radius;
      };
      std::vector<Target> targets;
      for (const LabelledBox& b : photo.faces) {
        const Point c = b.centre();
        targets.push_back({Point{turn.at<double>(0, 0) * c.x + turn.at<double>(0, 1) * c.y + turn.at<double>(0, 2),
                                 turn.at<double>(1, 0) * c.x + turn.at<double>(1, 1) * c.y + turn.at<double>(1, 2)},
                           std::max(b.w, b.h) / 2});
      }
      auto [faces, weak, poses] = detectFaceAndPose(*d.face, *d.pose, viewOf(turned)).value();
      auto near = [](const Target& t, const FaceResult& f) {
        const Point c = boxOf(f).centre();
        return std::hypot(c.x - t.centre.x, c.y - t.centre.y) <= t.radius;
      };
      std::vector<bool> used(faces.size());
      for (const Target& t : targets) {
        ++labelled;
        for (size_t i = 0; i < faces.size(); ++i)
          if (!used[i] && near(t, faces[i])) {
            used[i] = true;
            ++found;
            withNose += noseInside(poses, faces[i]) ? 1 : 0;
            break;
          }
      }
      reported += static_cast<int>(faces.size());
    }
  }
  state.counters["labelled"] = labelled;
  state.counters["recall"] = labelled ? static_cast<double>(found) / labelled : 0;
  // One to one: a second face on one labelled face counts against it.
  state.counters["precision"] = reported ? static_cast<double>(found) / reported : 0;
  state.counters["with_pose"] = found ? static_cast<double>(withNose) / found : 0;
}

std::vector<PoseResult> poses(PoseDetector& detector, const cv::Mat& bgra) {
  std::vector<PoseResult> out;
  if (auto bodies = detector.detectBodies(viewOf(bgra)))
    for (const BodyObservation& b : *bodies)
      if (auto p = toPoseResult(b)) out.push_back(*p);
  return out;
}

double boxIou(const BBoxResult& a, const BBoxResult& b) {
  const double ix = std::min<double>(a.x + a.w, b.x + b.w) - std::max<double>(a.x, b.x);
  const double iy = std::min<double>(a.y + a.h, b.y + b.h) - std::max<double>(a.y, b.y);
  if (ix <= 0 || iy <= 0) return 0;
  return ix * iy / (static_cast<double>(a.w) * a.h + static_cast<double>(b.w) * b.h - ix * iy);
}

void BM_VtestPeople(benchmark::State& state) {
  // The reference: the float network on a 768 px input.
  DetectionConfig fine;
  fine.floatPoseNetwork = true;
  fine.poseLongSide = 768;
  Detectors referenceSet = loadFactory(fine).make();
  PoseDetector* reference = referenceSet.pose.get();
  cv::VideoCapture video(std::string(FACEPOSE_MEDIA_DIR) + "/vtest.avi");
  Detectors& d = sharedDetectors();
  int people = 0, found = 0;
  for (auto _ : state) {
    cv::Mat frame, bgra;
    for (int i = 0; video.read(frame); ++i) {
      if (i % 25 != 0) continue;
      cv::cvtColor(frame, bgra, cv::COLOR_BGR2BGRA);
      const std::vector<PoseResult> got = poses(*d.pose, bgra);
      for (const PoseResult& r : poses(*reference, bgra)) {
        const int64_t span = r.bbox.h - 40;  // the joints' own extent
        if (span < 50 || span >= 70 || r.keypoints.size() < 8) continue;
        ++people;
        found += std::any_of(got.begin(), got.end(), [&](const PoseResult& g) { return boxIou(g.bbox, r.bbox) >= 0.4; });
      }
    }
  }
  state.counters["people_50_70px"] = people;
  state.counters["recall"] = people ? static_cast<double>(found) / people : 0;
}

// The 8-bit pose network against the float one it was quantized from, same
// settings, on vtest.avi frames and the labelled photos: the share of the
// float network's people that the 8-bit one finds too (box IoU >= 0.5), and
// how far their common joints lie apart, in per cent of the person's height.
void BM_QuantizedAgreement(benchmark::State& state) {
  DetectionConfig floatNetwork;
  floatNetwork.floatPoseNetwork = true;
  Detectors referenceSet = loadFactory(floatNetwork).make();
  PoseDetector& reference = *referenceSet.pose;
  std::vector<cv::Mat> images;
  cv::VideoCapture video(std::string(FACEPOSE_MEDIA_DIR) + "/vtest.avi");
  cv::Mat frame;
  for (int i = 0; video.read(frame); ++i)
    if (i % 25 == 0) {
      cv::Mat bgra;
      cv::cvtColor(frame, bgra, cv::COLOR_BGR2BGRA);
      images.push_back(bgra);
    }
  for (const Labelled& photo : labelledPhotos()) images.push_back(photo.bgra);
  Detectors& d = sharedDetectors();
  int people = 0, found = 0, extra = 0;
  std::vector<double> offsets;
  for (auto _ : state) {
    for (const cv::Mat& img : images) {
      const std::vector<PoseResult> want = poses(reference, img);
      const std::vector<PoseResult> got = poses(*d.pose, img);
      std::vector<bool> used(got.size());
      for (const PoseResult& w : want) {
        ++people;
        int best = -1;
        double bestIou = 0.5;
        for (size_t g = 0; g < got.size(); ++g)
          if (!used[g] && boxIou(w.bbox, got[g].bbox) >= bestIou) {
            bestIou = boxIou(w.bbox, got[g].bbox);
            best = static_cast<int>(g);
          }
        if (best < 0) continue;
        ++found;
        used[static_cast<size_t>(best)] = true;
        const double height = std::max<double>(1, static_cast<double>(w.bbox.h) - 40);
        for (const KeypointResult& kw : w.keypoints)
          for (const KeypointResult& kg : got[static_cast<size_t>(best)].keypoints)
            if (kw.joint == kg.joint) offsets.push_back(std::hypot(kw.x - kg.x, kw.y - kg.y) / height * 100);
      }
      for (bool u : used) extra += u ? 0 : 1;
    }
  }
  std::sort(offsets.begin(), offsets.end());
  auto at = [&](double q) { return offsets.empty() ? 0.0 : offsets[static_cast<size_t>(q * (offsets.size() - 1))]; };
  state.counters["float_people"] = people;
  state.counters["found"] = people ? static_cast<double>(found) / people : 0;
  state.counters["extra"] = extra;
  state.counters["joint_offset_median_pct"] = at(0.5);
  state.counters["joint_offset_p90_pct"] = at(0.9);
}

BENCHMARK(BM_LabelledFaces)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MosaicFaces1080)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurnedFaces)->Arg(0)->Arg(30)->Arg(45)->Arg(60)->Arg(90)->Arg(135)->Arg(180)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VtestPeople)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuantizedAgreement)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace facepose::bench

BENCHMARK_MAIN();
