// How a body looks, as a short signature that survives changes of pose and
// size: the colours of the torso's upper and lower halves (shoulders to
// hips), of the legs (hips to knees) and of the head (hair and skin around
// the face's joints), each a
// histogram of hue and saturation for coloured pixels and
// of brightness for grey ones. Each histogram is normalised and
// square-rooted (a vector of length 1), so that likeness() of two signatures
// is the mean Bhattacharyya coefficient of the parts both show: 1 for the
// same colours, near 0 for none in common.
#pragma once

#include <vector>

#include "image_view.h"
#include "records.h"
#include "status.h"

namespace track {

// Bins of each part's histogram, and of the whole signature.
inline constexpr int kHueBins = 12;
inline constexpr int kSaturationBins = 2;
inline constexpr int kGreyBins = 4;
inline constexpr int kPartBins = kHueBins * kSaturationBins + kGreyBins;
inline constexpr int kParts = 4;  // chest, belly, legs, head
inline constexpr int kSignatureSize = kParts * kPartBins;

// The signature of `pose` in `image` (BGRA); empty when the torso is cut by
// the image's edge or either half of it is smaller than 4x4 pixels (a torso
// under 8 px tall). Legs or a head cut by the edge, or not seen, leave their
// part at zero.
std::vector<float> bodySignature(const facepose::ImageView& image, const facepose::PoseResult& pose);

// The signatures of `poses` (in the pixels of `frame` as decoded) taken on
// the frame as its video shows it, turned clockwise by `clockwiseTurns`
// quarter turns: the parts are placed by an upright person's joints. An
// Error when the turned frame cannot be made.
facepose::Expected<std::vector<std::vector<float>>> bodySignatures(const facepose::ImageView& frame,
                                                                   const std::vector<facepose::PoseResult>& poses,
                                                                   int clockwiseTurns);

// The mean over the parts both signatures show of the sum of the products
// of their elements; 0 when they have no part in common or either is empty.
double likeness(const std::vector<float>& a, const std::vector<float>& b);

// Scales each part of a sum or blend of signatures back to length 1 (a
// part at zero stays so).
void normaliseParts(std::vector<float>& signature);

}  // namespace track
