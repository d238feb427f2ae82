// The command lines of the tool set's own programs (track, annotate):
// positional arguments in a fixed order, -h / --help, and "--" before an
// argument that starts with '-'. A mistake is an Error naming the argument.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "status.h"

namespace facepose {

struct ArgumentForm {
  std::string name;  // "video_path"
  std::string help;  // one line
  bool required = false;
};

struct CommandForm {
  std::string program;  // "track"
  std::string purpose;  // one line
  std::vector<ArgumentForm> arguments;  // the required ones first
};

// "Usage: track <video_path> [max_frames [output_folder]]"
std::string usageLine(const CommandForm& form);

// The usage line, the purpose and one line per argument, each ending in '\n'.
std::string helpText(const CommandForm& form);

struct ParsedCommand {
  bool help = false;                // -h or --help: print helpText, exit 0
  std::vector<std::string> values;  // the arguments given, in order
};

// The Error is one line: "missing argument video_path", "unexpected
// argument: extra", "unknown option: -x".
Expected<ParsedCommand> parseCommand(const CommandForm& form, int argc, const char* const* argv);

// A frame count argument: a decimal integer as run reads its limit (an
// optional sign, digits; zero or negative analyse nothing). The Error names
// the argument: "max_frames must be a whole number, not \"myout\"".
Expected<int64_t> frameCountArgument(const std::string& name, const std::string& text);

}  // namespace facepose
