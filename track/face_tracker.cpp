#include "face_tracker.h"

#include <algorithm>
#include <cmath>

#include <opencv2/video/tracking.hpp>

#include "assignment.h"

namespace track {

namespace {

// State: centre x, centre y, width, height, and their rates a frame.
constexpr int kState = 8;
constexpr int kMeasured = 4;

cv::Mat measurement(const Box& b) {
  return (cv::Mat_<float>(kMeasured, 1) << static_cast<float>(b.x + b.w / 2), static_cast<float>(b.y + b.h / 2),
          static_cast<float>(b.w), static_cast<float>(b.h));
}

}  // namespace

struct FaceTracker::Trace {
  int64_t id = 0;
  cv::KalmanFilter filter{kState, kMeasured, 0, CV_32F};
  int missed = 0;  // frames since the last face
  int seen = 1;    // faces so far
  Box predicted;

  Trace(int64_t traceId, const Box& first) : id(traceId) {
    cv::setIdentity(filter.transitionMatrix);
    for (int i = 0; i < kMeasured; ++i) filter.transitionMatrix.at<float>(i, i + kMeasured) = 1;
    filter.measurementMatrix = cv::Mat::zeros(kMeasured, kState, CV_32F);
    for (int i = 0; i < kMeasured; ++i) filter.measurementMatrix.at<float>(i, i) = 1;
    // Boxes jitter by a pixel or two; people drift slowly, sizes more so.
    filter.processNoiseCov = cv::Mat::diag((cv::Mat_<float>(kState, 1) << 1, 1, 1, 1, 0.1f, 0.1f, 0.01f, 0.01f));
    filter.measurementNoiseCov = cv::Mat::diag((cv::Mat_<float>(kMeasured, 1) << 4, 4, 9, 9));
    // Position known from the first face, speed not at all.
    filter.errorCovPost = cv::Mat::diag((cv::Mat_<float>(kState, 1) << 4, 4, 9, 9, 100, 100, 25, 25));
    filter.statePost = cv::Mat::zeros(kState, 1, CV_32F);
    measurement(first).copyTo(filter.statePost.rowRange(0, kMeasured));
    predicted = first;
  }

  void predict() {
    const cv::Mat s = filter.predict();
    const double w = std::max(1.0f, s.at<float>(2)), h = std::max(1.0f, s.at<float>(3));
    predicted = Box{s.at<float>(0) - w / 2, s.at<float>(1) - h / 2, w, h};
  }

  void correct(const Box& b) {
    filter.correct(measurement(b));
    missed = 0;
    ++seen;
  }
};

FaceTracker::FaceTracker(const TrackerOptions& options) : options_(options) {}
FaceTracker::~FaceTracker() = default;

std::vector<std::optional<int64_t>> FaceTracker::update(const std::vector<FaceDetection>& faces) {
  for (auto& t : traces_) t->predict();

  std::vector<std::optional<int64_t>> ids(faces.size());
  std::vector<bool> traceUsed(traces_.size(), false);
  // One pass of assignment: the faces of `pick` against the traces `open` allows.
  auto pass = [&](const std::vector<size_t>& pick, double least, auto open) {
    std::vector<size_t> candidates;
    for (size_t t = 0; t < traces_.size(); ++t)
      if (!traceUsed[t] && open(*traces_[t])) candidates.push_back(t);
    std::vector<std::vector<double>> overlap(pick.size(), std::vector<double>(candidates.size()));
    for (size_t r = 0; r < pick.size(); ++r)
      for (size_t c = 0; c < candidates.size(); ++c)
        overlap[r][c] = facepose::iou(faces[pick[r]].box, traces_[candidates[c]]->predicted);
    const std::vector<int> chosen = assignBest(overlap, least);
    for (size_t r = 0; r < pick.size(); ++r) {
      if (chosen[r] < 0) continue;
      const size_t t = candidates[static_cast<size_t>(chosen[r])];
      traceUsed[t] = true;
      traces_[t]->correct(faces[pick[r]].box);
      ids[pick[r]] = traces_[t]->id;
    }
  };

  std::vector<size_t> reported, weak;
  for (size_t i = 0; i < faces.size(); ++i) (faces[i].weak ? weak : reported).push_back(i);
  // First the reported faces, against every trace; then the weak ones,
  // against the traces that had a face in the frame before.
  pass(reported, options_.matchIou, [](const Trace&) { return true; });
  pass(weak, options_.weakMatchIou, [](const Trace& t) { return t.missed == 0; });

  for (size_t t = 0; t < traces_.size(); ++t)
    if (!traceUsed[t]) ++traces_[t]->missed;
  traces_.erase(std::remove_if(traces_.begin(), traces_.end(),
                               [&](const std::unique_ptr<Trace>& t) {
                                 return t->missed > (t->seen == 1 ? options_.maxMissedOnce : options_.maxMissed);
                               }),
                traces_.end());
  for (size_t i : reported)
    if (!ids[i]) {
      traces_.push_back(std::make_unique<Trace>(nextId_, faces[i].box));
      ids[i] = nextId_++;
    }
  return ids;
}

}  // namespace track
