// What must hold for a reader on any input: either a complete record, or no
// record and a one-line message; and an accepted document, written back,
// reads again to the same record.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzzcheck {

[[noreturn]] inline void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "check failed: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// `read` returns a facepose::Expected of the record.
template <typename Read, typename Write>
void checkReader(std::string_view input, Read read, Write write) {
  auto record = read(input);
  if (!record) {
    const std::string& error = record.error().message;
    if (error.empty()) fail("rejected without a message", std::string(input));
    if (error.find('\n') != std::string::npos) fail("message of more than one line", error);
    return;
  }
  std::string again = write(*record);
  auto reread = read(again);
  if (!reread) fail("written record does not read again", reread.error().message + "\n" + again);
  if (!(*reread == *record)) fail("written record reads as another record", again);
}

}  // namespace fuzzcheck
