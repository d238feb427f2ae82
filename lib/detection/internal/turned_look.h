// The closer look at a head that lies turned: a body seen lying down, bent
// over or upside down shows a head whose face the networks, trained on faces
// within about 45 degrees of upright, rarely find as it lies (on dlib's
// labelled faces turned with their photos, through all that run reports
// before this look: 0.95 found at 30 degrees, 0.91 at 45, 0.63 at 60,
// 0.21-0.30 from 90 to 180). The square around the head is cut out turned
// back to upright, searched there, and what is found is put back where it
// lies in the image.
#pragma once

#include <vector>

#include "detection/detector.h"

namespace facepose::detail {

// The largest side, in pixels, of the upright copy of a head's square. The
// copy keeps the image's own scale up to it (the face networks then shrink
// it to their region sizes, 128 and 256 px, by area averaging); a larger
// square, of a head filling a 4K frame, is sampled at this side.
inline constexpr int kTurnedLookSide = 1024;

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
