// The frame-limit argument of the video programs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace facepose {

inline constexpr int64_t kDefaultFrameLimit = 300;

// The value of `text` when the whole text is a decimal integer: an optional
// '+' or '-', then one or more digits 0-9, nothing else, within the 64-bit
// range. Anything else (blanks, fractions, exponents, letters, overflow)
// gives std::nullopt.
std::optional<int64_t> parseDecimalInteger(std::string_view text);

// The limit from an optional argument: its value when it reads as a decimal
// integer (zero and negative values as they are), otherwise the default.
inline int64_t frameLimit(std::optional<std::string_view> argument) {
  if (!argument) return kDefaultFrameLimit;
  return parseDecimalInteger(*argument).value_or(kDefaultFrameLimit);
}

}  // namespace facepose
