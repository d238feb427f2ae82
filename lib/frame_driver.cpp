/*
 * Runs one decoding thread and a set of worker threads beside the calling thread, all meeting at
 * one mutex and one condition variable. The decoder queues the samples that have an image, workers
 * finish them in whatever order they can, and the calling thread picks up results by consecutive
 * sequence number and delivers them. A sample's slot is given back only after its delivery, so a
 * slow analysis or delivery holds up the decoder instead of letting frames pile up. A pipeline
 * serves a single run: once stopped, it stays stopped.
 */
#include "frame_driver.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "console.h"
#include "control_groups.h"

namespace facepose {

namespace detail {
namespace {

struct Job {
  int64_t sequence = 0;  // position among the frames with an image
  int64_t frameIndex = 0;
  std::unique_ptr<Sample> sample;
};

struct Finished {
  int64_t frameIndex = 0;
  Expected<std::unique_ptr<AnyResult>> result = Error{};
  std::unique_ptr<Sample> sample;  // held until delivered: bounds the frames held
};

class Pipeline {
 public:
  Pipeline(FrameSource& source, int64_t sampleLimit, const AnalyseAny& analyse, const DeliverAny& deliver,
           const DriverOptions& options)
      : source_(source),
        sampleLimit_(sampleLimit),
        analyse_(analyse),
        deliver_(deliver),
        workers_(std::max(1, options.workers)),
        maxBytes_(options.maxBytes) {}

  // Joins before the members are destroyed, since the threads use the mutex, the queues and the
  // caller's functions until they end.
  ~Pipeline() { stopAndJoin(); }

  Expected<LoopEnd> run() {
    threads_.emplace_back([this] { decode(); });
    for (int w = 0; w < workers_; ++w) threads_.emplace_back([this, w] { work(w); });

    int64_t next = 0;
    for (;;) {
      Finished done;
      {
        std::unique_lock lock(mutex_);
        // Sequence numbers have no gaps, though frame indices may: if sample 1 of 0, 1 and 2 has
        // no image, jobs 0 and 1 carry frame indices 0 and 2, and the walk is over once decoding
        // has ended and next is 2.
        changed_.wait(lock, [&] { return finished_.count(next) > 0 || (decodingDone_ && next == jobsMade_); });
        auto at = finished_.find(next);
        if (at == finished_.end()) break;  // every frame delivered
        done = std::move(at->second);
        finished_.erase(at);
      }
      // An analysis error waits for its turn in the sequence, so the frames before it have been
      // delivered by now.
      if (!done.result) {
        stopAndJoin();
        return done.result.error();
      }
      // Outside the lock: the delivery is the caller's code (an exception
      // it throws passes on; the destructor stops the threads).
      if (Status delivered = deliver_(done.frameIndex, done.sample->seconds, **done.result); !delivered) {
        stopAndJoin();
        return delivered.error();
      }
      ++next;
      release(std::move(done.sample));
    }
    stopAndJoin();
    return end_;
  }

 private:
  // The frames that may be held at once when each takes `bytes`.
  int framesAllowed(size_t bytes) const {
    const int most = framesHeldFor(workers_);
    if (bytes == 0) return most;
    // With 4 workers up to 9 frames are held. If maxBytes is 1 GiB, frames of 200 MiB lower that
    // to 5, and frames of 2 GiB give 0, which is raised to 1 so that decoding can go on.
    const size_t fit = maxBytes_ / bytes;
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
          // frameBytes is the size of the latest image, 0 before the first. When the slots are
          // full, the frame due next for delivery is among those held, so a slot comes free once
          // it is delivered.
          changed_.wait(lock, [&] { return stop_ || held_ < framesAllowed(frameBytes); });
          if (stop_) break;
          ++held_;
          if (!spare_.empty()) {
            sample = std::move(spare_.back());
            spare_.pop_back();
          }
        }
        if (!sample) sample = std::make_unique<Sample>();
        // A reused sample still carries an earlier frame's time, so it is reset before each read.
        sample->seconds = std::numeric_limits<double>::quiet_NaN();  // a source that does not say
        Expected<bool> taken = source_.next(*sample);
        // With a limit of 2 the third sample is read, given back and left uncounted, so
        // end_.samples is 2.
        if (!taken || !*taken || frameIndex >= sampleLimit_ || !sample->hasImage) {
          release(std::move(sample));
          if (!taken) {
            readError = taken.error();
            break;
          }
          if (!*taken || frameIndex >= sampleLimit_) break;
          ++frameIndex;  // a sample without an image counts, unanalysed
          continue;
        }
        frameBytes = static_cast<size_t>(sample->image.stride()) * static_cast<size_t>(sample->image.height());
        std::lock_guard lock(mutex_);
        jobs_.push_back(Job{sequence++, frameIndex++, std::move(sample)});
        // Set under the same lock as the push, so run() sees the job and the count change
        // together.
        jobsMade_ = sequence;
        changed_.notify_all();
      }
    } catch (const std::exception& e) {
      // Only memory can run out here; end the walk as a failed read would.
      readError = Error{std::string("decoding stopped: ") + e.what()};
    }
    std::lock_guard lock(mutex_);
    end_.samples = frameIndex;
    end_.readError = std::move(readError);
    decodingDone_ = true;
    changed_.notify_all();
  }

  void work(int worker) {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || !jobs_.empty() || decodingDone_; });
        // After decoding ends the workers still empty the queue before returning, whereas a stop
        // drops the jobs left in it.
        if (stop_ || jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      Finished done;
      done.frameIndex = job.frameIndex;
      // An exception leaving a thread's function would end the program, so standard ones become an
      // Error that run() returns at this frame's turn.
      try {
        done.result = analyse_(worker, job.frameIndex, job.sample->image.view());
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

  // Locks the mutex itself, so the caller must not hold it. The sample goes back to the spares
  // with its image, whose memory the next read can reuse.
  void release(std::unique_ptr<Sample> sample) {
    std::lock_guard lock(mutex_);
    --held_;
    if (sample) spare_.push_back(std::move(sample));
    changed_.notify_all();
  }

  // A second call, such as the destructor's after run(), finds no threads left. The mutex is let
  // go before joining because the threads need it to wake and see stop_; calls already under way
  // in the source or the analysis are waited for.
  void stopAndJoin() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      changed_.notify_all();
    }
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
  }

  FrameSource& source_;
  const int64_t sampleLimit_;
  const AnalyseAny& analyse_;
  const DeliverAny& deliver_;
  const int workers_;
  const size_t maxBytes_;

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

// Blocks until the threads have been joined, which is why the pipeline can keep plain references
// to the source and both functions.
Expected<LoopEnd> runPipeline(FrameSource& source, int64_t sampleLimit, const AnalyseAny& analyse,
                              const DeliverAny& deliver, const DriverOptions& options) {
  Pipeline pipeline(source, sampleLimit, analyse, deliver, options);
  return pipeline.run();
}

// The line goes out before the count moves on; delivering frame index 49 reports 50 done.
void reportProgress(const DriverOptions& options, int64_t frameIndex, const std::optional<std::string>& line) {
  if (line) {
    if (options.progress.print)
      options.progress.print(*line);
    else
      say(*line);
  }
  if (options.progress.update) options.progress.update(frameIndex + 1);
}

}  // namespace detail

// The cap comes before the memory check: on 16 processors, workersThatFit is asked about 8.
int defaultWorkerCount(const MemoryNeed& need) {
  return workersThatFit(std::min(availableProcessors(), 8), freeMemoryBytes(), need);
}

}  // namespace facepose
