/*
 * Joins a face-trace file and a pose file into one output document on two threads. The reading
 * thread parses the poses and pushes batches of frames into a bounded queue, while the calling
 * thread loads the faces, then pops the batches, links each frame and writes it at once. The
 * reading thread stores its outcome after its last push, and the caller sees the end only when the
 * queue is empty and that outcome is in. The temporary file is committed only after the outcome
 * turns out to be a success.
 */
#include "join_files.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "json_writer.h"
#include "linking.h"
#include "pose_traced_output.h"
#include "safe_write.h"
#include "text_format.h"
#include "trace_files.h"

namespace idjoin {
namespace {

constexpr size_t kFramesPerBatch = 64;
// A full queue holds at most 16 * 64 = 1024 frames, which bounds what piles up while the caller is
// still loading the faces.
constexpr size_t kBatchesInFlight = 16;

using Batch = std::vector<PoseJson::PoseFrame>;
struct FramesAgain {};  // the document's "frames" list starts over
using Item = std::variant<Batch, FramesAgain>;

struct Cancelled {};  // thrown in the reading thread when the run stops early

// What the reading thread hands over: items in order, then the outcome.
class Handover {
 public:
  // Blocks while the consumer is behind; throws Cancelled once it gave up.
  void push(Item item) {
    std::unique_lock lock(mutex_);
    // The test includes cancelled_ so that a push blocked on a full queue also wakes when the
    // caller gives up.
    changed_.wait(lock, [&] { return cancelled_ || items_.size() < kBatchesInFlight; });
    if (cancelled_) throw Cancelled{};
    items_.push_back(std::move(item));
    changed_.notify_all();
  }

  // The reading is over: `outcome` is the document's header or its Error.
  void close(facepose::Expected<PoseJson> outcome) {
    std::lock_guard lock(mutex_);
    outcome_.emplace(std::move(outcome));
    changed_.notify_all();
  }
  void fail(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    exception_ = error;
    // The placeholder only lets pop() come to an end; outcome() rethrows the stored exception
    // before it would look at this Error.
    outcome_.emplace(facepose::Error{"reading stopped"});
    changed_.notify_all();
  }

  // The next item, or nothing once every item was taken and the outcome is in.
  std::optional<Item> pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !items_.empty() || outcome_.has_value(); });
    // Queued items go out before the outcome counts, so frames read ahead of a parse error are
    // still delivered.
    if (items_.empty()) return std::nullopt;
    Item item = std::move(items_.front());
    items_.pop_front();
    changed_.notify_all();
    return item;
  }

  // Runs on every exit from joinFiles, after a complete run too, when the reading thread has
  // already stored its outcome and the flag changes nothing.
  void cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    items_.clear();
    changed_.notify_all();
  }

  // After pop() returned nothing.
  facepose::Expected<PoseJson> outcome() {
    std::lock_guard lock(mutex_);
    if (exception_) std::rethrow_exception(exception_);
    // Moves the stored value out, so the outcome can be taken once.
    return std::move(*outcome_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> items_;
  std::optional<facepose::Expected<PoseJson>> outcome_;
  std::exception_ptr exception_;
  bool cancelled_ = false;
};

// Reads pose.json into `handover`; an Error is the message to print.
void readPoses(const std::string& posePath, Handover& handover) {
  pthread_setname_np(pthread_self(), "idjoin-poses");
  try {
    facepose::InputText bytes;
    if (facepose::Status loaded = bytes.load(posePath); !loaded) {
      handover.close(facepose::Error{"cannot read pose.json " + posePath + ": " + loaded.error().message});
      return;
    }
    Batch batch;
    batch.reserve(kFramesPerBatch);
    // Hands over the current batch and starts a new one. An empty batch is skipped, so it takes up
    // no place in the queue.
    auto flush = [&] {
      if (batch.empty()) return;
      handover.push(std::move(batch));
      batch = Batch();
      batch.reserve(kFramesPerBatch);
    };
    auto read = facepose::readPoseJsonFrames(
        bytes,
        [&](PoseJson::PoseFrame&& frame) {
          batch.push_back(std::move(frame));
          if (batch.size() == kFramesPerBatch) flush();
        },
        [&] {
          // Frames gathered before the restart go first, which keeps them ahead of the marker;
          // sent after it, they would be counted as part of the new list.
          flush();
          handover.push(FramesAgain{});
        });
    if (!read) {
      handover.close(facepose::Error{"invalid pose.json " + posePath + ": " + read.error().message});
      return;
    }
    // Hands over the remainder: 130 frames make two batches of 64 and one of 2, and that last one
    // leaves only here.
    flush();
    handover.close(std::move(read));
  } catch (const Cancelled&) {
    handover.close(facepose::Error{"cancelled"});
  } catch (...) {
    handover.fail(std::current_exception());
  }
}

// The output being written: a temporary file, its writer and the linker.
struct Output {
  std::unique_ptr<facepose::AtomicFile> file;
  std::unique_ptr<facepose::JsonWriter> json;
  std::optional<facepose::Error> openError;
  std::unique_ptr<Linker> linker;

  // Runs once at the beginning and again for each FramesAgain, when a new linker and a new file
  // discard all that was linked and written so far. The writer goes before the file it refers to.
  // If the file cannot be created, the error is kept and linking goes on without output, so that
  // an error in the poses can still be reported first.
  void start(const std::string& path, const FaceTraced& faces, double threshold) {
    json.reset();
    file.reset();
    openError.reset();
    linker = std::make_unique<Linker>(faces, threshold);
    auto created = facepose::AtomicFile::create(path);
    if (!created) {
      openError = created.error();
      return;
    }
    file = std::move(*created);
    json = std::make_unique<facepose::JsonWriter>(*file);
    writePoseTracedHead(*json, faces.fps, faces.frame_count);
  }

  void add(PoseJson::PoseFrame&& poseFrame) {
    VoviZazoriOutput::VoviZazoriFrame frame = linker->link(std::move(poseFrame));
    if (json) writePoseTracedFrame(*json, frame);
  }
};

}  // namespace

facepose::Expected<VoviZazoriOutput> joinFiles(const std::string& faceTracedPath, const std::string& posePath,
                                               const std::string& outputPath, double threshold,
                                               const std::function<void(const std::string&)>& say) {
  Handover handover;
  std::thread reader(readPoses, posePath, std::ref(handover));
  // However this function ends, the reading thread stops first.
  struct Join {
    Handover& handover;
    std::thread& thread;
    ~Join() {
      // Cancelling must come before joining: a reader waiting on a full queue would otherwise
      // never return, and neither would join().
      handover.cancel();
      thread.join();
    }
  } join{handover, reader};

  say("[VoviZazori] Loading face_traced.json: " + faceTracedPath);
  // Declared before output because the Linker inside keeps a reference to it and must be destroyed
  // first.
  FaceTraced faceTraced;
  {
    facepose::InputText bytes;
    if (facepose::Status loaded = bytes.load(faceTracedPath); !loaded)
      return facepose::Error{"cannot read face_traced.json " + faceTracedPath + ": " + loaded.error().message};
    auto read = facepose::readFaceTraced(bytes);
    if (!read) return facepose::Error{"invalid face_traced.json " + faceTracedPath + ": " + read.error().message};
    faceTraced = std::move(*read);
  }

  say("[VoviZazori] Loading pose.json: " + posePath);
  Output output;
  output.start(outputPath, faceTraced, threshold);
  while (std::optional<Item> item = handover.pop()) {
    if (std::holds_alternative<FramesAgain>(*item)) {
      output.start(outputPath, faceTraced, threshold);
      continue;
    }
    for (PoseJson::PoseFrame& frame : std::get<Batch>(*item)) output.add(std::move(frame));
  }
  // A pose error takes precedence over a failure to create the output, which is looked at only
  // afterwards.
  if (facepose::Expected<PoseJson> poses = handover.outcome(); !poses) return poses.error();

  say("[VoviZazori] Matching face traces to poses (threshold: " + facepose::shortestDouble(threshold) + "px)...");
  if (output.openError) return *output.openError;
  VoviZazoriOutput result = output.linker->finish();
  writePoseTracedTail(*output.json, result);
  if (facepose::Status written = output.file->commit(); !written) return written.error();
  return result;
}

}  // namespace idjoin
