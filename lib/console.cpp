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

int runGuarded(const std::function<int()>& body, int failureStatus) {
  int status;
  try {
    status = body();
  } catch (const std::bad_alloc&) {
    say("[ERROR] out of memory");
    status = failureStatus;
  } catch (const std::exception& e) {
    say(std::string("[ERROR] ") + e.what());
    status = failureStatus;
  }
  if (std::fflush(stdout) != 0 && status == 0) status = failureStatus;
  return status;
}

}  // namespace facepose
