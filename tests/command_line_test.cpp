/*
 * Checks how command-line arguments become values, help requests or error messages, and how the
 * usage and help texts are built. The parsing and text tests share one form with a required
 * argument followed by two optional ones, so its names and order are repeated in the expected
 * strings. Frame counts are checked separately, on plain text without the form.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace facepose {
namespace {

const CommandForm kForm{"tool", "Does a thing.",
                        {{"video_path", "the video", true},
                         {"max_frames", "frames at most", false},
                         {"output_folder", "where", false}}};

Expected<ParsedCommand> parse(std::vector<const char*> args) {
  // The parser gets an argv whose first entry is the program name, so the cases list only what
  // follows it. The vector is a copy, which leaves the caller's case unchanged.
  args.insert(args.begin(), "tool");
  return parseCommand(kForm, static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, PositionalArgumentsAndErrors) {
  struct Case {
    std::vector<const char*> args;
    std::vector<std::string> values;
    std::string error;
  } cases[] = {
      {{"v.mp4"}, {"v.mp4"}, ""},
      {{"v.mp4", "20", "out"}, {"v.mp4", "20", "out"}, ""},
      {{"v.mp4", "-5"}, {"v.mp4", "-5"}, ""},  // a negative number is a value, not an option
      {{"--", "-odd.mp4"}, {"-odd.mp4"}, ""},
      {{}, {}, "missing argument video_path"},
      {{"v.mp4", "20", "out", "x"}, {}, "unexpected argument: x"},
      {{"-x", "v.mp4"}, {}, "unknown option: -x"},
      {{"v.mp4", "--frames=3"}, {}, "unknown option: --frames=3"},
  };
  for (const Case& c : cases) {
    auto r = parse(c.args);
    if (c.error.empty()) {
      // Stops the test here on failure, since the lines below read through r.
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_FALSE(r->help);
      EXPECT_EQ(r->values, c.values);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  for (const char* help : {"-h", "--help"}) {
    auto r = parse({"v.mp4", help, "extra", "more"});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->help);
  }
}

TEST(CommandLine, UsageAndHelp) {
  // The brackets nest because arguments are positional: output_folder can only be given after
  // max_frames.
  EXPECT_EQ(usageLine(kForm), "Usage: tool <video_path> [max_frames [output_folder]]");
  EXPECT_EQ(helpText(kForm),
            "Usage: tool <video_path> [max_frames [output_folder]]\n\nDoes a thing.\n\n"
            "  video_path     the video\n  max_frames     frames at most\n  output_folder  where\n"
            "  -h, --help  this help\n");
}

TEST(CommandLine, FrameCounts) {
  EXPECT_EQ(*frameCountArgument("max_frames", "120"), 120);
  EXPECT_EQ(*frameCountArgument("max_frames", "+20"), 20);
  EXPECT_EQ(*frameCountArgument("max_frames", "-1"), -1);
  // The whole text must be a number: "1e3" and "12.5" start with digits yet are refused, as is a
  // leading space.
  for (const char* bad : {"myout", "", "1e3", "12.5", " 3"}) {
    auto r = frameCountArgument("max_frames", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, std::string("max_frames must be a whole number, not \"") + bad + "\"");
  }
}

}  // namespace
}  // namespace facepose
