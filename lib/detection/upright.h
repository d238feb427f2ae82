// Frames that their video says to show turned. A phone held upright records
// its pictures sideways, with a display matrix that turns them for viewing;
// the networks are trained on people standing up and miss much of what lies
// on its side. Such frames are searched as they are shown, and what is found
// is put back into the pixels of the frame as decoded, which the files use.
//
// The coordinates of the turned picture map to the frame's with
// frameFromTurned (geometry.h).
#pragma once

#include "geometry.h"
#include "image.h"
#include "status.h"

namespace facepose {

// `frame` turned clockwise by `clockwiseTurns` quarter turns
// (VideoProperties::clockwiseTurns; any integer is taken modulo 4) into
// `out`, whose memory is reused. False, and `out` empty, when the view has no
// pixels or memory runs out.
bool turnImage(const ImageView& frame, int clockwiseTurns, Image& out);

// `frame` turned as turnImage turns it, into a buffer that the calling
// thread keeps for its next frame; the view is valid until this thread
// calls again. An Error when the view has no pixels or memory runs out.
Expected<ImageView> shownFrame(const ImageView& frame, int clockwiseTurns);

}  // namespace facepose
