// Frames that their video says to show turned or stretched. A phone held
// upright records its pictures sideways, with a display matrix that turns
// them for viewing; the networks are trained on people standing up and miss
// much of what lies on its side. DV and HDV store pixels narrower or wider
// than they are shown; on such a frame the networks draw a face's box about
// as wide as it is high, where the stored face is narrower or wider. Such
// frames are searched as they are shown, and what is found is put back into
// the pixels of the frame as decoded, which the files use.
//
// The coordinates of the turned picture map to the frame's with
// frameFromTurned (geometry.h).
#pragma once

#include <vector>

#include "detection/detector.h"
#include "geometry.h"
#include "image.h"
#include "status.h"

namespace facepose {

// How a video says to show its frames: turned clockwise by `clockwiseTurns`
// quarter turns, then each pixel of the turned picture `pixelShape` times as
// wide as it is high (1: square).
struct Showing {
  int clockwiseTurns = 0;
  double pixelShape = 1;
  Showing() = default;
  explicit Showing(int turns) : clockwiseTurns(turns) {}
  // From VideoProperties: its turns and the stored pixel's shape (which a
  // quarter turn turns with the picture).
  Showing(int turns, int pixelWidth, int pixelHeight);
};

// `frame` turned clockwise by `clockwiseTurns` quarter turns
// (VideoProperties::clockwiseTurns; any integer is taken modulo 4) into
// `out`, whose memory is reused. False, and `out` empty, when the view has no
// pixels or memory runs out.
bool turnImage(const ImageView& frame, int clockwiseTurns, Image& out);

// `frame` turned as turnImage turns it, into a buffer that the calling
// thread keeps for its next frame; the view is valid until this thread
// calls again. An Error when the view has no pixels or memory runs out.
Expected<ImageView> shownFrame(const ImageView& frame, int clockwiseTurns);

// `frame` as `showing` shows it: turned as turnImage turns it, then made of
// square pixels (squarePixelSize, geometry.h: stretched, never shrunk), into
// buffers that the calling thread keeps for its next frame, as shownFrame
// does. An Error when the stretched picture would pass the image limits
// (image.h) or memory runs out.
Expected<ImageView> shownFrame(const ImageView& frame, const Showing& showing);

// What was found in a picture of a frameWidth x frameHeight frame turned
// clockwise by `clockwiseTurns` quarter turns (turnImage) and then scaled by
// `xScale` and `yScale` (the picture's pixels per pixel of the turned frame:
// shownFrame's stretching), put back into the frame's pixels.
void putBackIntoFrame(std::vector<FaceObservation>& faces, int clockwiseTurns, double frameWidth, double frameHeight,
                      double xScale = 1, double yScale = 1);
void putBackIntoFrame(std::vector<BodyObservation>& bodies, int clockwiseTurns, double frameWidth, double frameHeight,
                      double xScale = 1, double yScale = 1);

}  // namespace facepose
