// Readers of face_traced.json and pose.json.
//
// Each reader parses the whole document and returns either the complete
// record or an Error of one line that says where in the document the problem
// is and what it is, for example
//   frames[3].persons[0].keypoints[2].x: expected a number, found a string
// Unknown keys are ignored (but must still be well-formed JSON); a required
// key that is missing or null, a value of the wrong type, a fraction where an
// integer belongs or an integer outside the 64-bit range rejects the file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "status.h"
#include "trace_records.h"

namespace idjoin {

// The bytes of a whole input file followed by the zeroed slack that the
// parser reads ahead. A regular file is read into a block on huge pages.
class InputText {
 public:
  InputText() = default;
  ~InputText();
  InputText(const InputText&) = delete;
  InputText& operator=(const InputText&) = delete;

  // Replaces the content with the file at `path`; the Error is the system's
  // reason ("No such file or directory").
  facepose::Status load(const std::string& path);
  // Replaces the content with a copy of `text`.
  void assign(std::string_view text);
  std::string_view text() const { return {data_, size_}; }

 private:
  void release();
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t hugeLength_ = 0;  // length of the huge block, 0 when data_ is on the heap
};

facepose::Expected<FaceTraced> readFaceTraced(const InputText& json);
facepose::Expected<PoseJson> readPoseJson(const InputText& json);

// Reads pose.json handing each frame to `onFrame` as soon as it is read, in
// file order, instead of keeping it: the record returned has no frames. When
// "frames" comes twice, the later list replaces the earlier: `onFramesAgain`
// is called before its first frame. After an Error, the frames handed over
// so far mean nothing. An exception thrown by a callback ends the reading
// and passes to the caller.
facepose::Expected<PoseJson> readPoseJsonFrames(const InputText& json,
                                                const std::function<void(PoseJson::PoseFrame&&)>& onFrame,
                                                const std::function<void()>& onFramesAgain);

// Convenience for small documents held in memory: copies them first.
facepose::Expected<FaceTraced> readFaceTraced(std::string_view json);
facepose::Expected<PoseJson> readPoseJson(std::string_view json);

}  // namespace idjoin
