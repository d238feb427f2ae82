// How a body looks, as a short signature that survives changes of pose and
// size: the colours of the torso's upper and lower halves (shoulders to
// hips), of the legs (hips to knees) and of the head (hair and skin around
// the face's joints), each a
// histogram of hue and saturation for coloured pixels and
// of brightness for grey ones. Each histogram is normalised and
// square-rooted (a vector of length 1), so that likeness() of two signatures
// is the mean Bhattacharyya coefficient of the parts both show: 1 for the
// same colours, near 0 for none in common.
//
// Each part is measured twice, with the grey pixels binned two ways. Four
// even levels of brightness follow a person from frame to frame, where the
// light changes as they walk (likeness()). Eight levels spaced by the square
// root of brightness, finer in the dark, tell apart people in dark clothes,
// a black coat from a black leather jacket with its sheen, where a return
// is linked to the person who left (returnLikeness()); each grey pixel is
// shared between the two levels nearest to it, so that a person back in
// somewhat other light still matches.
#pragma once

#include <vector>

#include "image_view.h"
#include "records.h"
#include "status.h"

namespace track {

// Bins of each part's histograms, and of the whole signature: first the
// parts' histograms with kGreyBins grey levels, then with kFineGreyBins.
inline constexpr int kHueBins = 12;
inline constexpr int kSaturationBins = 2;
inline constexpr int kColourBins = kHueBins * kSaturationBins;
inline constexpr int kGreyBins = 4;
inline constexpr int kFineGreyBins = 8;
inline constexpr int kPartBins = kColourBins + kGreyBins;
inline constexpr int kFinePartBins = kColourBins + kFineGreyBins;
inline constexpr int kParts = 4;  // chest, belly, legs, head
inline constexpr int kFineStart = kParts * kPartBins;
inline constexpr int kSignatureSize = kFineStart + kParts * kFinePartBins;

// Where each of the signature's 2 * kParts histograms lies in it.
struct HistogramSpan {
  int start = 0;
  int bins = 0;
};
inline constexpr HistogramSpan histogramSpan(int histogram) {
  return histogram < kParts ? HistogramSpan{histogram * kPartBins, kPartBins}
                            : HistogramSpan{kFineStart + (histogram - kParts) * kFinePartBins, kFinePartBins};
}
static_assert(histogramSpan(2 * kParts - 1).start + kFinePartBins == kSignatureSize);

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
// likeness() takes the histograms of kGreyBins grey levels, returnLikeness()
// those of kFineGreyBins.
double likeness(const std::vector<float>& a, const std::vector<float>& b);
double returnLikeness(const std::vector<float>& a, const std::vector<float>& b);

// Scales each histogram of a sum or blend of signatures back to length 1
// (one at zero stays so).
void normaliseParts(std::vector<float>& signature);

}  // namespace track
