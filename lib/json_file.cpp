/*
 * Runs a caller's writer over a temporary file, which takes its destination's place only at
 * commit().
 */
#include "json_file.h"

#include <stdexcept>

namespace facepose {

Expected<std::unique_ptr<AtomicFile>> writeJsonBeside(const std::string& path,
                                                      const std::function<void(JsonWriter&)>& write) {
  auto file = AtomicFile::create(path);
  if (!file) return file.error();
  // Only domain_error, thrown for non-finite numbers, becomes an Error; the logic_error for misuse
  // of the writer passes through.
  try {
    JsonWriter json(**file);
    write(json);
  } catch (const std::domain_error& e) {
    return Error{"cannot encode " + path + ": " + e.what()};
  }
  return std::move(*file);
}

Status writeJsonFile(const std::string& path, const std::function<void(JsonWriter&)>& write) {
  auto file = writeJsonBeside(path, write);
  if (!file) return file.error();
  return (*file)->commit();
}

}  // namespace facepose
