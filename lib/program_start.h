// What every video program does first, before any thread starts.
#pragma once

namespace facepose {

// FFmpeg's own log lines (damaged stretches are expected in real footage)
// are kept off the console, and OpenCV runs each call on the calling thread:
// the programs analyse one frame a processor on threads of their own, and
// OpenCV's threads inside a resize would only compete with them. (The
// programs call removeTemporaryFilesWhenStopped, stop_signals.h, before it.)
void startVideoProgram();

}  // namespace facepose
