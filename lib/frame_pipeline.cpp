/*
 * Spreads the work on frames over several threads while keeping its effects in order. A decoding
 * thread queues samples, workers turn each into a Delivery, and the thread that called run()
 * invokes those closures one by one by sequence number. The threads share their queues, counters
 * and stop flag under one mutex, and one condition variable announces each change. Samples
 * circulate between a spare list and the stages, which limits the memory in use. The processor
 * count for choosing the number of workers is worked out here too.
 */
#include "frame_pipeline.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace facepose {

namespace {

struct Job {
  int64_t sequence = 0;  // position among the frames with an image
  int64_t frameIndex = 0;
  std::unique_ptr<Sample> sample;
};

struct Finished {
  Expected<Delivery> result = Error{};
  std::unique_ptr<Sample> sample;  // held until delivered: bounds the frames in flight
};

class Pipeline {
 public:
  Pipeline(FrameSource& source, int64_t maxFrames, const FrameWork& work, const PipelineOptions& options)
      : source_(source), maxFrames_(maxFrames), work_(work), options_(options) {}

  // If a delivery throws out of run(), this still stops and joins the threads; destroying a
  // joinable std::thread would end the program.
  ~Pipeline() { stopAndJoin(); }

  Expected<LoopEnd> run() {
    const int workers = std::max(1, options_.workers);
    threads_.emplace_back([this] { decode(); });
    for (int w = 0; w < workers; ++w) threads_.emplace_back([this, w] { analyse(w); });

    int64_t next = 0;
    for (;;) {
      Finished done;
      {
        std::unique_lock lock(mutex_);
        // Results may arrive as 2, 0, 1; those ahead of their turn stay in finished_ until next
        // reaches them. Both counts are of frames with an image, so skipped samples leave no hole
        // to wait for.
        changed_.wait(lock, [&] { return finished_.count(next) > 0 || (decodingDone_ && next == jobsMade_); });
        auto at = finished_.find(next);
        if (at == finished_.end()) break;  // every frame delivered
        done = std::move(at->second);
        finished_.erase(at);
      }
      // Frames with a lower sequence number have been delivered at this point, and results already
      // finished for later ones are dropped.
      if (!done.result) {
        stopAndJoin();
        return done.result.error();
      }
      // Outside the lock: the delivery is the caller's code.
      (*done.result)();
      ++next;
      release(std::move(done.sample));
    }
    stopAndJoin();
    return end_;
  }

 private:
  // The number of frames that may be held at once for frames of `bytes` each.
  int frameLimit(size_t bytes) const {
    const int most = std::max(1, options_.maxFrames);
    if (bytes == 0) return most;
    // By default 1 GiB is shared out: frames of 300 MiB allow 3 at once, frames of 100 MiB would
    // allow 10 but are cut to maxFrames, 5. A frame larger than maxBytes still gets one slot, or
    // decoding would never start again.
    const size_t fit = options_.maxBytes / bytes;
    return static_cast<int>(std::clamp<size_t>(fit, 1, static_cast<size_t>(most)));
  }

  void decode() {
    int64_t frameIndex = 0;
    int64_t sequence = 0;
    size_t frameBytes = 0;
    std::optional<Error> readError;
    try {
      for (;;) {
        std::unique_ptr<Sample> sample;
        {
          std::unique_lock lock(mutex_);
          // The limit follows the size of the last image decoded; before the first one the size is
          // 0 and the full number applies.
          changed_.wait(lock, [&] { return stop_ || held_ < frameLimit(frameBytes); });
          if (stop_) break;
          ++held_;
          if (!spare_.empty()) {
            sample = std::move(spare_.back());
            spare_.pop_back();
          }
        }
        if (!sample) sample = std::make_unique<Sample>();
        Expected<bool> taken = source_.next(*sample);
        // Whatever the reason for not queueing a sample, its slot is given back first; otherwise a
        // run of samples without images would use up the slots and leave the decoder waiting for
        // good.
        if (!taken || !*taken || frameIndex >= maxFrames_ || !sample->hasImage) {
          release(std::move(sample));
          if (!taken) {
            readError = taken.error();
            break;
          }
          if (!*taken || frameIndex >= maxFrames_) break;
          ++frameIndex;  // a sample without an image counts, unanalysed
          continue;
        }
        frameBytes = static_cast<size_t>(sample->image.stride()) * static_cast<size_t>(sample->image.height());
        std::lock_guard lock(mutex_);
        // The two counters part ways at the first sample without an image: frameIndex counts it,
        // sequence does not.
        jobs_.push_back(Job{sequence++, frameIndex++, std::move(sample)});
        jobsMade_ = sequence;
        changed_.notify_all();
      }
    } catch (const std::exception& e) {
      // Only memory can run out here; end the walk as a failed read would.
      readError = Error{std::string("decoding stopped: ") + e.what()};
    }
    // Reached after a stop as well as at the end of the source. The outcome is stored before
    // decodingDone_ is set, and run() reads it only after joining this thread.
    std::lock_guard lock(mutex_);
    end_.samples = frameIndex;
    end_.readError = std::move(readError);
    decodingDone_ = true;
    changed_.notify_all();
  }

  void analyse(int worker) {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        // Without decodingDone_ in this test, workers would sleep on an empty queue after the last
        // frame and the final join would never return.
        changed_.wait(lock, [&] { return stop_ || !jobs_.empty() || decodingDone_; });
        if (stop_ || jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      Finished done;
      try {
        // Runs without the lock, so workers overlap. The view refers to the image owned by the
        // job's sample, which this worker alone holds until the result is posted.
        done.result = work_(worker, job.frameIndex, job.sample->image.view());
      } catch (const std::bad_alloc&) {
        done.result = Error{"out of memory"};
      } catch (const std::exception& e) {
        done.result = Error{e.what()};
      }
      done.sample = std::move(job.sample);
      std::lock_guard lock(mutex_);
      finished_.emplace(job.sequence, std::move(done));
      changed_.notify_all();
    }
  }

  // Called by the decoder for samples it does not queue and by run() after a delivery, in both
  // cases without the mutex held.
  void release(std::unique_ptr<Sample> sample) {
    std::lock_guard lock(mutex_);
    --held_;
    if (sample) spare_.push_back(std::move(sample));
    changed_.notify_all();
  }

  void stopAndJoin() {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex so that a thread between testing its condition and going to sleep
      // cannot miss the wake-up.
      stop_ = true;
      changed_.notify_all();
    }
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
  }

  FrameSource& source_;
  // Limits the samples counted over the whole walk, unlike options_.maxFrames, which limits the
  // frames held at once.
  const int64_t maxFrames_;
  const FrameWork& work_;
  const PipelineOptions options_;

  std::mutex mutex_;
  std::condition_variable changed_;  // any change of the state below
  bool stop_ = false;
  bool decodingDone_ = false;
  int held_ = 0;           // frames taken from the spares and not yet released
  int64_t jobsMade_ = 0;   // frames with an image handed to the workers
  std::deque<Job> jobs_;
  std::map<int64_t, Finished> finished_;
  std::vector<std::unique_ptr<Sample>> spare_;
  LoopEnd end_;
  std::vector<std::thread> threads_;
};

}  // namespace

Expected<LoopEnd> runFramePipeline(FrameSource& source, int64_t maxFrames, const FrameWork& work,
                                   const PipelineOptions& options) {
  Pipeline pipeline(source, maxFrames, work, options);
  return pipeline.run();
}

int availableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call fails when the kernel's processor mask is larger than cpu_set_t. The fallback may
  // report 0 for unknown, hence the floor of 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int defaultWorkerCount() { return std::min(availableProcessors(), 8); }

}  // namespace facepose
