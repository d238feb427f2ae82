// annotate: what run or regionscan found, drawn on the video, a report and
// the tables behind it.
//
//   annotate <video_path> [results_json [output_folder]]
//
// results_json is run's result.json (by default
// experiments/raro_zava_zide_rir/output/result.json under the current
// folder), regionscan's regionscan_frames.json or track's people.json (each
// person drawn in a colour of their own with their id, and the report lists
// the people with a strip of when each is on screen); which one is told by
// the content, and results made from another video are refused. Writes into
// output_folder (by default the folder of results_json):
//   annotated.mp4  the analysed frames with the detections drawn, at the
//                  video's size and frame rate, H.264 (overlay.h);
//   report.html    where the results came from, the figures, a timeline, the
//                  distance histogram and the frames worth a look
//                  (report_html.h);
//   pairs.csv      run's face-pose pairs, and the faces and poses left alone
//                  (run's results only), and frames.csv, the counts of every
//                  frame (exports.h).
//
// Progress goes to standard output, errors to standard error. Exit status: 0
// after every file is written (and after -h / --help); 1 for a wrong command
// line or a video that cannot be opened; 2 when the results file is missing,
// not valid or not made from this video, or a file cannot be written. Each
// file is written under a temporary name and renamed when complete.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "command_line.h"
#include "console.h"
#include "exports.h"
#include "frame_driver.h"
#include "frame_times.h"
#include "gallery.h"
#include "overlay.h"
#include "program_start.h"
#include "report_html.h"
#include "results_file.h"
#include "safe_write.h"
#include "stop_signals.h"
#include "video_encoder.h"
#include "video_file.h"
#include "video_start.h"

#ifndef FACEPOSE_VERSION
#error "FACEPOSE_VERSION must be defined by the build"
#endif

namespace {

constexpr int kExitStartup = 1;
constexpr int kExitFailure = 2;
constexpr size_t kGallerySize = 12;
const char* const kDefaultResults = "experiments/raro_zava_zide_rir/output/result.json";

using facepose::say;

const facepose::CommandForm kCommand{
    "annotate",
    "Draws what run, regionscan or track found on the video (annotated.mp4) and writes a report (report.html) and the "
    "pairs and per-frame counts (pairs.csv, frames.csv).",
    {{"video_path", "the video that was analysed", true},
     {"results_json",
      "run's result.json, regionscan's regionscan_frames.json or track's people.json (default: "
      "experiments/raro_zava_zide_rir/output/result.json)",
      false},
     {"output_folder", "where the files go (default: the folder of results_json; made when missing)", false}}};

int failure(const std::string& message, int status) {
  facepose::warn("[ERROR] " + message);
  return status;
}

std::string progressLine(const annotate::FrameMarks& f, annotate::ResultsKind kind) {
  return "  Frame " + std::to_string(f.frame) + ": " + std::to_string(f.faces.size()) + " faces, " +
         std::to_string(f.poses.size()) + " poses, " +
         (kind == annotate::ResultsKind::RegionScan ? std::to_string(f.regionPoses.size()) + " region poses"
                                                    : std::to_string(f.pairs.size()) + " pairs");
}

run::VideoInfo infoOf(const facepose::VideoProperties& p) {
  return run::VideoInfo{p.width, p.height, static_cast<double>(p.fps),
                        std::isfinite(p.duration) ? std::optional<double>(p.duration) : std::nullopt};
}

// Local time as "2026-12-15 17:20".
std::string localTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

// The results file, read and checked against the video; the Error is the
// line to print.
facepose::Expected<annotate::Results> loadResults(const std::string& path, const facepose::VideoProperties& video) {
  facepose::InputText text;
  if (facepose::Status loaded = text.load(path); !loaded)
    return facepose::Error{"cannot read results " + path + ": " + loaded.error().message};
  auto results = annotate::readResults(text);
  if (!results) return facepose::Error{"invalid results " + path + ": " + results.error().message};
  if (facepose::Status fits = annotate::checkFitsVideo(*results, infoOf(video)); !fits)
    return facepose::Error{"results " + path + " do not fit the video: " + fits.error().message};
  return results;
}

struct DrawnVideo {
  int64_t drawn = 0;    // frames of the results drawn and encoded
  int64_t samples = 0;  // samples the video has (up to the last frame of the results)
  std::vector<annotate::GalleryImage> gallery;
  std::map<int64_t, double> shownAt;  // when each frame decoded is shown, by frame
};

// How a frame is drawn: turned clockwise by `clockwiseTurns` quarter turns as
// the video says to show it, its pixels then `pixelShape` times as wide as
// high (gallery pictures are made of square pixels, as squarePixelSize
// says; the video keeps the shape as a mark for players).
struct Drawing {
  int clockwiseTurns = 0;
  double pixelShape = 1;
};

// One frame drawn: its planes for the encoder, and the picture as JPEG when
// it is a gallery frame. Empty for a frame the results do not have.
struct DrawnFrame {
  std::optional<size_t> index;  // in results.frames
  cv::Mat planes;
  std::optional<std::string> jpeg;
};

// Draws every frame of the results onto its picture as `drawing` says and
// encodes it, in frame order; the encoder failing stops the run.
facepose::Expected<DrawnVideo> drawVideo(facepose::FrameSource& video, int64_t limit, const annotate::Results& results,
                                         const Drawing& drawing, double fps, annotate::VideoEncoder& encoder,
                                         const std::map<size_t, std::string>& galleryReasons,
                                         const facepose::Progress& progress) {
  std::map<int64_t, size_t> byFrame;
  for (size_t i = 0; i < results.frames.size(); ++i) byFrame.emplace(results.frames[i].frame, i);
  DrawnVideo out;
  facepose::FrameSteps<DrawnFrame> steps;
  steps.analyse = [&](int, int64_t frameIndex, const facepose::ImageView& image) -> facepose::Expected<DrawnFrame> {
    DrawnFrame drawn;
    auto found = byFrame.find(frameIndex);
    if (found == byFrame.end()) return drawn;
    drawn.index = found->second;
    const cv::Mat frame(image.height, image.width, CV_8UC4, const_cast<uint8_t*>(image.pixels),
                        static_cast<size_t>(image.stride));
    cv::Mat canvas;
    const annotate::FrameMarks& marks = results.frames[found->second];
    if (const int turns = facepose::quarterTurns(drawing.clockwiseTurns); turns != 0) {
      cv::rotate(frame, canvas,
                 turns == 1 ? cv::ROTATE_90_CLOCKWISE : turns == 2 ? cv::ROTATE_180 : cv::ROTATE_90_COUNTERCLOCKWISE);
      annotate::drawMarks(canvas, annotate::turnedMarks(marks, turns, image.width, image.height), results.kind);
    } else {
      frame.copyTo(canvas);
      annotate::drawMarks(canvas, marks, results.kind);
    }
    drawn.planes = annotate::toI420(canvas, encoder.width(), encoder.height());
    if (galleryReasons.count(found->second)) {
      cv::Mat bgr;
      cv::cvtColor(canvas, bgr, cv::COLOR_BGRA2BGR);
      if (const facepose::PictureSize shown = facepose::squarePixelSize(bgr.cols, bgr.rows, drawing.pixelShape);
          shown.width != bgr.cols || shown.height != bgr.rows)
        cv::resize(bgr, bgr, cv::Size(static_cast<int>(shown.width), static_cast<int>(shown.height)), 0, 0,
                   cv::INTER_LINEAR);
      std::vector<uint8_t> jpeg;
      cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 85});
      drawn.jpeg = std::string(jpeg.begin(), jpeg.end());
    }
    return drawn;
  };
  std::optional<size_t> last;
  steps.presentedAt = [&](int64_t frameIndex, double seconds) {
    if (std::isfinite(seconds) && byFrame.count(frameIndex)) out.shownAt.emplace(frameIndex, seconds);
  };
  steps.deliver = [&](int64_t, DrawnFrame&& f) -> facepose::Status {
    last = f.index;
    if (!f.index) return {};
    const int64_t frame = results.frames[*f.index].frame;
    if (facepose::Status written = encoder.writeI420(f.planes, annotate::shownSeconds(frame, fps, out.shownAt)); !written)
      return written;
    if (f.jpeg) out.gallery.push_back(annotate::GalleryImage{frame, galleryReasons.at(*f.index), std::move(*f.jpeg)});
    ++out.drawn;
    return {};
  };
  steps.progressLine = [&](int64_t) -> std::optional<std::string> {
    if (!last) return std::nullopt;
    return progressLine(results.frames[*last], results.kind);
  };
  facepose::DriverOptions options;
  options.workers = 1;  // drawing is quick; the encoder has threads of its own
  options.progress = progress;
  auto end = facepose::runOrdered(video, limit, steps, options);
  if (!end) return end.error();
  out.samples = end->samples;
  return out;
}

// Every frame of the results found its picture in the video.
facepose::Status everyFrameDrawn(const annotate::Results& results, const DrawnVideo& drawn) {
  if (drawn.drawn >= static_cast<int64_t>(results.frames.size())) return {};
  for (const annotate::FrameMarks& f : results.frames)
    if (f.frame >= drawn.samples)
      return facepose::Error{"frame " + std::to_string(f.frame) + " is past the end of the video (" +
                             std::to_string(drawn.samples) + " frames)"};
  // Frames that did not decode.
  return facepose::Error{std::to_string(static_cast<int64_t>(results.frames.size()) - drawn.drawn) +
                         " of its frames have no picture in the video"};
}

// A text file written beside its destination, not yet in place.
facepose::Expected<std::unique_ptr<facepose::AtomicFile>> prepare(const std::string& path, const std::string& text) {
  auto file = facepose::AtomicFile::create(path);
  if (!file) return file.error();
  (*file)->append(text);
  return file;
}

int annotateVideo(const std::string& videoPath, const std::string& resultsPath, const std::string& outputFolder) {
  if (facepose::Status exists = facepose::checkVideoExists(videoPath); !exists)
    return failure(exists.error().message, kExitStartup);
  auto video = facepose::openAnnounced("[Annotate]", videoPath, say);
  if (!video) return failure(video.error().message, kExitStartup);
  const facepose::VideoProperties props = (*video)->properties();

  auto loaded = loadResults(resultsPath, props);
  if (!loaded) return failure(loaded.error().message, kExitFailure);
  annotate::Results& results = *loaded;
  const bool regions = results.kind == annotate::ResultsKind::RegionScan;
  const bool people = results.kind == annotate::ResultsKind::People;
  say("[Annotate] Results: " + resultsPath + " (" +
      (regions ? "regionscan frames" : people ? "track people" : "run result") + ", " +
      std::to_string(results.frames.size()) + " frames)");

  // Every output is checked before any frame is drawn.
  const std::string folder = outputFolder.empty() ? "." : outputFolder;
  if (facepose::Status made = facepose::createDirectories(folder); !made)
    return failure(made.error().message, kExitFailure);
  const std::string videoOut = folder + "/annotated.mp4";
  const std::string reportOut = folder + "/report.html";
  const std::string pairsOut = folder + "/pairs.csv";
  const std::string framesOut = folder + "/frames.csv";
  // run's pairs only: track's people.csv has the people's.
  const bool pairs = !regions && !people;
  for (const std::string& path : {reportOut, pairsOut, framesOut})
    if (path != pairsOut || pairs)
      if (facepose::Status can = facepose::checkCanWrite(path); !can) return failure(can.error().message, kExitFailure);
  // The video is drawn as its display matrix says to show it: people stand
  // up, and labels read from left to right.
  const bool sideways = props.clockwiseTurns % 2 == 1;
  const int pixelWidth = sideways ? props.pixelHeight : props.pixelWidth;
  const int pixelHeight = sideways ? props.pixelWidth : props.pixelHeight;
  const Drawing drawing{props.clockwiseTurns, static_cast<double>(pixelWidth) / pixelHeight};
  auto encoder = annotate::VideoEncoder::create(videoOut, static_cast<int>(sideways ? props.height : props.width),
                                                static_cast<int>(sideways ? props.width : props.height),
                                                static_cast<double>(props.fps), pixelWidth, pixelHeight);
  if (!encoder) return failure(encoder.error().message, kExitFailure);

  std::map<size_t, std::string> galleryReasons;
  for (annotate::GalleryPick& pick : annotate::pickGalleryFrames(results, kGallerySize))
    galleryReasons.emplace(pick.index, std::move(pick.reason));

  say("[Annotate] Drawing frames...");
  const int64_t limit = results.frames.empty() ? 0 : results.frames.back().frame + 1;
  auto drawnVideo = facepose::withLiveProgress(
      "[annotate]", limit, *video, [&](facepose::FrameSource& source, const facepose::Progress& progress) {
        return drawVideo(source, limit, results, drawing, static_cast<double>(props.fps), **encoder,
                         galleryReasons, progress);
      });
  if (!drawnVideo) return failure(drawnVideo.error().message, kExitFailure);
  if (facepose::Status all = everyFrameDrawn(results, *drawnVideo); !all)
    return failure("results " + resultsPath + " do not fit the video: " + all.error().message, kExitFailure);

  annotate::Provenance provenance;
  provenance.videoPath = videoPath;
  provenance.width = props.width;
  provenance.height = props.height;
  provenance.clockwiseTurns = props.clockwiseTurns;
  provenance.pixelWidth = props.pixelWidth;
  provenance.pixelHeight = props.pixelHeight;
  provenance.fps = static_cast<double>(props.fps);
  provenance.duration = props.duration;
  provenance.framesAnalysed = static_cast<int64_t>(results.frames.size());
  provenance.resultsPath = resultsPath;
  struct stat st {};
  if (::stat(resultsPath.c_str(), &st) == 0) provenance.resultsWritten = localTime(st.st_mtime);
  provenance.toolVersion = FACEPOSE_VERSION;
  provenance.reportDate = localTime(std::time(nullptr));

  // Each file is complete or not there: all are written aside and synced
  // first, the video too, then put in place one after the other.
  std::vector<std::pair<std::string, std::string>> tables = {{framesOut, annotate::framesCsv(results, provenance.fps, drawnVideo->shownAt)}};
  if (pairs) tables.emplace_back(pairsOut, annotate::pairsCsv(results, provenance.fps, drawnVideo->shownAt));
  auto report = prepare(reportOut, annotate::reportHtml(results, provenance, drawnVideo->gallery, drawnVideo->shownAt));
  if (!report) return failure(report.error().message, kExitFailure);
  std::vector<std::unique_ptr<facepose::AtomicFile>> files;
  for (const auto& [path, text] : tables) {
    auto file = prepare(path, text);
    if (!file) return failure(file.error().message, kExitFailure);
    files.push_back(std::move(*file));
  }
  if (facepose::Status finished = (*encoder)->finish(); !finished) return failure(finished.error().message, kExitFailure);
  std::vector<facepose::AtomicFile*> together{&(*encoder)->file(), report->get()};
  for (auto& file : files) together.push_back(file.get());
  if (facepose::Status written = facepose::commitTogether(together); !written)
    return failure(written.error().message, kExitFailure);

  say("");
  say("[Annotate] Frames drawn: " + std::to_string(drawnVideo->drawn));
  say("[Annotate] Annotated video saved to: " + videoOut);
  say("[Annotate] Report saved to: " + reportOut);
  if (pairs) say("[Annotate] Pairs saved to: " + pairsOut);
  say("[Annotate] Frame counts saved to: " + framesOut);
  if (!pairs) {
    // A pairs.csv left by earlier results in this folder would be read as
    // these results' pairs.
    std::error_code error;
    if (std::filesystem::remove(pairsOut, error))
      say("[Annotate] Removed " + pairsOut + ": the pairs of earlier results (these have none)");
    else if (error)
      facepose::warn("[WARN] cannot remove " + pairsOut + " of earlier results: " + error.message());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  facepose::removeTemporaryFilesWhenStopped();
  facepose::startVideoProgram();
  auto command = facepose::parseCommand(kCommand, argc, argv);
  if (!command) {
    facepose::warn("[ERROR] " + command.error().message);
    facepose::warn(facepose::usageLine(kCommand));
    return kExitStartup;
  }
  if (command->help) {
    std::fputs(facepose::helpText(kCommand).c_str(), stdout);
    return 0;
  }
  const std::vector<std::string>& v = command->values;
  const std::string videoPath = v[0];
  const std::string resultsPath = v.size() >= 2 ? v[1] : kDefaultResults;
  const std::string outputFolder = v.size() >= 3 ? v[2] : std::filesystem::path(resultsPath).parent_path().string();
  return facepose::runGuarded([&] { return annotateVideo(videoPath, resultsPath, outputFolder); }, kExitFailure,
                              facepose::ErrorsTo::StandardError);
}
