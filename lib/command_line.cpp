/*
 * Builds usage and help text from a CommandForm and sorts argv into positional values by the same
 * form. parseCommand() checks the number of values, not their content; frameCountArgument()
 * converts one afterwards.
 */
#include "command_line.h"

#include <algorithm>

#include "frame_limit.h"

namespace facepose {

std::string usageLine(const CommandForm& form) {
  std::string line = "Usage: " + form.program;
  // Counts brackets left open by optional arguments. They are closed together at the end, which
  // nests them: "<a> [b [c]]".
  size_t open = 0;
  for (const ArgumentForm& a : form.arguments) {
    if (a.required) {
      line += " <" + a.name + ">";
    } else {
      line += " [" + a.name;
      ++open;
    }
  }
  return line + std::string(open, ']');
}

std::string helpText(const CommandForm& form) {
  size_t width = 0;
  for (const ArgumentForm& a : form.arguments) width = std::max(width, a.name.size());
  std::string text = usageLine(form) + "\n\n" + form.purpose + "\n\n";
  for (const ArgumentForm& a : form.arguments) text += "  " + a.name + std::string(width - a.name.size() + 2, ' ') + a.help + "\n";
  text += "  " + std::string("-h, --help") + "  this help\n";
  return text;
}

Expected<ParsedCommand> parseCommand(const CommandForm& form, int argc, const char* const* argv) {
  ParsedCommand out;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options && arg == "--") {
      options = false;
      continue;
    }
    // Returns at once, so help works even when required arguments are missing.
    if (options && (arg == "-h" || arg == "--help")) {
      out.help = true;
      return out;
    }
    // A lone "-" and a negative number such as -5 count as values, not options.
    if (options && arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9'))
      return Error{"unknown option: " + arg};
    if (out.values.size() == form.arguments.size()) return Error{"unexpected argument: " + arg};
    out.values.push_back(arg);
  }
  // Values fill the form from the front, so the arguments not given start at values.size().
  for (size_t i = out.values.size(); i < form.arguments.size(); ++i)
    if (form.arguments[i].required) return Error{"missing argument " + form.arguments[i].name};
  return out;
}

Expected<int64_t> frameCountArgument(const std::string& name, const std::string& text) {
  if (std::optional<int64_t> n = parseDecimalInteger(text)) return *n;
  return Error{name + " must be a whole number, not \"" + text + "\""};
}

}  // namespace facepose
