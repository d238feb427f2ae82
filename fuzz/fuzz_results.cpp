// annotate's reader of results files on arbitrary bytes: a document is read
// or refused with a one-line message, and whatever is read can be checked
// against a video and matched without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "results_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto results = annotate::readResults(facepose::InputText(std::string_view(reinterpret_cast<const char*>(data), size)));
  if (!results) {
    if (results.error().message.empty() || results.error().message.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  if (auto fits = annotate::checkFitsVideo(*results, {64, 48, 25.0, 2.0}); !fits && fits.error().message.empty())
    std::abort();
  for (const annotate::FrameMarks& f : results->frames)
    for (const auto& pair : f.pairs)
      if (pair.face >= f.faces.size() || pair.pose >= f.poses.size()) std::abort();
  return 0;
}
