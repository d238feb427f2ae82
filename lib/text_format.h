// Number forms used in console lines and reports.
#pragma once

#include <cstdint>
#include <string>

namespace facepose {

// printf "%.1f".
std::string oneDecimal(double value);

// printf "%.1f%%".
std::string percentOneDecimal(double value);

// Shortest decimal text that reads back as the same double, always with a
// fractional digit or an exponent ("50.0", "0.1", "1e+300").
std::string shortestDouble(double value);

// The same for a 32-bit float: "29.97", "30.0".
std::string shortestFloat(float value);

// "Video: 1920x1080, 29.97fps, 12.5s": the frame rate in its shortest form,
// the duration with one decimal ("nan" when unknown).
std::string videoLine(int64_t width, int64_t height, float fps, double duration);

// The two forms above appended to `out`, for writers that build long texts.
void appendShortest(std::string& out, double value);
void appendShortest(std::string& out, float value);

}  // namespace facepose
