#include "text_format.h"

#include <charconv>
#include <cstdio>
#include <string_view>

namespace facepose {
namespace {

template <typename T>
void appendShortestForm(std::string& out, T value) {
  char buf[64];  // enough for the shortest form of any float or double
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  const std::string_view text(buf, ec == std::errc{} ? static_cast<size_t>(end - buf) : 0);
  out.append(text);
  // Keep the value visibly real: "50" becomes "50.0". Texts with an
  // exponent, "inf" and "nan" already read as reals.
  if (text.find_first_of(".eEn") == std::string_view::npos) out.append(".0");
}

template <typename T>
std::string shortest(T value) {
  std::string text;
  appendShortestForm(text, value);
  return text;
}

}  // namespace

std::string oneDecimal(double value) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  return buf;
}

std::string percentOneDecimal(double value) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.1f%%", value);
  return buf;
}

std::string shortestDouble(double value) { return shortest(value); }

std::string shortestFloat(float value) { return shortest(value); }

std::string videoLine(int64_t width, int64_t height, float fps, double duration) {
  return "Video: " + std::to_string(width) + "x" + std::to_string(height) + ", " + shortestFloat(fps) + "fps, " +
         oneDecimal(duration) + "s";
}

void appendShortest(std::string& out, double value) { appendShortestForm(out, value); }

void appendShortest(std::string& out, float value) { appendShortestForm(out, value); }

}  // namespace facepose
