// The ordered frame loop: the loop rules, the same frames in the same order
// for any number of workers, bounded memory, errors that stop it cleanly.
#include "frame_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "fake_source.h"

namespace facepose {
namespace {

using testing::FakeSource;
using testing::indexIn;

// Runs the driver over `source`, each frame's work taking a pseudo-random
// few hundred microseconds so that workers finish out of order; returns the
// frame indices in the order they were delivered and the progress lines.
struct Walk {
  std::vector<int64_t> delivered;
  std::vector<std::string> lines;
  std::vector<int64_t> done;
  Expected<LoopEnd> end = Error{};
};
Walk walk(FrameSource& source, int64_t limit, int workers) {
  Walk w;
  FrameSteps<int64_t> steps;
  steps.analyse = [](int, int64_t frameIndex, const ImageView& image) -> Expected<int64_t> {
    thread_local std::minstd_rand random(static_cast<unsigned>(frameIndex) + 1);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
    // The frame is the worker's own copy: later frames decoded meanwhile
    // have not overwritten it.
    if (indexIn(image) != frameIndex % 65536) return Error{"overwritten"};
    return frameIndex;
  };
  steps.deliver = [&w](int64_t frameIndex, int64_t&& analysed) -> Status {
    if (analysed != frameIndex) return Error{"delivered with another frame's result"};
    w.delivered.push_back(frameIndex);
    return {};
  };
  steps.progressLine = [&w](int64_t frameIndex) { return "line " + std::to_string(frameIndex) + " after " +
                                                         std::to_string(w.delivered.size()); };
  DriverOptions options;
  options.workers = workers;
  options.progress.print = [&w](const std::string& line) { w.lines.push_back(line); };
  options.progress.update = [&w](int64_t done) { w.done.push_back(done); };
  w.end = runOrdered(source, limit, steps, options);
  return w;
}

TEST(FrameDriver, LoopRulesHoldForAnyNumberOfWorkers) {
  struct Case {
    int64_t samples, limit;
    std::vector<int64_t> withoutImage;
    std::vector<int64_t> analysed;  // empty: 0 .. samples-1 but those without an image
    int64_t taken;
    int64_t counted;
  } cases[] = {
      {5, 300, {}, {0, 1, 2, 3, 4}, 5, 5},  // ends with the stream
      {5, 3, {}, {0, 1, 2}, 4, 3},          // one more sample taken and dropped
      {5, 0, {}, {}, 1, 0},                 // zero: the first sample is taken, nothing analysed
      {5, -5, {}, {}, 1, 0},
      {5, 300, {2}, {0, 1, 3, 4}, 5, 5},  // a sample without an image counts but is skipped
      {5, 3, {1}, {0, 2}, 4, 3},
      {0, 300, {}, {}, 0, 0},
      {120, 300, {0, 50, 119}, {}, 120, 120},
      {120, 101, {}, {}, 102, 101},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> expected = c.analysed;
    if (expected.empty())
      for (int64_t i = 0; i < std::min(c.samples, c.limit); ++i)
        if (std::find(c.withoutImage.begin(), c.withoutImage.end(), i) == c.withoutImage.end()) expected.push_back(i);
    for (int workers : {1, 2, 4}) {
      const std::string what = std::to_string(workers) + " workers, " + std::to_string(c.samples) + " samples, limit " +
                               std::to_string(c.limit);
      FakeSource source(c.samples, c.withoutImage);
      Walk w = walk(source, c.limit, workers);
      ASSERT_TRUE(w.end) << w.end.error().message;
      EXPECT_EQ(w.delivered, expected) << what;
      EXPECT_EQ(w.end->samples, c.counted) << what;
      EXPECT_EQ(source.taken, c.taken) << what;
      EXPECT_FALSE(w.end->readError);
      // A line for each delivered frame at a multiple of 50, after its delivery.
      std::vector<std::string> lines;
      for (size_t i = 0; i < expected.size(); ++i)
        if (expected[i] % 50 == 0) lines.push_back("line " + std::to_string(expected[i]) + " after " + std::to_string(i + 1));
      EXPECT_EQ(w.lines, lines) << what;
      ASSERT_EQ(w.done.size(), expected.size()) << what;
      if (!expected.empty()) {
        EXPECT_EQ(w.done.back(), expected.back() + 1);
      }
    }
  }
}

// The most frames taken from `source` and not yet delivered at any delivery.
int64_t mostHeld(int64_t frames, int workers, size_t maxBytes) {
  FakeSource source(frames);
  int64_t delivered = 0;
  int64_t most = 0;
  FrameSteps<int> steps;
  steps.analyse = [](int, int64_t frameIndex, const ImageView&) -> Expected<int> {
    if (frameIndex % 17 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a slow frame
    return 0;
  };
  steps.deliver = [&](int64_t, int&&) -> Status {
    most = std::max<int64_t>(most, source.taken - delivered);
    ++delivered;
    return {};
  };
  DriverOptions options;
  options.workers = workers;
  options.maxBytes = maxBytes;
  options.progress.print = [](const std::string&) {};
  EXPECT_TRUE(runOrdered(source, 300, steps, options));
  EXPECT_EQ(delivered, frames);
  return most;
}

TEST(FrameDriver, EachDeliveryIsToldWhenItsFrameIsShown) {
  // Once per delivered frame, in order, right before its delivery, with the
  // time its sample carried; samples without an image are neither.
  FakeSource source(30, {4, 5, 17});
  std::vector<std::pair<int64_t, double>> told;
  std::vector<int64_t> delivered;
  FrameSteps<int> steps;
  steps.analyse = [](int, int64_t, const ImageView&) -> Expected<int> { return 0; };
  steps.presentedAt = [&](int64_t frameIndex, double seconds) {
    EXPECT_EQ(told.size(), delivered.size()) << "told twice before a delivery";
    told.emplace_back(frameIndex, seconds);
  };
  steps.deliver = [&](int64_t frameIndex, int&&) -> Status {
    EXPECT_FALSE(told.empty());
    if (!told.empty()) {
      EXPECT_EQ(told.back().first, frameIndex);
    }
    delivered.push_back(frameIndex);
    return {};
  };
  DriverOptions options;
  options.workers = 3;
  options.progress.print = [](const std::string&) {};
  ASSERT_TRUE(runOrdered(source, 300, steps, options));
  ASSERT_EQ(told.size(), 27u);
  for (const auto& [frameIndex, seconds] : told) EXPECT_EQ(seconds, static_cast<double>(frameIndex) / 10) << frameIndex;
}

TEST(FrameDriver, FramesHeldAreBounded) {
  // However fast decoding runs ahead, no more frames are taken from the
  // source and not yet delivered than the workers need.
  EXPECT_LE(mostHeld(200, 3, size_t{1} << 30), framesHeldFor(3));
  // Frames so large that only one fits the byte budget (a fake frame takes
  // 16 bytes): one at a time.
  EXPECT_EQ(mostHeld(40, 3, 20), 1);
}

TEST(FrameDriver, EachWorkerHandlesOneFrameAtATime) {
  constexpr int kWorkers = 3;
  std::atomic<int> busy[kWorkers] = {};
  std::atomic<bool> overlap = false;
  std::atomic<bool> badWorker = false;
  FakeSource source(60);
  FrameSteps<int> steps;
  steps.analyse = [&](int worker, int64_t, const ImageView&) -> Expected<int> {
    if (worker < 0 || worker >= kWorkers) {
      badWorker = true;
      return 0;
    }
    if (++busy[worker] > 1) overlap = true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --busy[worker];
    return 0;
  };
  steps.deliver = [](int64_t, int&&) -> Status { return {}; };
  DriverOptions options;
  options.workers = kWorkers;
  options.progress.print = [](const std::string&) {};
  ASSERT_TRUE(runOrdered(source, 300, steps, options));
  EXPECT_FALSE(badWorker);
  EXPECT_FALSE(overlap);
}

TEST(FrameDriver, AFailureStopsTheWalkAfterTheFramesBeforeIt) {
  enum class Fail { Analysis, Exception, Delivery };
  for (Fail how : {Fail::Analysis, Fail::Exception, Fail::Delivery}) {
    FakeSource source(100);
    std::vector<int64_t> delivered;
    int analysedAfter = 0;
    FrameSteps<int> steps;
    steps.analyse = [&](int, int64_t frameIndex, const ImageView&) -> Expected<int> {
      if (frameIndex > 40) ++analysedAfter;
      if (frameIndex == 30 && how == Fail::Exception) throw std::runtime_error("broken invariant");
      if (frameIndex == 30 && how == Fail::Analysis) return Error{"inference failed"};
      return 0;
    };
    steps.deliver = [&](int64_t frameIndex, int&&) -> Status {
      if (frameIndex == 30 && how == Fail::Delivery) return Error{"cannot write out.mp4: No space left on device"};
      delivered.push_back(frameIndex);
      return {};
    };
    DriverOptions options;
    options.workers = 2;
    options.progress.print = [](const std::string&) {};
    Expected<LoopEnd> end = runOrdered(source, 300, steps, options);
    ASSERT_FALSE(end);
    const char* message = how == Fail::Analysis    ? "frame 30: inference failed"
                          : how == Fail::Exception ? "broken invariant"
                                                   : "cannot write out.mp4: No space left on device";
    EXPECT_EQ(end.error().message, message);
    ASSERT_EQ(delivered.size(), 30u);
    EXPECT_EQ(delivered.back(), 29);
    EXPECT_LT(source.taken, 40) << "decoding stops too";
    EXPECT_EQ(analysedAfter, 0) << "no frame well past the failure is analysed";
  }
}

TEST(FrameDriver, AFailedReadEndsTheWalkWithTheFramesRead) {
  FakeSource source(100, {}, 12);
  Walk w = walk(source, 300, 2);
  ASSERT_TRUE(w.end);
  EXPECT_EQ(w.delivered.size(), 12u);
  EXPECT_EQ(w.end->samples, 12);
  ASSERT_TRUE(w.end->readError);
  EXPECT_EQ(w.end->readError->message, "reading failed: Input/output error");
}

}  // namespace
}  // namespace facepose
