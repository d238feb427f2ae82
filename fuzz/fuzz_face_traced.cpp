/*
 * Feeds arbitrary bytes to the face-trace reader and checks that whatever it accepts, written back
 * as JSON, reads again to an equal record.
 */
#include <cstddef>
#include <cstdint>

#include "reader_check.h"
#include "trace_json.h"
#include "trace_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzcheck::checkReader(
      std::string_view(reinterpret_cast<const char*>(data), size),
      [](std::string_view text) { return facepose::readFaceTraced(facepose::InputText(text)); },
      [](const idjoin::FaceTraced& r) { return idjoin::faceTracedJson(r); });
  return 0;
}
