// The one frame loop of the video programs. Decoding runs on a thread of its
// own ahead of the analysis, several workers analyse one frame each at a
// time, and the results reach the caller strictly in frame order, on the
// caller's own thread, with the progress lines.
//
// The loop rules: the frame index counts every sample the source hands
// over, also one without an image (which is not analysed); the sample limit
// is tested after a sample has been taken, so stopping costs one more
// sample. Whatever the number of workers, the caller sees the same frames,
// the same results and the same order: each frame's analysis depends only on
// that frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "frame_source.h"
#include "live_progress.h"
#include "memory_budget.h"
#include "status.h"
#include "video_settings.h"

namespace facepose {

// What a run does with each frame. R is the result of one frame.
template <typename R>
struct FrameSteps {
  // The work on one frame with an image, on worker number `worker` (0 to
  // workers - 1). A worker analyses one frame at a time, so state kept per
  // worker needs no lock. `image` is the frame's own copy, valid during the
  // call. An Error (or an exception) stops the run.
  std::function<Expected<R>(int worker, int64_t frameIndex, const ImageView& image)> analyse;
  // Takes each result, in frame order, on the thread that called runOrdered.
  // An Error stops the run: nothing later is analysed or delivered.
  std::function<Status(int64_t frameIndex, R&& result)> deliver;
  // Optional: told, right before each delivery, when that frame is shown
  // (Sample::seconds: NaN when the source does not know).
  std::function<void(int64_t frameIndex, double seconds)> presentedAt;
  // The line printed for a frame whose index is a multiple of 50, asked for
  // right after its delivery (so it may describe what the delivery did);
  // none when this is empty or gives std::nullopt.
  std::function<std::optional<std::string>(int64_t frameIndex)> progressLine;
};

// Where a run's progress goes.
struct Progress {
  // Each progress line; standard output (console.h's say) when empty.
  std::function<void(const std::string& line)> print;
  // The frames done (the index of the frame delivered, plus one).
  std::function<void(int64_t done)> update;

  // Lines printed out of the live line's way, which follows every frame.
  static Progress on(LiveProgress& live) {
    return Progress{[&live](const std::string& line) { live.print(line); },
                    [&live](int64_t done) { live.update(done); }};
  }
};

struct DriverOptions {
  int workers = 1;
  // Decoded frames are held at once up to framesHeldFor(workers), and fewer
  // when frames are so large that those would pass this many bytes; never
  // fewer than one.
  size_t maxBytes = size_t{1} << 30;
  Progress progress;
};

// Decoded frames held at once for `workers` workers: one in work and one
// ready for each, and one being decoded.
inline int framesHeldFor(int workers) { return 2 * workers + 1; }

// Workers for detection: one a processor (availableProcessors(),
// control_groups.h), at most 8, and no more than fit
// in the memory the process may still take when each needs `need`
// (memory_budget.h).
int defaultWorkerCount(const MemoryNeed& need);

namespace detail {

struct AnyResult {
  virtual ~AnyResult() = default;
};
template <typename R>
struct ResultOf final : AnyResult {
  explicit ResultOf(R&& r) : value(std::move(r)) {}
  R value;
};

using AnalyseAny = std::function<Expected<std::unique_ptr<AnyResult>>(int, int64_t, const ImageView&)>;
using DeliverAny = std::function<Status(int64_t, double, AnyResult&)>;

Expected<LoopEnd> runPipeline(FrameSource& source, int64_t sampleLimit, const AnalyseAny& analyse,
                              const DeliverAny& deliver, const DriverOptions& options);

void reportProgress(const DriverOptions& options, int64_t frameIndex, const std::optional<std::string>& line);

}  // namespace detail

// Walks `source` up to `sampleLimit` samples under the loop rules. An Error
// from `analyse` comes back as "frame <n>: <message>"; one from `deliver`
// as it is. A source that fails rather than ends is not an Error: it ends
// the walk like the end of the video, and LoopEnd::readError says why.
template <typename R>
Expected<LoopEnd> runOrdered(FrameSource& source, int64_t sampleLimit, const FrameSteps<R>& steps,
                             const DriverOptions& options) {
  const detail::AnalyseAny analyse = [&](int worker, int64_t frameIndex,
                                         const ImageView& image) -> Expected<std::unique_ptr<detail::AnyResult>> {
    Expected<R> result = steps.analyse(worker, frameIndex, image);
    if (!result) return Error{"frame " + std::to_string(frameIndex) + ": " + result.error().message};
    return std::unique_ptr<detail::AnyResult>(new detail::ResultOf<R>(std::move(*result)));
  };
  const detail::DeliverAny deliver = [&](int64_t frameIndex, double seconds, detail::AnyResult& any) -> Status {
    if (steps.presentedAt) steps.presentedAt(frameIndex, seconds);
    if (Status delivered = steps.deliver(frameIndex, std::move(static_cast<detail::ResultOf<R>&>(any).value));
        !delivered)
      return delivered;
    std::optional<std::string> line;
    if (frameIndex % kProgressInterval == 0 && steps.progressLine) line = steps.progressLine(frameIndex);
    detail::reportProgress(options, frameIndex, line);
    return {};
  };
  return detail::runPipeline(source, sampleLimit, analyse, deliver, options);
}

}  // namespace facepose
