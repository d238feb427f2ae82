/*
 * Gives tests temporary folders, small file helpers and a way to run a program and collect its
 * exit status and output. Both run functions send the child's output to files in a scratch folder,
 * wait for it to end and only then read them. Unlike a pipe, a file does not block the child while
 * nobody is reading.
 */
#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "stop_signals.h"

namespace testing_support {

TempDir::TempDir() {
  // mkdtemp overwrites the X characters in place, so pattern holds the real name only after the
  // call.
  std::string pattern = (std::filesystem::temp_directory_path() / "facepose-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Removing the entries needs write permission on the folder, which a test may have taken away.
  // The error_code overloads keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& relative, const std::string& text) const {
  const std::string path = file(relative);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  writeText(path, text);
}

// A file that cannot be opened reads as an empty string; exists tells the two cases apart.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Looks at the link itself, so a dangling symbolic link counts as existing.
bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

namespace {
std::string drain(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}
}  // namespace

namespace {

// Starts `argv` in `cwd` with standard input from /dev/null and its output
// into `outPath` and `errPath`. The child gets the default action for the
// signals a test sends and none blocked, whatever the test runner set.
pid_t start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& outPath,
            const std::string& errPath) {
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Ignored signals and the signal mask both survive execv, so they are reset here, in the child
    // only.
    for (int sig : facepose::kStopSignals) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> args;
    // execv does not search PATH, so argv[0] must be a path; a relative one is resolved after the
    // chdir above.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

Result finish(pid_t pid, const std::string& outPath, const std::string& errPath) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  Result r;
  // Death by a signal is reported as a shell does: SIGTERM, 15, gives 143. The signal field tells
  // that from a program that itself returned 143.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  int fd = ::open(outPath.c_str(), O_RDONLY);
  r.out = drain(fd);
  ::close(fd);
  fd = ::open(errPath.c_str(), O_RDONLY);
  r.err = drain(fd);
  ::close(fd);
  return r;
}

}  // namespace

Result runProgram(const std::vector<std::string>& argv, const std::string& cwd) {
  TempDir scratch;
  const std::string outPath = scratch.file("out"), errPath = scratch.file("err");
  return finish(start(argv, cwd, outPath, errPath), outPath, errPath);
}

Result runProgramUntil(const std::vector<std::string>& argv, const std::string& cwd,
                       const std::function<bool()>& ready, int signal) {
  TempDir scratch;
  const std::string outPath = scratch.file("out"), errPath = scratch.file("err");
  const pid_t pid = start(argv, cwd, outPath, errPath);
  // At most 120000 waits of 500 microseconds, so a minute plus the time spent in ready; after that
  // the signal is sent anyway.
  for (int waited = 0; waited < 120000 && !ready(); ++waited) {
    siginfo_t ended{};
    // WNOWAIT leaves an ended child uncollected, so its pid cannot be reused before the kill below
    // and finish can still read its status. With WNOHANG, si_pid stays 0 while the child runs.
    if (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0)
      break;  // it ended before it was ready
    ::usleep(500);
  }
  ::kill(pid, signal);
  return finish(pid, outPath, errPath);
}

}  // namespace testing_support
