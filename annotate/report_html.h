// report.html: one self-contained page (inline SVG charts, images as data
// URIs; no scripts, fonts or files from elsewhere) with the run's figures,
// a timeline of the counts per frame, the histogram of face-nose distances
// and a gallery of the frames worth a look.
#pragma once

#include <string>
#include <vector>

#include "results_file.h"

namespace annotate {

// A frame worth a look, and why.
struct GalleryPick {
  size_t index = 0;  // into Results::frames
  std::string reason;
};

// Up to `count` frames, in frame order: those with the most faces without a
// pose, those with the largest face-nose distances, and those where the
// counts jump most from the frame before (regionscan: faces without a region
// pose, and jumps).
std::vector<GalleryPick> pickGalleryFrames(const Results& results, size_t count);

// A gallery entry as shown: the frame, why, and its image as JPEG bytes.
struct GalleryImage {
  int64_t frame = 0;
  std::string reason;
  std::string jpeg;
};

// The page. `title` names the video.
std::string reportHtml(const Results& results, const std::string& title, const std::vector<GalleryImage>& gallery);

// RFC 4648 base64.
std::string base64(const std::string& bytes);

}  // namespace annotate
