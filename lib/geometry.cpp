#include "geometry.h"

namespace facepose {

bool isNoseName(std::string_view name) {
  // Only ASCII letters can lower-case to the letters of "nose".
  constexpr std::string_view kNose = "nose";
  if (name.size() < kNose.size()) return false;
  for (size_t i = 0; i + kNose.size() <= name.size(); ++i) {
    size_t j = 0;
    while (j < kNose.size()) {
      char c = name[i + j];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kNose[j]) break;
      ++j;
    }
    if (j == kNose.size()) return true;
  }
  return false;
}

}  // namespace facepose
