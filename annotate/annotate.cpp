// annotate: what run or regionscan found, drawn on the video, and a report.
//
//   annotate <video_path> [results_json [output_folder]]
//
// results_json is run's result.json (by default
// experiments/raro_zava_zide_rir/output/result.json under the current
// folder) or regionscan's regionscan_frames.json; which one is told by the
// content. Writes annotated.mp4 (the analysed frames, at the video's size
// and frame rate, with the detections drawn; H.264) and report.html (the
// figures, a timeline, the distance histogram and the frames worth a look)
// into output_folder, by default the folder of results_json.
//
// Exit status: 0 after both files are written; 1 for a missing argument or a
// video that cannot be opened; 2 when the results file is missing, not
// valid or does not fit the video, or a file cannot be written. A failed run
// leaves no file behind.
#include <algorithm>
#include <cstdio>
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
#include "frame_driver.h"
#include "live_progress.h"
#include "overlay.h"
#include "report_html.h"
#include "results_file.h"
#include "safe_write.h"
#include "text_format.h"
#include "video_encoder.h"
#include "program_start.h"
#include "video_file.h"
#include "video_start.h"
#include "video_settings.h"

namespace {

constexpr int kExitStartup = 1;
constexpr int kExitFailure = 2;
constexpr size_t kGallerySize = 12;
constexpr int kThumbnailWidth = 640;
const char* const kDefaultResults = "experiments/raro_zava_zide_rir/output/result.json";

using facepose::say;

const facepose::CommandSpec kCommand{
    "annotate",
    "Draws what run or regionscan found on the video (annotated.mp4) and writes a report (report.html) and the "
    "pairs and per-frame counts (pairs.csv, frames.csv).",
    {{"video_path", "the video that was analysed", true},
     {"results_json",
      "run's result.json or regionscan's regionscan_frames.json (default: experiments/raro_zava_zide_rir/output/"
      "result.json)",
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

struct DrawnVideo {
  int64_t drawn = 0;    // frames of the results drawn and encoded
  int64_t samples = 0;  // samples the video has (up to the last frame of the results)
  std::vector<annotate::GalleryImage> gallery;
};

// One frame drawn: its planes for the encoder, and a thumbnail when it is a
// gallery frame. Empty for a frame the results do not have.
struct DrawnFrame {
  std::optional<size_t> index;  // in results.frames
  cv::Mat planes;
  std::optional<std::string> thumbnail;
};

// Draws every frame of the results onto its picture and encodes it, in frame
// order; the encoder failing stops the run.
facepose::Expected<DrawnVideo> drawVideo(facepose::FrameSource& video, int64_t limit, const annotate::Results& results,
                                         annotate::VideoEncoder& encoder,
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
    cv::Mat canvas;
    cv::Mat(image.height, image.width, CV_8UC4, const_cast<uint8_t*>(image.pixels), static_cast<size_t>(image.stride))
        .copyTo(canvas);
    annotate::drawMarks(canvas, results.frames[found->second], results.kind);
    drawn.planes = annotate::toI420(canvas, encoder.width(), encoder.height());
    if (galleryReasons.count(found->second)) {
      cv::Mat bgr, small;
      cv::cvtColor(canvas, bgr, cv::COLOR_BGRA2BGR);
      const double s = std::min(1.0, static_cast<double>(kThumbnailWidth) / bgr.cols);
      cv::resize(bgr, small, cv::Size(), s, s, cv::INTER_AREA);
      std::vector<uint8_t> jpeg;
      cv::imencode(".jpg", small, jpeg, {cv::IMWRITE_JPEG_QUALITY, 85});
      drawn.thumbnail = std::string(jpeg.begin(), jpeg.end());
    }
    return drawn;
  };
  std::optional<size_t> last;
  steps.deliver = [&](int64_t, DrawnFrame&& f) -> facepose::Status {
    last = f.index;
    if (!f.index) return {};
    if (facepose::Status written = encoder.writeI420(f.planes); !written) return written;
    if (f.thumbnail)
      out.gallery.push_back(
          annotate::GalleryImage{results.frames[*f.index].frame, galleryReasons.at(*f.index), std::move(*f.thumbnail)});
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

// The results file, read and checked against the video's frame size; the
// Error is the line to print.
facepose::Expected<annotate::Results> loadResults(const std::string& path, const facepose::VideoProperties& video) {
  facepose::InputText text;
  if (facepose::Status loaded = text.load(path); !loaded)
    return facepose::Error{"cannot read results " + path + ": " + loaded.error().message};
  auto results = annotate::readResults(text);
  if (!results) return facepose::Error{"invalid results " + path + ": " + results.error().message};
  if (facepose::Status fits = annotate::checkFitsVideo(*results, video.width, video.height); !fits)
    return facepose::Error{"results " + path + " do not fit the video: " + fits.error().message};
  return results;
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
  say("[Annotate] Results: " + resultsPath + " (" + (regions ? "regionscan frames" : "run result") + ", " +
      std::to_string(results.frames.size()) + " frames)");

  const std::string folder = outputFolder.empty() ? "." : outputFolder;
  if (facepose::Status made = facepose::createDirectories(folder); !made)
    return failure(made.error().message, kExitFailure);
  const std::string videoOut = folder + "/annotated.mp4";
  const std::string reportOut = folder + "/report.html";
  auto encoder = annotate::VideoEncoder::create(videoOut, static_cast<int>(props.width), static_cast<int>(props.height),
                                                static_cast<double>(props.fps));
  if (!encoder) return failure(encoder.error().message, kExitFailure);

  // Which frames go to the gallery.
  std::map<size_t, std::string> galleryReasons;
  for (annotate::GalleryPick& pick : annotate::pickGalleryFrames(results, kGallerySize))
    galleryReasons.emplace(pick.index, std::move(pick.reason));

  say("[Annotate] Drawing frames...");
  const int64_t limit = results.frames.empty() ? 0 : results.frames.back().frame + 1;
  auto drawnVideo = facepose::withLiveProgress(
      "[annotate]", limit, *video, [&](facepose::FrameSource& source, const facepose::Progress& progress) {
        return drawVideo(source, limit, results, **encoder, galleryReasons, progress);
      });
  if (!drawnVideo) return failure(drawnVideo.error().message, kExitFailure);
  if (facepose::Status all = everyFrameDrawn(results, *drawnVideo); !all)
    return failure("results " + resultsPath + " do not fit the video: " + all.error().message, kExitFailure);
  const int64_t drawn = drawnVideo->drawn;
  std::vector<annotate::GalleryImage> gallery = std::move(drawnVideo->gallery);

  // Each file is complete or not there: the video first, then the report.
  if (facepose::Status finished = (*encoder)->finish(); !finished) return failure(finished.error().message, kExitFailure);
  const std::string title = std::filesystem::path(videoPath).filename().string();
  if (facepose::Status written = facepose::writeFileAtomically(reportOut, annotate::reportHtml(results, title, gallery));
      !written)
    return failure(written.error().message, kExitFailure);
  say("");
  say("[Annotate] Frames drawn: " + std::to_string(drawn));
  say("[Annotate] Annotated video saved to: " + videoOut);
  say("[Annotate] Report saved to: " + reportOut);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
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
