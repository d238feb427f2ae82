// A JSON file written whole through an AtomicFile (safe_write.h): a
// failure of any kind leaves no file behind and the destination as it was.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "json_writer.h"
#include "safe_write.h"
#include "status.h"

namespace facepose {

// The document `write` emits (it finishes it) in a temporary file beside
// `path`, not yet in place: commit() renames it. An Error names the file
// when it cannot be created or written, or when a value cannot be encoded
// ("cannot encode out/result.json: ..." for a number JSON cannot hold).
Expected<std::unique_ptr<AtomicFile>> writeJsonBeside(const std::string& path,
                                                      const std::function<void(JsonWriter&)>& write);

// The same, committed.
Status writeJsonFile(const std::string& path, const std::function<void(JsonWriter&)>& write);

}  // namespace facepose
