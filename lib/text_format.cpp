#include "text_format.h"

#include <charconv>
#include <cstdio>
#include <string_view>

namespace facepose {
namespace {

template <typename T>
void appendShortestForm(std::string& out, T value) {
  char buf[64];  // enough for the shortest form of any float or double, and ".0"
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 2, value);
  size_t length = ec == std::errc{} ? static_cast<size_t>(end - buf) : 0;
  // Keep the value visibly real: "50" becomes "50.0". Texts with an
  // exponent, "inf" and "nan" already read as reals.
  bool real = false;
  for (size_t i = 0; i < length && !real; ++i) real = buf[i] == '.' || buf[i] == 'e' || buf[i] == 'E' || buf[i] == 'n';
  if (!real) {
    buf[length++] = '.';
    buf[length++] = '0';
  }
  out.append(buf, length);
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
