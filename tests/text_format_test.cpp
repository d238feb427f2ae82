/*
 * Compares the text that the number formatters give with exact strings: one decimal, percentages
 * and shortest forms, including negative zero, an exponent and NaN.
 */
#include "text_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace facepose {
namespace {

TEST(TextFormat, OneDecimalRoundsLikePrintf) {
  // 0.25 is exact in binary, so it is a true tie and goes to the even digit, 0.2. -0.04 rounds to
  // zero but keeps its sign.
  struct Case {
    double value;
    const char* text;
  } cases[] = {{12.46, "12.5"}, {0.0, "0.0"}, {48.26, "48.3"}, {-0.04, "-0.0"}, {0.25, "0.2"},
               {1e3, "1000.0"}, {std::nan(""), "nan"}};
  for (const auto& c : cases) EXPECT_EQ(oneDecimal(c.value), c.text) << c.value;
}

TEST(TextFormat, PercentOneDecimal) {
  EXPECT_EQ(percentOneDecimal(75.0), "75.0%");
  EXPECT_EQ(percentOneDecimal(200.0 / 3), "66.7%");
  EXPECT_EQ(percentOneDecimal(-50.0), "-50.0%");
}

TEST(TextFormat, ShortestFormsKeepAFractionalDigit) {
  EXPECT_EQ(shortestDouble(50.0), "50.0");
  EXPECT_EQ(shortestDouble(0.1), "0.1");
  EXPECT_EQ(shortestDouble(-3.0), "-3.0");
  EXPECT_EQ(shortestDouble(1e300), "1e+300");
  EXPECT_EQ(shortestFloat(29.97f), "29.97");
  EXPECT_EQ(shortestFloat(30.0f), "30.0");
  EXPECT_EQ(shortestFloat(23.976f), "23.976");
  EXPECT_EQ(shortestFloat(std::numeric_limits<float>::quiet_NaN()), "nan");
}

}  // namespace
}  // namespace facepose
