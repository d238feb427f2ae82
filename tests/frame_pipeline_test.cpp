// The multi-threaded frame loop against the rules of the plain one: same
// frames, same order, bounded memory, errors that stop it cleanly.
#include "frame_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>

#include "fake_source.h"

namespace facepose {
namespace {

using testing::FakeSource;
using testing::indexIn;

// Runs the pipeline over `source`, each frame's work taking a pseudo-random
// few hundred microseconds so that workers finish out of order; returns the
// frame indices in the order they were delivered.
struct Walk {
  std::vector<int64_t> delivered;
  Expected<LoopEnd> end = Error{};
};
Walk walk(FrameSource& source, int64_t limit, int workers, int maxFrames = 5) {
  Walk w;
  const FrameWork work = [&w](int, int64_t frameIndex, const ImageView& image) -> Expected<Delivery> {
    thread_local std::minstd_rand random(static_cast<unsigned>(frameIndex) + 1);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
    // The frame is the worker's own copy: later frames decoded meanwhile
    // have not overwritten it.
    if (indexIn(image) != frameIndex % 65536) return Error{"frame " + std::to_string(frameIndex) + " overwritten"};
    return Delivery([&w, frameIndex] { w.delivered.push_back(frameIndex); });
  };
  PipelineOptions options;
  options.workers = workers;
  options.maxFrames = maxFrames;
  w.end = runFramePipeline(source, limit, work, options);
  return w;
}

TEST(FramePipeline, SameFramesInTheSameOrderAsTheFrameLoop) {
  struct Case {
    int64_t samples, limit;
    std::vector<int64_t> withoutImage;
  } cases[] = {
      {40, 300, {}}, {40, 25, {}}, {5, 0, {}}, {5, -5, {}}, {40, 300, {0, 7, 8, 39}}, {40, 10, {3}}, {0, 300, {}},
  };
  for (const Case& c : cases) {
    FakeSource plain(c.samples, c.withoutImage);
    std::vector<int64_t> expected;
    const LoopEnd plainEnd = forEachFrame(plain, c.limit, [&](int64_t i, const ImageView&) { expected.push_back(i); });
    for (int workers : {1, 2, 4}) {
      FakeSource source(c.samples, c.withoutImage);
      Walk w = walk(source, c.limit, workers);
      ASSERT_TRUE(w.end) << w.end.error().message;
      EXPECT_EQ(w.delivered, expected) << workers << " workers, " << c.samples << " samples, limit " << c.limit;
      EXPECT_EQ(w.end->samples, plainEnd.samples);
      EXPECT_EQ(source.taken, plain.taken) << "one sample more than analysed is taken at the limit";
      EXPECT_FALSE(w.end->readError);
    }
  }
}

TEST(FramePipeline, FramesInFlightAreBounded) {
  // However fast decoding runs ahead, no more than maxFrames frames are taken
  // from the source and not yet delivered.
  FakeSource source(200);
  std::atomic<int64_t> delivered = 0;
  std::atomic<int64_t> mostAhead = 0;
  const FrameWork work = [&](int, int64_t frameIndex, const ImageView&) -> Expected<Delivery> {
    if (frameIndex % 17 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a slow frame
    return Delivery([&] {
      const int64_t ahead = source.taken - delivered;
      mostAhead = std::max<int64_t>(mostAhead, ahead);
      ++delivered;
    });
  };
  PipelineOptions options;
  options.workers = 3;
  options.maxFrames = 4;
  ASSERT_TRUE(runFramePipeline(source, 300, work, options));
  EXPECT_EQ(delivered, 200);
  EXPECT_LE(mostAhead, 4);
  // Frames so large that only one fits the byte budget: one at a time, all the same.
  FakeSource big(20);
  options.maxBytes = 1;
  Walk w;
  EXPECT_TRUE(runFramePipeline(big, 300, [&](int, int64_t i, const ImageView&) -> Expected<Delivery> {
    return Delivery([&w, i] { w.delivered.push_back(i); });
  }, options));
  EXPECT_EQ(w.delivered.size(), 20u);
}

TEST(FramePipeline, EachWorkerHandlesOneFrameAtATime) {
  constexpr int kWorkers = 3;
  std::atomic<int> busy[kWorkers] = {};
  std::atomic<bool> overlap = false;
  std::atomic<bool> badWorker = false;
  FakeSource source(60);
  const FrameWork work = [&](int worker, int64_t, const ImageView&) -> Expected<Delivery> {
    if (worker < 0 || worker >= kWorkers) {
      badWorker = true;
      return Delivery([] {});
    }
    if (++busy[worker] > 1) overlap = true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --busy[worker];
    return Delivery([] {});
  };
  PipelineOptions options;
  options.workers = kWorkers;
  ASSERT_TRUE(runFramePipeline(source, 300, work, options));
  EXPECT_FALSE(badWorker);
  EXPECT_FALSE(overlap);
}

TEST(FramePipeline, AFailedFrameStopsTheWalkAfterTheFramesBeforeIt) {
  for (bool throws : {false, true}) {
    FakeSource source(100);
    std::vector<int64_t> delivered;
    const FrameWork work = [&](int, int64_t frameIndex, const ImageView&) -> Expected<Delivery> {
      if (frameIndex == 30) {
        if (throws) throw std::runtime_error("broken invariant");
        return Error{"frame 30: inference failed"};
      }
      return Delivery([&delivered, frameIndex] { delivered.push_back(frameIndex); });
    };
    PipelineOptions options;
    options.workers = 2;
    Expected<LoopEnd> end = runFramePipeline(source, 300, work, options);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().message, throws ? "broken invariant" : "frame 30: inference failed");
    ASSERT_EQ(delivered.size(), 30u);
    EXPECT_EQ(delivered.back(), 29);
    EXPECT_LT(source.taken, 100) << "decoding stops too";
  }
}

TEST(FramePipeline, AFailedReadEndsTheWalkWithTheFramesRead) {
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
