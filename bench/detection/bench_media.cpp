#include "bench_media.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace facepose::bench {

namespace {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "[ERROR] %s\n", message.c_str());
  std::exit(1);
}

const std::string kMedia = FACEPOSE_MEDIA_DIR;

}  // namespace

const Models& sharedModels() {
  static const Models models = [] {
    Expected<Models> m = loadModels();
    if (!m) die(m.error().message);
    return std::move(*m);
  }();
  return models;
}

Detectors& sharedDetectors() {
  static Detectors detectors = makeDetectors(sharedModels());
  return detectors;
}

cv::Mat loadPhoto(const std::string& name) {
  cv::Mat bgr = cv::imread(kMedia + "/" + name, cv::IMREAD_COLOR);
  if (bgr.empty()) die("cannot read " + kMedia + "/" + name + " (run scripts/setup to fetch the media)");
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  return bgra;
}

std::vector<cv::Mat> timingFrames(int width, int height) {
  std::vector<cv::Mat> frames;
  cv::VideoCapture video(kMedia + "/vtest.avi");
  if (!video.isOpened()) die("cannot open " + kMedia + "/vtest.avi (run scripts/setup to fetch the media)");
  cv::Mat frame;
  for (int i = 0; video.read(frame) && frames.size() < 8; ++i) {
    if (i % 100 != 0) continue;
    cv::Mat bgra;
    cv::cvtColor(frame, bgra, cv::COLOR_BGR2BGRA);
    frames.push_back(bgra);
  }
  for (const char* photo : {"messi5.jpg", "basketball1.png", "grace_hopper.jpg", "dlib_faces/2008_007676.jpg"})
    frames.push_back(loadPhoto(photo));
  for (cv::Mat& f : frames) cv::resize(f, f, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  return frames;
}

}  // namespace facepose::bench
