#include "video_file.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "ffmpeg_parts.h"
#include "geometry.h"
#include "tone_map.h"

namespace facepose {
namespace {

// Decoding errors in a row after which a stream is taken as unreadable.
constexpr int kMaxConsecutiveErrors = 1000;

std::string sizeText(int64_t width, int64_t height) { return std::to_string(width) + "x" + std::to_string(height); }

Transfer transferOf(AVColorTransferCharacteristic trc) {
  if (trc == AVCOL_TRC_SMPTE2084) return Transfer::Pq;
  if (trc == AVCOL_TRC_ARIB_STD_B67) return Transfer::Hlg;
  return Transfer::Sdr;
}

bool isFullRangeFormat(AVPixelFormat format) {
  return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
         format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

}  // namespace

int clockwiseTurnsForRotation(double counterclockwiseDegrees) {
  if (!std::isfinite(counterclockwiseDegrees)) return 0;
  const double quarters = -counterclockwiseDegrees / 90.0;
  const double nearest = std::round(quarters);
  // A matrix written by hand or by a camera may be a few degrees off.
  if (std::fabs(quarters - nearest) > 5.0 / 90.0) return 0;
  return quarterTurns(static_cast<int>(std::fmod(nearest, 4.0)));
}

int clockwiseTurnsOf(const std::array<int32_t, 9>& m) {
  const double determinant = static_cast<double>(m[0]) * m[4] - static_cast<double>(m[1]) * m[3];
  if (!(determinant > 0)) return 0;
  return clockwiseTurnsForRotation(av_display_rotation_get(m.data()));
}

struct VideoFile::State {
  ffmpeg::Input format;
  ffmpeg::Codec codec;
  ffmpeg::Frame frame{av_frame_alloc()};
  ffmpeg::Packet packet{av_packet_alloc()};
  ffmpeg::Scaler scaler;
  int stream = -1;
  bool draining = false;
  bool done = false;
  std::optional<Error> readError;  // reported once the decoder is drained

  // Presentation times, counted in ticks of the stream's time base from
  // the first frame: the first frame's timestamp (once one is seen) and the
  // ticks of the frame before.
  AVRational timeBase{0, 1};
  int64_t firstTimestamp = AV_NOPTS_VALUE;
  std::optional<int64_t> lastTicks;

  // Seconds from the first frame to the frame just decoded. A frame without
  // a timestamp, or whose timestamp is not after the frame before's (a
  // damaged stream, segments joined), is placed one frame period (1 / fps,
  // in whole ticks) after it, so that times never run backwards. Counting
  // in ticks keeps times exact: 0.4, not 0.39999999999999997.
  double presentedSeconds(double fps) {
    if (timeBase.num <= 0 || timeBase.den <= 0) timeBase = AVRational{1, 90000};
    const double ticksPerFrame = fps > 0 ? timeBase.den / (fps * timeBase.num) : 1.0;
    const int64_t period = std::max<int64_t>(1, std::llround(std::min(ticksPerFrame, 1e15)));
    const int64_t timestamp = frame->best_effort_timestamp;
    int64_t next = 0;
    if (lastTicks && __builtin_add_overflow(*lastTicks, period, &next)) next = *lastTicks;
    if (timestamp != AV_NOPTS_VALUE) {
      // The first timestamp seen: frames before it had none, and it comes
      // one period after them.
      if (firstTimestamp == AV_NOPTS_VALUE && __builtin_sub_overflow(timestamp, next, &firstTimestamp))
        firstTimestamp = AV_NOPTS_VALUE;
      int64_t ticks = 0;
      if (firstTimestamp != AV_NOPTS_VALUE && !__builtin_sub_overflow(timestamp, firstTimestamp, &ticks) &&
          (!lastTicks || ticks > *lastTicks))
        next = ticks;
    }
    lastTicks = next;
    // One division, correctly rounded: a clip whose frame period is a whole
    // number of ticks gets exactly frame / fps (0.12, not 0.12000000000000001).
    return static_cast<double>(next) * timeBase.num / timeBase.den;
  }

  // What `scaler` was made for; the colour entries are -1 for swscale's
  // default (BT.601, and the range the pixel format says).
  struct ScalerKey {
    int width = 0, height = 0, format = -1, output = -1, space = -1, fullRange = -1;
    bool operator==(const ScalerKey&) const = default;
  };
  ScalerKey scalerKey;
  // HDR frames: their three planes of 10-bit samples, rows of `planeStride`
  // samples (64-byte multiples, as swscale's vector code likes), and the
  // tables for the frames last seen, made on the first.
  std::unique_ptr<uint16_t[]> planes;
  size_t planesCapacity = 0;
  int planeStride = 0;
  std::optional<std::pair<Transfer, bool>> tablesFor;
  HdrToSdr tables;

  bool reshapePlanes(int width, int height) {
    planeStride = (width + 31) / 32 * 32;
    const size_t samples = static_cast<size_t>(planeStride) * height * 3;
    if (samples > planesCapacity) {
      planes.reset(new (std::nothrow) uint16_t[samples]);
      planesCapacity = planes ? samples : 0;
    }
    return planes != nullptr;
  }

  // Converts `frame` into `image`; false when it cannot be converted. HDR
  // frames are converted to planes of 10 bits a channel (swscale's packed
  // 10-bit RGB goes through 8 bits in FFmpeg 5), with their own matrix and
  // range, then brought to SDR levels; a full-range frame in a format that
  // does not say so (newer FFmpeg drops the "J" formats) keeps its range.
  bool convert(Image& image) {
    const AVFrame* f = frame.get();
    if (f->format < 0 || !image.reshape(f->width, f->height)) return false;
    const auto format = static_cast<AVPixelFormat>(f->format);
    const Transfer transfer = transferOf(f->color_trc);
    const bool hdr = transfer != Transfer::Sdr;
    const bool fullRange = f->color_range == AVCOL_RANGE_JPEG || isFullRangeFormat(format);
    ScalerKey key{f->width, f->height, f->format, hdr ? AV_PIX_FMT_GBRP10 : AV_PIX_FMT_BGRA, -1, -1};
    if (hdr || (fullRange && !isFullRangeFormat(format))) {
      // HDR frames use their own matrix (BT.2020's when unnamed); SDR frames
      // keep swscale's default, as the "J" formats get it.
      key.space = !hdr ? SWS_CS_DEFAULT : f->colorspace == AVCOL_SPC_UNSPECIFIED ? AVCOL_SPC_BT2020_NCL : f->colorspace;
      key.fullRange = fullRange ? 1 : 0;
    }
    if (!scaler || !(key == scalerKey)) {
      scalerKey = ScalerKey{};
      scaler.reset(sws_getContext(key.width, key.height, format, key.width, key.height,
                                  static_cast<AVPixelFormat>(key.output), SWS_BILINEAR, nullptr, nullptr, nullptr));
      if (!scaler) return false;
      if (key.space >= 0) {
        const int* coefficients = sws_getCoefficients(key.space);
        if (sws_setColorspaceDetails(scaler.get(), coefficients, key.fullRange, coefficients, 1, 0, 1 << 16,
                                     1 << 16) < 0) {
          scaler.reset();
          return false;
        }
      }
      scalerKey = key;
    }
    SwsContext* s = scaler.get();
    if (!hdr) {
      uint8_t* dst[4] = {image.data(), nullptr, nullptr, nullptr};
      int dstStride[4] = {static_cast<int>(image.stride()), 0, 0, 0};
      return sws_scale(s, f->data, f->linesize, 0, f->height, dst, dstStride) == f->height;
    }
    if (!reshapePlanes(f->width, f->height)) return false;
    const size_t plane = static_cast<size_t>(planeStride) * f->height;
    uint16_t* const green = planes.get();
    uint16_t* const blue = green + plane;
    uint16_t* const red = blue + plane;
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(green), reinterpret_cast<uint8_t*>(blue),
                       reinterpret_cast<uint8_t*>(red), nullptr};
    const int bytes = planeStride * static_cast<int>(sizeof(uint16_t));
    int dstStride[4] = {bytes, bytes, bytes, 0};
    if (sws_scale(s, f->data, f->linesize, 0, f->height, dst, dstStride) != f->height) return false;
    const bool bt2020 = f->color_primaries == AVCOL_PRI_BT2020 || f->color_primaries == AVCOL_PRI_UNSPECIFIED;
    if (tablesFor != std::pair{transfer, bt2020}) {
      tables = hdrToSdr(transfer, bt2020);
      tablesFor = std::pair{transfer, bt2020};
    }
    for (int y = 0; y < f->height; ++y) {
      const size_t row = static_cast<size_t>(planeStride) * y;
      toSdrBgra(green + row, blue + row, red + row, f->width, image.row(y), tables);
    }
    return true;
  }
};

VideoFile::VideoFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
VideoFile::~VideoFile() = default;

Expected<std::unique_ptr<VideoFile>> VideoFile::open(const std::string& path) {
  auto cannotOpen = [&](const std::string& why) { return Error{"Cannot open video " + path + ": " + why}; };
  auto cannotDecode = [&](const std::string& why) { return Error{"Cannot decode video " + path + ": " + why}; };
  auto state = std::make_unique<State>();
  if (!state->frame || !state->packet) return cannotOpen("out of memory");

  AVFormatContext* format = nullptr;
  // Always a file: without the prefix, FFmpeg takes a name such as
  // "2024-01-01T12:30:00.mp4" for a protocol ("2024-01-01T12") and fails.
  const std::string url = "file:" + path;
  int rc = avformat_open_input(&format, url.c_str(), nullptr, nullptr);
  if (rc < 0) return cannotOpen(ffmpeg::errorText(rc));
  state->format.reset(format);
  rc = avformat_find_stream_info(format, nullptr);
  if (rc < 0) return cannotOpen(ffmpeg::errorText(rc));

  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* s = format->streams[i];
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      state->stream = static_cast<int>(i);
      break;
    }
  }
  if (state->stream < 0) return Error{"No video track found"};
  AVStream* stream = format->streams[state->stream];
  state->timeBase = stream->time_base;
  // Only the chosen stream's packets are wanted.
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (static_cast<int>(i) != state->stream) format->streams[i]->discard = AVDISCARD_ALL;

  VideoProperties props;
  if (stream->codecpar->width > 0 && stream->codecpar->height > 0) {
    props.width = stream->codecpar->width;
    props.height = stream->codecpar->height;
  }
  if (!withinImageLimits(props.width, props.height))
    return Error{"Video " + path + " has frames of " + sizeText(props.width, props.height) + ", beyond the limit of " +
                 std::to_string(kMaxImageSide) + " px a side and " + std::to_string(kMaxImagePixels / 1'000'000) +
                 " megapixels"};
  AVRational rate = stream->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
  if (rate.num > 0 && rate.den > 0) props.fps = static_cast<float>(av_q2d(rate));
  if (!std::isfinite(props.fps)) props.fps = 0;
  props.duration = std::numeric_limits<double>::quiet_NaN();
  if (format->duration != AV_NOPTS_VALUE && format->duration >= 0)
    props.duration = static_cast<double>(format->duration) / AV_TIME_BASE;
  else if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0 && stream->time_base.den > 0)
    props.duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);

  // FFmpeg 7 keeps a stream's side data with its codec parameters (and
  // drops av_stream_get_side_data later); Debian 12's 5.1 on the stream.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
  const AVPacketSideData* sideData = av_packet_side_data_get(
      stream->codecpar->coded_side_data, stream->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
  const uint8_t* matrix = sideData != nullptr ? sideData->data : nullptr;
  const size_t matrixSize = sideData != nullptr ? sideData->size : 0;
#else
  size_t matrixSize = 0;
  const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize);
#endif
  if (matrix != nullptr && matrixSize >= 9 * sizeof(int32_t)) {
    std::array<int32_t, 9> entries;
    std::memcpy(entries.data(), matrix, sizeof entries);
    props.clockwiseTurns = clockwiseTurnsOf(entries);
  }

  if (const AVRational sar = av_guess_sample_aspect_ratio(format, stream, nullptr); sar.num > 0 && sar.den > 0) {
    int width = 1, height = 1;
    av_reduce(&width, &height, sar.num, sar.den, 1 << 16);
    const double shape = height > 0 ? static_cast<double>(width) / height : 0.0;
    const PictureSize shown = squarePixelSize(props.width, props.height, shape);
    if (width > 0 && height > 0 && std::fabs(shape - 1) > 0.01 && shape <= 4 && shape >= 0.25 &&
        withinImageLimits(shown.width, shown.height)) {
      props.pixelWidth = width;
      props.pixelHeight = height;
    }
  }

  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (decoder == nullptr) return cannotDecode(std::string("no decoder for ") + avcodec_get_name(stream->codecpar->codec_id));
  state->codec.reset(avcodec_alloc_context3(decoder));
  if (!state->codec) return cannotDecode("out of memory");
  rc = avcodec_parameters_to_context(state->codec.get(), stream->codecpar);
  if (rc < 0) return cannotDecode(ffmpeg::errorText(rc));
  // Decoding keeps up on one thread of its own while the workers detect;
  // more decoder threads would only compete with them.
  state->codec->thread_count = 1;
  // A stream that turns absurdly large mid-way is refused by the decoder
  // before it allocates the picture.
  state->codec->max_pixels = kMaxImagePixels;
  rc = avcodec_open2(state->codec.get(), decoder, nullptr);
  if (rc < 0) return cannotDecode(ffmpeg::errorText(rc));

  auto file = std::unique_ptr<VideoFile>(new VideoFile(std::move(state)));
  file->properties_ = props;
  return file;
}

Expected<bool> VideoFile::next(Sample& sample) {
  State& s = *state_;
  int errors = 0;
  while (!s.done) {
    int rc = avcodec_receive_frame(s.codec.get(), s.frame.get());
    if (rc == 0) {
      sample.seconds = s.presentedSeconds(properties_.fps);
      sample.hasImage = s.convert(sample.image);
      av_frame_unref(s.frame.get());
      return true;
    }
    if (rc == AVERROR_EOF) break;
    if (rc != AVERROR(EAGAIN)) {
      // A frame that failed to decode: go on with the next.
      if (++errors > kMaxConsecutiveErrors) {
        s.readError = Error{"too many frames in a row cannot be decoded"};
        break;
      }
      if (s.draining) continue;
    }
    if (s.draining) break;
    // The decoder wants input.
    rc = av_read_frame(s.format.get(), s.packet.get());
    if (rc < 0) {
      // End of file, or the file cannot be read further: drain what the
      // decoder still holds first.
      if (rc != AVERROR_EOF) s.readError = Error{"reading failed: " + ffmpeg::errorText(rc)};
      s.draining = true;
      if (avcodec_send_packet(s.codec.get(), nullptr) < 0) break;
      continue;
    }
    if (s.packet->stream_index == s.stream) {
      rc = avcodec_send_packet(s.codec.get(), s.packet.get());
      // A damaged packet is dropped; the next one may decode.
      if (rc < 0 && rc != AVERROR(EAGAIN) && ++errors > kMaxConsecutiveErrors) {
        av_packet_unref(s.packet.get());
        s.readError = Error{"too many packets in a row cannot be decoded"};
        break;
      }
    }
    av_packet_unref(s.packet.get());
  }
  s.done = true;
  sample.hasImage = false;
  if (s.readError) {
    Error e = std::move(*s.readError);
    s.readError.reset();
    return e;
  }
  return false;
}

}  // namespace facepose
