#include "video_encoder.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "control_groups.h"
#include "ffmpeg_parts.h"
#include "safe_write.h"

namespace annotate {

namespace ffmpeg = facepose::ffmpeg;

FrameStamps::FrameStamps(double fps)
    : period_(std::max<int64_t>(1, std::llround(kTicksPerSecond / (fps > 0 && fps < 1000 ? fps : 25.0)))) {}

int64_t FrameStamps::next(std::optional<double> seconds) {
  const int64_t after = last_ ? *last_ + period_ : 0;
  int64_t pts = after;
  if (seconds && std::isfinite(*seconds)) {
    // The first frame with a time sets the clock: it is shown where it
    // falls after the frames before it.
    if (!origin_) origin_ = *seconds - static_cast<double>(after) / kTicksPerSecond;
    const double ticks = std::round((*seconds - *origin_) * kTicksPerSecond);
    const double gap = last_ ? ticks - static_cast<double>(*last_) : 0;
    if (gap > kMaxGapTicks || ticks < 0) {
      // A jump no frame length can hold: the clock starts again here.
      origin_ = *seconds - static_cast<double>(after) / kTicksPerSecond;
    } else if (last_ && gap < 1) {
      pts = *last_ + 1;  // rounded onto the frame before
    } else {
      pts = static_cast<int64_t>(ticks);
    }
  }
  last_ = pts;
  return pts;
}

struct VideoEncoder::State {
  std::string path;
  // The file FFmpeg writes, renamed into place once finished; removed when the
  // encoder is dropped before.
  std::unique_ptr<facepose::AtomicFile> file;
  // The muxer closes its file before the file is synced and renamed: the
  // output context is released first.
  ffmpeg::Output format;
  ffmpeg::Codec codec;
  ffmpeg::Frame frame;
  ffmpeg::Packet packet;
  AVStream* stream = nullptr;  // owned by `format`
  int width = 0, height = 0;
  FrameStamps stamps{25};

  facepose::Error fail(const std::string& what, int code) const {
    return facepose::Error{"cannot write " + path + ": " + what + (code != 0 ? ": " + ffmpeg::errorText(code) : "")};
  }

  // Sends `f` (nullptr: the end) and writes every packet that comes out.
  facepose::Status encode(AVFrame* f) {
    int err = avcodec_send_frame(codec.get(), f);
    if (err < 0) return fail("encoding failed", err);
    for (;;) {
      err = avcodec_receive_packet(codec.get(), packet.get());
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return {};
      if (err < 0) return fail("encoding failed", err);
      av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      err = av_interleaved_write_frame(format.get(), packet.get());
      if (err < 0) return fail("writing failed", err);
    }
  }
};

VideoEncoder::VideoEncoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
VideoEncoder::~VideoEncoder() = default;

facepose::Expected<std::unique_ptr<VideoEncoder>> VideoEncoder::create(const std::string& path, int width, int height,
                                                                       double fps, int pixelWidth, int pixelHeight) {
  auto s = std::make_unique<State>();
  s->path = path;
  s->width = width & ~1;
  s->height = height & ~1;
  if (s->width < 2 || s->height < 2) return s->fail("frames of " + std::to_string(width) + "x" + std::to_string(height), 0);

  auto file = facepose::AtomicFile::create(path);
  if (!file) return file.error();
  s->file = std::move(*file);

  AVFormatContext* format = nullptr;
  int err = avformat_alloc_output_context2(&format, nullptr, "mp4", nullptr);
  if (err < 0 || format == nullptr) return s->fail("no MP4 muxer", err);
  s->format.reset(format);
  const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
  if (encoder == nullptr) encoder = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (encoder == nullptr) return s->fail("FFmpeg has no H.264 encoder", 0);
  s->stream = avformat_new_stream(s->format.get(), nullptr);
  s->codec.reset(avcodec_alloc_context3(encoder));
  s->frame.reset(av_frame_alloc());
  s->packet.reset(av_packet_alloc());
  if (s->stream == nullptr || s->codec == nullptr || s->frame == nullptr || s->packet == nullptr)
    return s->fail("out of memory", 0);

  AVRational rate = av_d2q(fps > 0 && fps < 1000 ? fps : 25.0, 100000);
  s->codec->width = s->width;
  s->codec->height = s->height;
  s->codec->pix_fmt = AV_PIX_FMT_YUV420P;
  if (pixelWidth > 0 && pixelHeight > 0 && pixelWidth != pixelHeight)
    s->codec->sample_aspect_ratio = AVRational{pixelWidth, pixelHeight};
  // Frames are stamped with when they are shown (FrameStamps), so that a
  // clip of varying rate keeps its timing.
  s->codec->time_base = AVRational{1, FrameStamps::kTicksPerSecond};
  s->stamps = FrameStamps(av_q2d(rate));
  s->codec->framerate = rate;
  s->codec->gop_size = 250;
  s->codec->thread_count = facepose::availableProcessors();
  if (s->format->oformat->flags & AVFMT_GLOBALHEADER) s->codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // x264's fastest preset: drawing and encoding the demo then take about a
  // sixth of what run takes for the same frames (veryfast: 40 %, superfast:
  // 24 %), for files about twice as large as superfast's.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "preset", "ultrafast", 0);
  av_dict_set(&options, "crf", "23", 0);
  err = avcodec_open2(s->codec.get(), encoder, &options);
  av_dict_free(&options);
  if (err < 0) return s->fail("cannot open the H.264 encoder", err);
  err = avcodec_parameters_from_context(s->stream->codecpar, s->codec.get());
  if (err < 0) return s->fail("encoder parameters", err);
  s->stream->time_base = s->codec->time_base;
  s->stream->sample_aspect_ratio = s->codec->sample_aspect_ratio;
  s->stream->avg_frame_rate = rate;

  // Through the temporary file's descriptor: a stop by a signal may remove
  // the file by name at any time (stop_signals.h), and opening it by name
  // after that would make it again. The path is the fallback where /proc is
  // not mounted.
  const std::string byDescriptor = "file:/proc/self/fd/" + std::to_string(s->file->descriptor());
  err = avio_open(&s->format->pb, byDescriptor.c_str(), AVIO_FLAG_WRITE);
  if (err < 0) err = avio_open(&s->format->pb, ("file:" + s->file->temporaryPath()).c_str(), AVIO_FLAG_WRITE);
  if (err < 0) return s->fail("cannot open the file", err);
  err = avformat_write_header(s->format.get(), nullptr);
  if (err < 0) return s->fail("cannot write the header", err);

  s->frame->format = AV_PIX_FMT_YUV420P;
  s->frame->width = s->width;
  s->frame->height = s->height;
  err = av_frame_get_buffer(s->frame.get(), 0);
  if (err < 0) return s->fail("out of memory", err);
  return std::unique_ptr<VideoEncoder>(new VideoEncoder(std::move(s)));
}

int VideoEncoder::width() const { return state_->width; }
int VideoEncoder::height() const { return state_->height; }

facepose::Status VideoEncoder::writeI420(const cv::Mat& i420, std::optional<double> seconds) {
  State& s = *state_;
  if (i420.type() != CV_8UC1 || i420.cols != s.width || i420.rows != s.height * 3 / 2 || !i420.isContinuous())
    return s.fail("not an I420 frame of the video's size", 0);
  int err = av_frame_make_writable(s.frame.get());
  if (err < 0) return s.fail("out of memory", err);
  const uint8_t* y = i420.data;
  const uint8_t* u = y + static_cast<size_t>(s.width) * s.height;
  const uint8_t* v = u + static_cast<size_t>(s.width / 2) * (s.height / 2);
  av_image_copy_plane(s.frame->data[0], s.frame->linesize[0], y, s.width, s.width, s.height);
  av_image_copy_plane(s.frame->data[1], s.frame->linesize[1], u, s.width / 2, s.width / 2, s.height / 2);
  av_image_copy_plane(s.frame->data[2], s.frame->linesize[2], v, s.width / 2, s.width / 2, s.height / 2);
  const int64_t pts = s.stamps.next(seconds);
  s.frame->pts = pts;
  return s.encode(s.frame.get());
}

cv::Mat toI420(const cv::Mat& bgra, int width, int height) {
  cv::Mat i420;
  if (bgra.cols == width && bgra.rows == height) {
    cv::cvtColor(bgra, i420, cv::COLOR_BGRA2YUV_I420);
  } else {
    cv::Mat sized;
    cv::resize(bgra, sized, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    cv::cvtColor(sized, i420, cv::COLOR_BGRA2YUV_I420);
  }
  return i420;
}

facepose::Status VideoEncoder::finish() {
  State& s = *state_;
  if (facepose::Status flushed = s.encode(nullptr); !flushed) return flushed;
  int err = av_write_trailer(s.format.get());
  if (err < 0) return s.fail("cannot complete the file", err);
  err = avio_closep(&s.format->pb);
  if (err < 0) return s.fail("cannot close the file", err);
  return s.file->finish();
}

facepose::AtomicFile& VideoEncoder::file() { return *state_->file; }

}  // namespace annotate
