// Running a program as a child process, as the benchmarks time them.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace bench {

struct ChildRun {
  int status = 0;       // exit status; 128 when ended by a signal
  long peakBytes = 0;   // peak resident memory
};

// Runs `argv` (argv[0] a path, or a name looked up on PATH) in `dir` (empty:
// the current folder) with standard output to `outFile` (relative to `dir`;
// empty: /dev/null, truncated otherwise).
inline ChildRun runChild(const std::vector<std::string>& argv, const std::string& dir = "",
                         const std::string& outFile = "") {
  pid_t pid = fork();
  if (pid == 0) {
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    const int out = outFile.empty() ? open("/dev/null", O_WRONLY) : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return ChildRun{WIFEXITED(status) ? WEXITSTATUS(status) : 128, usage.ru_maxrss * 1024L};
}

}  // namespace bench
