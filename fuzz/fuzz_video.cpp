// The FFmpeg frame source opened on arbitrary bytes: it opens or says why
// not, and every sample it hands over is a well-formed image.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "reader_check.h"
#include "program_start.h"
#include "video_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  facepose::startVideoProgram();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An in-memory file gives the opener a path to read without touching the disk.
  int fd = memfd_create("fuzz-video", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t written = 0;
  // write may take fewer bytes than asked, so the loop resumes after those already taken; on an
  // error or zero the video is opened on the shorter content.
  while (written < size) {
    ssize_t n = write(fd, data + written, size - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  // The path names the open descriptor, so fd is closed only at the end. On Linux, opening it
  // starts at offset 0 although fd itself stands after the last byte written.
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  auto video = facepose::VideoFile::open(path);
  if (!video) {
    if (video.error().message.empty()) fuzzcheck::fail("failed to open without a reason", "");
  } else {
    const auto& p = (*video)->properties();
    if (!facepose::withinImageLimits(p.width, p.height)) fuzzcheck::fail("frame size outside the limits", "");
    if (!std::isfinite(p.fps) || p.fps < 0) fuzzcheck::fail("frame rate not a finite non-negative number", "");
    facepose::Sample sample;
    for (int i = 0; i < 64; ++i) {
      facepose::Expected<bool> taken = (*video)->next(sample);
      if (!taken) {
        if (taken.error().message.empty()) fuzzcheck::fail("failed to read without a reason", "");
        break;
      }
      if (!*taken) break;
      if (!sample.hasImage) continue;
      const facepose::ImageView image = sample.image.view();
      if (image.pixels == nullptr || !facepose::withinImageLimits(image.width, image.height) ||
          image.stride < int64_t{4} * image.width)
        fuzzcheck::fail("malformed image", "");
      // Touch the first and the last pixel of the image.
      volatile uint8_t first = image.pixels[0];
      // The last byte of the last pixel: a 2x2 image with stride 8 gives 1 * 8 + 1 * 4 + 3 = 15.
      // The volatile variables keep the compiler from dropping the reads.
      volatile uint8_t last = image.pixels[(image.height - 1) * image.stride + (image.width - 1) * 4 + 3];
      (void)first;
      (void)last;
    }
  }
  close(fd);
  return 0;
}
