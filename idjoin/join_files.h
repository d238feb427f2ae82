// idjoin's run from the two input files to pose_traced.json, on two threads:
// one reads pose.json and hands its frames over in batches as it reads them,
// while the other reads face_traced.json, then links each pose frame and
// writes it out. Nothing is kept of a frame once it is written.
#pragma once

#include <functional>
#include <string>

#include "status.h"
#include "trace_records.h"

namespace idjoin {

// Prints the loading and matching lines through `say`, in the order of the
// steps (face file, pose file, matching), and writes `outputPath` through a
// temporary file that only a complete run renames into place. Returns the
// record for the report (statistics and trace mapping; no frames), or the
// first failure in that order, as the one-line message to print.
facepose::Expected<VoviZazoriOutput> joinFiles(const std::string& faceTracedPath, const std::string& posePath,
                                               const std::string& outputPath, double threshold,
                                               const std::function<void(const std::string&)>& say);

}  // namespace idjoin
