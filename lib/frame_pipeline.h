// The frame loop of the video programs with decoding and detection running
// side by side: one thread decodes ahead into a bounded set of frames,
// several workers analyse one frame each at a time, and the results reach the
// caller strictly in frame order, on the caller's own thread.
//
// Whatever the number of workers, the caller sees the same frames, the same
// results and the same order as the single-threaded forEachFrame: the loop
// rules are the same (every sample counted, the limit tested after a sample
// has been taken, samples without an image skipped), and each frame's work
// depends only on that frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "frame_source.h"
#include "status.h"

namespace facepose {

// What to do with one frame's result, run on the caller's thread in frame
// order. It must not refer to the frame's pixels: they are reused by then.
using Delivery = std::function<void()>;

// The work on one frame, run on worker thread number `worker` (0 to
// workers - 1; a worker runs one frame at a time, so per-worker state needs
// no lock). `image` is the frame's own copy, valid during the call.
using FrameWork = std::function<Expected<Delivery>(int worker, int64_t frameIndex, const ImageView& image)>;

struct PipelineOptions {
  int workers = 1;
  // Decoded frames held at once (queued, in work or awaiting delivery), at
  // most; fewer when frames are so large that these would pass maxBytes.
  // Never fewer than one.
  int maxFrames = 5;
  size_t maxBytes = size_t{1} << 30;
};

// Walks `source` as forEachFrame does and runs `work` on every frame with an
// image. The first Error a work item returns (or an exception it throws)
// stops the walk: no later frame is delivered and that Error is returned.
// A source that fails rather than ends is reported in LoopEnd::readError.
Expected<LoopEnd> runFramePipeline(FrameSource& source, int64_t maxFrames, const FrameWork& work,
                                   const PipelineOptions& options);

// The processors this process may run on (its CPU affinity, which taskset
// and batch schedulers set), at least 1.
int availableProcessors();

// Workers for detection: one a processor, at most 8.
int defaultWorkerCount();

// Decoded frames to hold at once for `workers` workers: one in work and one
// ready for each, and one being decoded.
inline int framesInFlight(int workers) { return 2 * workers + 1; }

}  // namespace facepose
