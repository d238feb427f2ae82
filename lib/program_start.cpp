/*
 * Changes process-wide FFmpeg and OpenCV settings.
 */
#include "program_start.h"

#include <opencv2/core.hpp>


extern "C" {
#include <libavutil/log.h>
}

namespace facepose {

void startVideoProgram() {
  // Fatal and panic messages still print.
  av_log_set_level(AV_LOG_FATAL);
  cv::setNumThreads(0);
}

}  // namespace facepose
