// report.html: one self-contained page (inline SVG charts, pictures as data
// URIs; no scripts, fonts or files from elsewhere) with where the results
// came from, the figures in plain words, a timeline of the counts per frame
// over seconds, the histogram of face-nose distances, and the frames worth a
// look, each of which opens at full size when clicked.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "results_file.h"

namespace annotate {

// Where the results came from and what they cover.
struct Provenance {
  std::string videoPath;
  int64_t width = 0, height = 0;  // as stored
  int clockwiseTurns = 0;         // quarter turns that show the frames, as drawn
  int pixelWidth = 1, pixelHeight = 1;  // a stored pixel's shape as shown (VideoProperties)
  double fps = 0;
  double duration = 0;         // seconds; NaN when the stream does not say
  int64_t framesAnalysed = 0;  // frames the results hold
  std::string resultsPath;
  std::string resultsWritten;  // when the results file was written, local time
  std::string toolVersion;     // this tool set's, which made the report
  std::string reportDate;      // when the report was made, local time
};

// A gallery entry as shown: the frame, why, and its picture (with the
// detections drawn) as JPEG bytes at the video's size.
struct GalleryImage {
  int64_t frame = 0;
  std::string reason;
  std::string jpeg;
};

// Times are when the frames are shown, from the video's timestamps
// (`shownAt`, by frame), else frame numbers over the rate.
std::string reportHtml(const Results& results, const Provenance& provenance, const std::vector<GalleryImage>& gallery,
                       const std::map<int64_t, double>& shownAt = {});

// RFC 4648 base64.
std::string base64(const std::string& bytes);

}  // namespace annotate
