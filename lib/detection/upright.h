// Frames that their video says to show turned. A phone held upright records
// its pictures sideways, with a display matrix that turns them for viewing;
// the networks are trained on people standing up and miss much of what lies
// on its side. Such frames are searched as they are shown, and what is found
// is put back into the pixels of the frame as decoded, which the files use.
//
// Coordinates are continuous (a pixel's left edge at x, its right at x + 1),
// so a point maps exactly both ways.
#pragma once

#include "geometry.h"
#include "image.h"

namespace facepose {

// Turns are quarter turns clockwise (VideoProperties::clockwiseTurns); any
// integer is taken modulo 4.

// `frame` turned clockwise by `clockwiseTurns` quarter turns into `out`,
// whose memory is reused. False, and `out` empty, when the view has no
// pixels or memory runs out.
bool turnImage(const ImageView& frame, int clockwiseTurns, Image& out);

// A point of the turned picture, and a box of it, in the pixels of the
// frame of frameWidth x frameHeight as decoded.
Point frameFromTurned(Point turned, int clockwiseTurns, int frameWidth, int frameHeight);
Box frameFromTurned(const Box& turned, int clockwiseTurns, int frameWidth, int frameHeight);

}  // namespace facepose
