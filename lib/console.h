// Console output shared by the programs: every message is one line; the
// progress and the reports go to standard output, and the errors of the tool
// set's own programs (track, annotate) to standard error.
#pragma once

#include <functional>
#include <string>

namespace facepose {

// Prints `line` and a line break, flushed so progress shows at once.
void say(const std::string& line);

// The same on standard error.
void warn(const std::string& line);

enum class ErrorsTo { StandardOutput, StandardError };

// Runs a program's body and returns its exit status. An exception escaping
// the body (out of memory, a broken invariant) is reported as one "[ERROR] "
// line and gives `failureStatus`; so does a standard output that cannot be
// flushed at the end of an otherwise successful run.
int runGuarded(const std::function<int()>& body, int failureStatus, ErrorsTo errors = ErrorsTo::StandardOutput);

}  // namespace facepose
