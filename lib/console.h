// Console output shared by the three programs: every message is one line on
// standard output.
#pragma once

#include <functional>
#include <string>

namespace facepose {

// Prints `line` and a line break, flushed so progress shows at once.
void say(const std::string& line);

// Runs a program's body and returns its exit status. An exception escaping
// the body (out of memory, a broken invariant) is reported as one "[ERROR] "
// line and gives `failureStatus`; so does a standard output that cannot be
// flushed at the end of an otherwise successful run.
int runGuarded(const std::function<int()>& body, int failureStatus);

}  // namespace facepose
