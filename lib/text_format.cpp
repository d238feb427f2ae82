#include "text_format.h"

#include <charconv>
#include <cstdio>
#include <string_view>

namespace facepose {
namespace {

template <typename T>
std::string shortest(T value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, ec == std::errc{} ? end : buf);
  // Keep the value visibly real: "50" becomes "50.0". Texts with an
  // exponent, "inf" and "nan" already read as reals.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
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

}  // namespace facepose
