// The frame-limit rule against an independent reading: sign, digits, range.
#include <cstddef>
#include <cstdint>
#include <string>

#include "frame_limit.h"
#include "reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  // Empty text or a lone sign leaves no digits after position i, so this starts false and the
  // reader must refuse the text.
  bool digitsOnly = i < text.size();
  __int128 value = 0;
  bool overflow = false;
  for (size_t j = i; j < text.size(); ++j) {
    if (text[j] < '0' || text[j] > '9') {
      digitsOnly = false;
      break;
    }
    value = value * 10 + (text[j] - '0');
    // Past 2^64 the value is pinned there, so the next step reaches at most 2^64 * 10 + 9, which
    // 128 bits hold however long the text is.
    if (value > (static_cast<__int128>(1) << 64)) overflow = true, value = static_cast<__int128>(1) << 64;
  }
  // The sign goes on before the range test: -9223372036854775808 is in range while
  // 9223372036854775808 is not.
  if (i == 1 && text[0] == '-') value = -value;
  bool inRange = !overflow && value >= INT64_MIN && value <= INT64_MAX;
  auto parsed = facepose::parseDecimalInteger(text);
  if (digitsOnly && inRange) {
    if (!parsed || *parsed != static_cast<int64_t>(value)) fuzzcheck::fail("a decimal integer was not read", text);
    if (facepose::frameLimit(text) != *parsed) fuzzcheck::fail("limit differs from the value", text);
  } else {
    if (parsed) fuzzcheck::fail("text that is no decimal integer was read", text);
    if (facepose::frameLimit(text) != facepose::kDefaultFrameLimit) fuzzcheck::fail("limit is not the default", text);
  }
  return 0;
}
