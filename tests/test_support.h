// Small helpers shared by the tests: temporary folders, files, running a program.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// A fresh folder under the system temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes `text` to file(relative), making the folders on the way.
  void write(const std::string& relative, const std::string& text) const;

 private:
  std::string path_;
};

std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);
bool exists(const std::string& path);

struct Result {
  int status = -1;  // exit status, or 128 + signal
  int signal = 0;   // the signal that ended it; 0 when it exited
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `argv` (argv[0] is the program path) in `cwd` (empty: the current
// folder), with standard input from /dev/null.
Result runProgram(const std::vector<std::string>& argv, const std::string& cwd = "");

// Runs `argv` like runProgram, and sends it `signal` as soon as `ready()`
// holds (checked every half millisecond, for at most a minute) or it has
// ended.
Result runProgramUntil(const std::vector<std::string>& argv, const std::string& cwd,
                       const std::function<bool()>& ready, int signal);

}  // namespace testing_support
