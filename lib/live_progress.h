// A self-updating progress line for a person watching a terminal: frames
// done of the expected total, frames a second and the time left, redrawn in
// place on standard error. Only when standard error is a terminal; nothing is
// written otherwise, and standard output is never touched.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace facepose {

// "[run] 120/300 frames, 25.3 fps, 0:07 left"; without an expected total
// (0), "[run] 120 frames, 25.3 fps". The rate is left out before a second
// frame, and the time left when the rate is not known.
std::string liveProgressText(const std::string& tag, int64_t done, int64_t expected, double seconds);

// The frames a run will analyse: the limit, or fewer when the stream
// declares fewer (its duration times its rate, rounded up); 0 when unknown
// and unlimited.
int64_t expectedFrames(int64_t maxFrames, double duration, double fps);

class LiveProgress {
 public:
  // Draws on `fd` (standard error by default) when it is a terminal.
  LiveProgress(std::string tag, int64_t expected, int fd = 2);
  ~LiveProgress();
  LiveProgress(const LiveProgress&) = delete;
  LiveProgress& operator=(const LiveProgress&) = delete;

  bool active() const { return active_; }

  // `done` frames are analysed; redraws at most a few times a second.
  void update(int64_t done);
  // Prints `line` on standard output (console.h's say) with the live line
  // out of its way; the next update() draws it again.
  void print(const std::string& line);
  // Removes the line, so that what follows on the same terminal starts clean.
  void clear();

 private:
  void draw();

  std::string tag_;
  int64_t expected_;
  int fd_;
  bool active_ = false;
  bool shown_ = false;
  int64_t done_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace facepose
