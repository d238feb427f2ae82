// Linking body poses to face traces.
#pragma once

#include "trace_records.h"

namespace idjoin {

// The largest distance, in pixels, at which a pose is linked (strictly less).
inline constexpr double kLinkThreshold = 50.0;

// Hands every pose the trace id of the nearest still-free face of the same
// frame number, when the city-block distance between the face centre and the
// pose's nose is below `threshold`. Greedy in pose order within each frame.
// `poseJson` is taken by value so that a caller who no longer needs it can
// move it in and the keypoints are moved rather than copied.
VoviZazoriOutput idJoin(const FaceTraced& faceTraced, PoseJson poseJson,
                        double threshold = kLinkThreshold);

}  // namespace idjoin
