// The closer look at a head that lies turned: a body seen lying down, bent
// over or upside down shows a head whose face the networks, trained on faces
// within about 45 degrees of upright, rarely find as it lies (on dlib's
// labelled faces turned with their photos: all found up to 30 degrees, 0.93
// at 45, 0.60 at 60, 0.16-0.30 from 90 to 180). The square around the head
// is cut out turned back to upright, searched there, and what is found is
// put back where it lies in the image.
#pragma once

#include <vector>

#include "detection/detector.h"

namespace facepose::detail {

// The largest side, in pixels, of the upright copy of a head's square: the
// face networks look at a region at 128 and 256 px.
inline constexpr int kTurnedLookSide = 256;

// Where a point of the upright copy lies in the image: the copy is `side`
// pixels square and shows `square` (image pixels) turned back by
// `clockwiseDegrees` about its centre.
Point imageFromUpright(Point upright, const Box& square, int side, double clockwiseDegrees);

// A face found in the upright copy, as a box in the image: centred where the
// face's centre lies, as wide and high as found (in image pixels), the two
// swapped where the turn is nearer a quarter turn than upright or a half.
Box imageFaceFromUpright(const Box& upright, const Box& square, int side, double clockwiseDegrees);

// The faces `detector` finds in `square` of the image turned back upright by
// `clockwiseDegrees` (the way the head is turned, clockwise as seen), in
// image pixels. The copy's pixels outside the image are black. An Error when
// the image is unusable, OpenCV throws or the detector fails.
Expected<std::vector<FaceObservation>> facesInTurnedSquare(FaceDetector& detector, const ImageView& image,
                                                           const Box& square, double clockwiseDegrees);

}  // namespace facepose::detail
