// The crop experiment's detection: faces, and head-and-shoulders poses on
// the whole frame or inside a region cut out of it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "detection/detector.h"
#include "detection/upright.h"
#include "geometry.h"
#include "image.h"
#include "records.h"
#include "status.h"

namespace regionscan {

// A rectangle in frame pixels with fractions, origin at the frame's
// top-left corner.
using Rect = facepose::Box;
// Whole pixels: the boxes of regionscan's records.
using BBox = facepose::BBoxResult;

// regionscan's own pose record: a head-and-shoulders box and the nose.
struct PoseResult {
  BBox bbox;
  double noseX = 0;
  double noseY = 0;
  bool operator==(const PoseResult&) const = default;
};

// The region three times the size of `face`, centred on its integer centre;
// shifted into the frame at the left and top (keeping its full size), trimmed
// at the right and bottom.
Rect faceCropRect(const facepose::FaceResult& face, int64_t frameWidth, int64_t frameHeight);

// The analysed region of `rect`: its origin rounded down to whole pixels and
// its size truncated (as magnitudes). Both programs' files record this.
BBox regionPixels(const Rect& rect);

// A true crop: region.w x region.h pixels holding the frame's pixels inside
// the region, opaque black where the region leaves the frame. std::nullopt
// when the region is empty or beyond the image limits of image.h.
std::optional<facepose::Image> cropRegion(const facepose::ImageView& frame, const BBox& region);

// The five-joint rule: nose, eyes, shoulders above 0.3; no pose without a
// kept nose; the box spans the kept joints of the five, grown by 20 px.
std::optional<PoseResult> headAndShoulders(const facepose::BodyObservation& body);

// Poses on the whole frame (cropRect absent) or in the region image cut out
// at cropRect (regionPixels(*cropRect) of the frame); coordinates local to
// the analysed image. A region image that cannot
// be made gives an empty list without detection; a detector that fails
// gives its Error. The detector sees the analysed image as `showing` says
// the video shows its frames (turned, its pixels stretched).
facepose::Expected<std::vector<PoseResult>> detectPoseInRegion(facepose::PoseDetector& detector,
                                                               const facepose::ImageView& frame,
                                                               const std::optional<Rect>& cropRect,
                                                               const facepose::Showing& showing);

}  // namespace regionscan
