/*
 * Supplies the benchmarks with detectors and BGRA test images. One factory and one detector set
 * are built on first use and then reused, while images are read from the media folder on each
 * call. Labelled photos pass from the loader to the packer, which scales them and lays them out on
 * canvases with their boxes. A model or media file that cannot be loaded ends the program with
 * status 1.
 */
#include "bench_media.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

DetectorFactory loadFactory(const DetectionConfig& config) {
  Expected<DetectorFactory> f = DetectorFactory::load(config);
  if (!f) die(f.error().message);
  return std::move(*f);
}

const DetectorFactory& sharedFactory() {
  static const DetectorFactory factory = loadFactory({});
  return factory;
}

Detectors& sharedDetectors() {
  // The factory finishes construction first, so at exit it is destroyed after the detectors made
  // from it.
  static Detectors detectors = sharedFactory().make();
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
  // Takes frames 0, 100, 200 and so on, up to eight; a shorter clip gives fewer.
  for (int i = 0; video.read(frame) && frames.size() < 8; ++i) {
    if (i % 100 != 0) continue;
    // A new Mat each time: copies of a Mat share pixels, so one reused buffer would make the
    // stored frames alike.
    cv::Mat bgra;
    cv::cvtColor(frame, bgra, cv::COLOR_BGR2BGRA);
    frames.push_back(bgra);
  }
  for (const char* photo : {"messi5.jpg", "basketball1.png", "grace_hopper.jpg", "dlib_faces/2008_007676.jpg"})
    frames.push_back(loadPhoto(photo));
  // Width and height scale independently, so proportions are not kept.
  for (cv::Mat& f : frames) cv::resize(f, f, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  return frames;
}

std::vector<Photo> labelledPhotos() {
  std::vector<Photo> out;
  for (const char* xml : {"training.xml", "testing.xml"})
    for (const LabelledImage& image : readLabelledFaces(std::string(FACEPOSE_MEDIA_DIR) + "/dlib_faces/" + xml))
      out.push_back({loadPhoto("dlib_faces/" + std::filesystem::path(image.path).filename().string()), image.faces});
  return out;
}

std::vector<Canvas> packAtFaceSize(const std::vector<Photo>& photos, int faceSize, int width, int height) {
  std::vector<Canvas> canvases;
  int x = 0, y = 0, rowHeight = 0;
  auto fresh = [&] {
    canvases.push_back({cv::Mat(height, width, CV_8UC4, cv::Scalar(110, 110, 110, 255)), {}, {}, {}});
    x = y = rowHeight = 0;
  };
  // Even with no photos, the result holds one canvas without faces.
  fresh();
  for (size_t photo = 0; photo < photos.size(); ++photo) {
    const Photo& p = photos[photo];
    std::vector<int> heights;
    for (const LabelledBox& b : p.faces) heights.push_back(static_cast<int>(b.h));
    // With an even count this picks the upper middle: heights 30, 50, 40, 80 give 50, so a
    // faceSize of 25 makes s 0.5.
    std::nth_element(heights.begin(), heights.begin() + static_cast<long>(heights.size() / 2), heights.end());
    const double s = static_cast<double>(faceSize) / heights[heights.size() / 2];
    cv::Mat scaled;
    cv::resize(p.bgra, scaled, cv::Size(), s, s, s < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    if (scaled.cols > width || scaled.rows > height) continue;
    // Wrap to a new row before testing the height, since wrapping moves y down.
    if (x + scaled.cols > width) {
      x = 0;
      y += rowHeight;
      rowHeight = 0;
    }
    if (y + scaled.rows > height) fresh();
    scaled.copyTo(canvases.back().bgra(cv::Rect(x, y, scaled.cols, scaled.rows)));
    // Reads x and y by reference, so it must run after any wrap or new canvas and before x
    // advances.
    auto placed = [&](const LabelledBox& b) {
      return LabelledBox{x + std::round(b.x * s), y + std::round(b.y * s), std::round(b.w * s), std::round(b.h * s)};
    };
    for (const LabelledBox& b : p.faces) {
      canvases.back().faces.push_back(placed(b));
      // Stays parallel to faces; skipped photos still use up their index.
      canvases.back().photoOfFace.push_back(photo);
    }
    for (const LabelledBox& b : p.alsoThere) canvases.back().alsoThere.push_back(placed(b));
    x += scaled.cols;
    rowHeight = std::max(rowHeight, scaled.rows);
  }
  return canvases;
}

}  // namespace facepose::bench
