// The live progress line: its text, and the programs under a pseudo-terminal
// (standard error a terminal, standard output a file or a pipe) against the
// same run with no terminal at all.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "live_progress.h"
#include "test_support.h"

namespace {

using facepose::expectedFrames;
using facepose::liveProgressText;

TEST(LiveProgressText, Forms) {
  struct Case {
    int64_t done, expected;
    double seconds;
    std::string text;
  } cases[] = {
      {1, 300, 0.5, "[run] 1/300 frames"},  // no rate from one frame
      {120, 300, 4.8, "[run] 120/300 frames, 25.0 fps, 0:08 left"},
      {10, 4000, 1.0, "[run] 10/4000 frames, 10.0 fps, 6:39 left"},
      {300, 300, 12.0, "[run] 300/300 frames, 25.0 fps, 0:00 left"},
      {120, 0, 4.8, "[run] 120 frames, 25.0 fps"},  // total unknown
      // A frame limit far beyond the clip at a crawl: a bound, not an overflow.
      {2, INT64_MAX, 1e6, "[run] 2/9223372036854775807 frames, 0.0 fps, 5999940:00 left"},
  };
  for (const Case& c : cases) EXPECT_EQ(liveProgressText("[run]", c.done, c.expected, c.seconds), c.text);
}

TEST(LiveProgressText, ExpectedFrames) {
  EXPECT_EQ(expectedFrames(300, 10.0, 25.0), 250);   // the stream is shorter
  EXPECT_EQ(expectedFrames(100, 10.0, 25.0), 100);   // the limit is
  EXPECT_EQ(expectedFrames(300, 1.6, 25.0), 40);     // 40.000000001 is 40
  EXPECT_EQ(expectedFrames(300, 0.0, 25.0), 300);    // no duration declared
  EXPECT_EQ(expectedFrames(300, 1e308, 1e308), 300);
  EXPECT_EQ(expectedFrames(0, 10.0, 25.0), 0);
}

struct TerminalRun {
  int status = -1;
  std::string out;       // standard output
  std::string terminal;  // what reached the terminal on standard error
};

// Runs `argv` in `cwd` with standard error on a pseudo-terminal, and
// standard output into a file there (`outFile`) or, when it is empty, a pipe.
TerminalRun runOnTerminal(const std::vector<std::string>& argv, const std::string& cwd, const std::string& outFile) {
  TerminalRun r;
  int master = -1, slave = -1, out[2];
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe(out) != 0) return r;
  const std::string outPath = cwd + "/" + outFile;
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int file = outFile.empty() ? out[1] : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || file < 0 || dup2(in, 0) < 0 || dup2(file, 1) < 0 || dup2(slave, 2) < 0 || chdir(cwd.c_str()) != 0)
      _exit(126);
    close(master);
    close(out[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(slave);
  close(out[1]);
  pollfd fds[2] = {{master, POLLIN, 0}, {out[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.terminal, &r.out};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {  // EIO from the terminal once the child is gone
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!outFile.empty()) r.out = testing_support::readText(outPath);
  return r;
}

class TerminalProgress : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(TerminalProgress, ALiveLineOnTheTerminalAndTheSameStandardOutput) {
  const auto& [program, tag] = GetParam();
  const std::string video = std::string(FACEPOSE_VIDEO_DIR) + "/people_40.mp4";
  testing_support::TempDir plain, terminal;
  auto piped = testing_support::runProgram({program, video, "40"}, plain.path());
  ASSERT_EQ(piped.status, 0) << piped.out;
  EXPECT_EQ(piped.err, "");  // standard error is no terminal: nothing there

  TerminalRun r = runOnTerminal({program, video, "40"}, terminal.path(), "console.txt");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, piped.out);
  EXPECT_NE(r.terminal.find(tag + " 40/40 frames, "), std::string::npos) << r.terminal;
  EXPECT_NE(r.terminal.find(" fps, 0:00 left"), std::string::npos) << r.terminal;
  // The line is gone at the end: the last thing written erases it.
  const std::string erase = "\r\033[K";
  ASSERT_GE(r.terminal.size(), erase.size());
  EXPECT_EQ(r.terminal.substr(r.terminal.size() - erase.size()), erase);

  // Standard output piped on (`run video | tee log`) most likely reaches the
  // same terminal, after the line is drawn again: no line then.
  TerminalRun teed = runOnTerminal({program, video, "40"}, terminal.path(), "");
  ASSERT_EQ(teed.status, 0) << teed.out;
  EXPECT_EQ(teed.out, piped.out);
  EXPECT_EQ(teed.terminal, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, TerminalProgress,
                         ::testing::Values(std::make_pair(std::string(RUN_BIN), std::string("[run]")),
                                           std::make_pair(std::string(REGIONSCAN_BIN), std::string("[regionscan]")),
                                           std::make_pair(std::string(TRACK_BIN), std::string("[track]"))),
                         [](const auto& info) { return std::to_string(info.index); });

}  // namespace
