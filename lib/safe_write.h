// Writing a file so that it is either complete or not changed at all.
//
// The bytes go to a temporary file in the destination's own folder, which is
// flushed to disk and then renamed over the destination. A failure at any
// point (no such folder, no permission, disk full) leaves the destination as
// it was and removes the temporary file; so does a stop by a signal in a
// program that called removeTemporaryFilesWhenStopped (stop_signals.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "byte_sink.h"
#include "status.h"

namespace facepose {

class AtomicFile final : public ByteSink {
 public:
  // Opens a temporary file beside `path`, or an Error with a one-line reason
  // ("cannot write out/result.json: No such file or directory").
  static Expected<std::unique_ptr<AtomicFile>> create(const std::string& path);
  ~AtomicFile() override;  // removes the temporary file unless committed

  // Unbuffered (callers hand over large chunks); a write error is remembered
  // and reported by commit().
  void append(std::string_view bytes) override;

  // Syncs and closes the temporary file; an Error for any write that
  // failed (a full disk may show only here). Only the rename is then left
  // to commit(); bytes appended after it are an error that commit() reports.
  Status finish();

  // Finishes the file if that is not done yet, then renames it into place
  // and syncs its folder.
  Status commit();

  // The temporary file, for a writer that opens it by name (FFmpeg's muxer
  // does); what it writes there is synced by commit() all the same. Such a
  // writer should rather open it through its descriptor
  // ("/proc/self/fd/<descriptor()>"): opened by name after a stop by a
  // signal removed it (removeTemporaryFiles), it would be made again, and
  // left behind.
  const std::string& temporaryPath() const { return tempPath_; }
  int descriptor() const { return fd_; }

 private:
  friend Status commitTogether(const std::vector<AtomicFile*>& files);

  AtomicFile(std::string path, std::string tempPath, int fd);
  Status renameIntoPlace();  // after finish(); the folder is not synced

  static constexpr uint64_t kWritebackStep = 2 << 20;

  std::string path_;
  std::string tempPath_;
  int fd_;
  uint64_t written_ = 0;       // bytes written so far
  uint64_t flushStarted_ = 0;  // bytes whose writing to disk has been started
  int writeErrno_ = 0;
  bool committed_ = false;
};

// Files that belong together (each once, however often it is listed):
// every one is finished before any is renamed into place, so a write error
// leaves all destinations as they were (only a failed rename, after others
// succeeded, can still part them).
Status commitTogether(const std::vector<AtomicFile*>& files);

// Writes `content` to `path` through an AtomicFile.
Status writeFileAtomically(const std::string& path, std::string_view content);

// Removes the temporary file of every AtomicFile neither committed nor
// dropped yet, and makes AtomicFile::create fail from then on: for a process
// that is about to end on a signal (stop_signals.h), whose destructors will
// not run. Their destinations are left as they were. Files being renamed
// into place by commitTogether are let finish first.
void removeTemporaryFiles();

// Whether `path` could be written now, without writing it: a temporary file
// is made beside it and removed when its folder exists; otherwise the
// nearest existing folder above must let this process create the missing
// ones. The Error is the one writeFileAtomically or createDirectories would
// give ("cannot write out/result.json: Permission denied", "cannot create
// folder out: Not a directory").
Status checkCanWrite(const std::string& path);

// Creates `dir` and every missing parent; an existing folder is fine.
Status createDirectories(const std::string& dir);

}  // namespace facepose
