#include "console.h"

#include <cstdio>
#include <exception>
#include <new>

namespace facepose {

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void warn(const std::string& line) {
  std::fflush(stdout);  // the lines before it come first on a shared terminal
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

int runGuarded(const std::function<int()>& body, int failureStatus, ErrorsTo errors) {
  auto report = [&](const std::string& line) { errors == ErrorsTo::StandardError ? warn(line) : say(line); };
  int status;
  try {
    status = body();
  } catch (const std::bad_alloc&) {
    report("[ERROR] out of memory");
    status = failureStatus;
  } catch (const std::exception& e) {
    report(std::string("[ERROR] ") + e.what());
    status = failureStatus;
  }
  // A large write goes to the file at once, past the buffer: where it
  // fails, the flush finds nothing left to write and only the error flag
  // says so.
  const bool lost = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (lost && status == 0) status = failureStatus;
  return status;
}

}  // namespace facepose
