#include "live_progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "console.h"

namespace facepose {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

void writeAll(int fd, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that is gone: nothing more to show
    at += static_cast<size_t>(n);
  }
}

// Whether the line can be drawn on `fd`: a terminal, while standard output
// is not a pipe or a socket. Output piped on to the same terminal (`run
// video | tee log`) arrives after the line is drawn again and would be
// written onto it.
bool drawable(int fd) {
  if (::isatty(fd) != 1) return false;
  if (::isatty(STDOUT_FILENO) == 1) return true;
  struct stat out {};
  return ::fstat(STDOUT_FILENO, &out) != 0 || !(S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode));
}

// The terminal's width in columns; 0 when it does not say.
size_t columns(int fd) {
  winsize size{};
  return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

}  // namespace

std::string liveProgressText(const std::string& tag, int64_t done, int64_t expected, double seconds) {
  std::string text = tag + " " + std::to_string(done);
  if (expected > 0) text += "/" + std::to_string(expected);
  text += " frames";
  if (done >= 2 && seconds > 0) {
    const double rate = static_cast<double>(done) / seconds;
    char buf[64];
    std::snprintf(buf, sizeof buf, ", %.1f fps", rate);
    text += buf;
    if (expected > 0) {
      // At most 99999 hours: beyond, the count would not fit.
      const double secondsLeft = std::ceil(static_cast<double>(std::max<int64_t>(expected - done, 0)) / rate);
      const int64_t left = static_cast<int64_t>(std::min(secondsLeft, 99999.0 * 3600));
      std::snprintf(buf, sizeof buf, ", %lld:%02lld left", static_cast<long long>(left / 60),
                    static_cast<long long>(left % 60));
      text += buf;
    }
  }
  return text;
}

int64_t expectedFrames(int64_t maxFrames, double duration, double fps) {
  if (maxFrames <= 0) return 0;
  if (!(duration > 0) || !(fps > 0) || !std::isfinite(duration * fps)) return maxFrames;
  const double declared = std::ceil(duration * fps - 1e-6);
  return declared < static_cast<double>(maxFrames) ? static_cast<int64_t>(declared) : maxFrames;
}

LiveProgress::LiveProgress(std::string tag, int64_t expected, int fd)
    : tag_(std::move(tag)), expected_(expected), fd_(fd), active_(drawable(fd)),
      start_(std::chrono::steady_clock::now()) {}

LiveProgress::~LiveProgress() { clear(); }

void LiveProgress::update(int64_t done) {
  done_ = done;
  if (!active_) return;
  const auto now = std::chrono::steady_clock::now();
  const bool last = expected_ > 0 && done >= expected_;  // always shown
  if (shown_ && !last && now - lastDraw_ < kRedrawInterval) return;
  draw();
}

void LiveProgress::print(const std::string& line) {
  clear();
  say(line);
}

void LiveProgress::clear() {
  if (!active_ || !shown_) return;
  writeAll(fd_, "\r\033[K");
  shown_ = false;
}

void LiveProgress::draw() {
  lastDraw_ = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(lastDraw_ - start_).count();
  std::string text = liveProgressText(tag_, done_, expected_, seconds);
  // One screen row: a line that wraps cannot be cleared by returning to
  // its start.
  if (const size_t width = columns(fd_); width > 1 && text.size() > width - 1) text.resize(width - 1);
  writeAll(fd_, "\r\033[K" + text);
  shown_ = true;
}

}  // namespace facepose
