// What every video program does first, before any thread starts.
#pragma once

namespace facepose {

// FFmpeg's own log lines (damaged stretches are expected in real footage)
// are kept off the console, and OpenCV runs each call on the calling thread:
// the programs analyse one frame a processor on threads of their own, and
// OpenCV's threads inside a resize would only compete with them. A stop by
// Ctrl-C, SIGTERM or SIGHUP leaves no temporary file (stop_signals.h).
void startVideoProgram();

}  // namespace facepose
