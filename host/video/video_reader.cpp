/*
 * VideoReader keeps its FFmpeg demuxer, decoder, packet, frame and colour converter in one State,
 * which it owns and frees in its destructor. Open (local files) and OpenLive (a camera or a pipe)
 * each build an opened input and pass it to Start, which finds the best video stream and opens a
 * decoder for it. Next then reads packets, feeds the decoder, rebases timestamps so the first
 * frame is at 0, and converts each frame to premultiplied RGBA. For live sources State holds a
 * pointer to the caller's stop flag, which the interrupt callback, ReadPipe and Next all check, so
 * that flag must outlive the reader.
 */
#include "video_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vexhost {

struct VideoReader::State {
  std::string path;
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* converter = nullptr;
  int stream = -1;
  std::string codec;
  // Set once the demuxer reports the end: the decoder has been sent a null packet and no more
  // reads are made.
  bool draining = false;
  bool started = false;
  // The first frame's own stamp, subtracted from every later one; `last` is the previous frame's
  // rebased stamp, both in stream time-base units.
  int64_t origin = 0;
  int64_t last = 0;
  // Live sources: the stop request, and a pipe's own descriptor and reader.
  const std::atomic<bool>* stop = nullptr;
  int fd = -1;
  AVIOContext* io = nullptr;

  // avformat_close_input does not free a caller-supplied pb, so the pipe's AVIOContext is freed
  // after it; its buffer is freed through io->buffer, because FFmpeg may have replaced the buffer
  // that was first handed in.
  ~State() {
    sws_freeContext(converter);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
    if (fd >= 0) close(fd);
  }
  // Files leave `stop` null, so for them this is always false.
  bool Stopped() const { return stop && stop->load(); }
  const AVStream& Stream() const { return *format->streams[stream]; }
  // Only a negative code adds FFmpeg's text; callers pass 0 for failures of their own.
  std::string Fail(const std::string& what, int code) const {
    return path + ": " + what + (code < 0 ? " (" + AvError(code) + ")" : std::string());
  }
};

namespace {

// libvpx decodes the alpha layer that WebM carries beside VP8 and VP9; FFmpeg's own decoders
// drop it.
const AVCodec* DecoderFor(const AVStream& stream) {
  const AVDictionaryEntry* alpha = av_dict_get(stream.metadata, "alpha_mode", nullptr, 0);
  if (alpha && std::string(alpha->value) == "1") {
    const char* name = stream.codecpar->codec_id == AV_CODEC_ID_VP9   ? "libvpx-vp9"
                       : stream.codecpar->codec_id == AV_CODEC_ID_VP8 ? "libvpx"
                                                                      : nullptr;
    // When libvpx is not built in, this falls back to FFmpeg's own decoder for the codec.
    if (const AVCodec* vpx = name ? avcodec_find_decoder_by_name(name) : nullptr) return vpx;
  }
  return avcodec_find_decoder(stream.codecpar->codec_id);
}

// The matrix a frame's YUV was made with; untagged frames follow the usual rule of thumb, BT.709
// from 720 lines up, BT.601 below.
int Matrix(const AVFrame& frame) {
  // A tagged value is passed straight on to sws_getCoefficients. Example: an untagged 1280x720
  // frame gets BT.709 and an untagged 640x480 frame gets BT.601.
  if (frame.colorspace != AVCOL_SPC_UNSPECIFIED && frame.colorspace != AVCOL_SPC_RGB) return frame.colorspace;
  return frame.height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
}

constexpr int kPollMs = 100;          // the longest a pipe read waits before looking at `stop`
constexpr int kPipeBuffer = 1 << 16;  // bytes asked of a pipe per read
constexpr int kRetryUs = 5000;        // between a camera's "no frame yet" answers

// FFmpeg calls this during blocking work; answering 1 makes that call give up with AVERROR_EXIT.
int StopRequested(void* state) { return static_cast<const VideoReader::State*>(state)->Stopped() ? 1 : 0; }

// Reads a pipe opened without blocking: waits for data a tenth of a second at a time, so that
// a writer that stalls, or never comes, cannot hold the reading thread past a stop request.
int ReadPipe(void* opaque, uint8_t* buffer, int size) {
  const auto& s = *static_cast<const VideoReader::State*>(opaque);
  for (;;) {
    // Checked on every pass, so a stop is noticed within about kPollMs even while no data comes.
    if (s.Stopped()) return AVERROR_EXIT;
    pollfd wait{s.fd, POLLIN, 0};
    const int ready = poll(&wait, 1, kPollMs);
    if (ready < 0 && errno != EINTR) return AVERROR(errno);
    // A timeout (0) or an interrupted poll goes round again, to look at `stop` first.
    if (ready <= 0) continue;
    const ssize_t n = read(s.fd, buffer, size_t(size));
    if (n > 0) return int(n);
    if (n == 0) return AVERROR_EOF;  // the writer closed the pipe, or the file ended
    // EAGAIN after poll reported data means another reader took it; the loop waits again.
    if (errno != EAGAIN && errno != EINTR) return AVERROR(errno);
  }
}

}  // namespace

VideoReader::VideoReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
VideoReader::~VideoReader() = default;

std::unique_ptr<VideoReader> VideoReader::Open(const std::string& path, std::string& error) {
  QuietVideoLibraries();
  auto s = std::make_unique<State>();
  s->path = path;
  std::error_code status;
  // The status overloads report through `status` rather than throwing, so an unreadable path
  // simply fails the test.
  if (!std::filesystem::is_regular_file(path, status)) {
    error = "cannot open " + path + ": " +
            (std::filesystem::exists(path, status) ? "not a file" : "no such file");
    return nullptr;
  }
  // The name is a local file whatever it looks like: no URLs, no other protocols.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // The "file:" prefix and the whitelist make a name such as one with a colon in it open as a path
  // and never as another protocol.
  const int code = avformat_open_input(&s->format, ("file:" + path).c_str(), nullptr, &options);
  av_dict_free(&options);
  if (code < 0) {
    error = s->Fail("not a video file these libraries can read", code);
    return nullptr;
  }
  return Start(std::move(s), error);
}

std::unique_ptr<VideoReader> VideoReader::OpenLive(const std::string& device, const std::atomic<bool>& stop,
                                                   std::string& error) {
  QuietVideoLibraries();
  // Registers the capture formats, so av_find_input_format can find video4linux2 below.
  avdevice_register_all();
  auto s = std::make_unique<State>();
  s->path = device;
  s->stop = &stop;
  struct stat info {};
  // Only a path that cannot be looked up fails here; everything after this is reported the same
  // way but comes from later steps.
  if (stat(device.c_str(), &info) != 0) {
    error = "cannot open camera " + device + ": " + std::strerror(errno);
    return nullptr;
  }
  s->format = avformat_alloc_context();
  if (!s->format) {
    error = "cannot open camera " + device + ": out of memory";
    return nullptr;
  }
  // Set before avformat_open_input so that probing and opening can be cut short by a stop; s.get()
  // stays valid because only the unique_ptr moves, not the State.
  s->format->interrupt_callback = {StopRequested, s.get()};
  const AVInputFormat* format = nullptr;
  std::string url = device;
  if (S_ISCHR(info.st_mode)) {
    format = av_find_input_format("video4linux2");
    if (!format) {
      error = "cannot open camera " + device + ": FFmpeg was built without video4linux2";
      return nullptr;
    }
    // Non-blocking reads make av_read_frame answer EAGAIN when no frame is ready; Next then sleeps
    // kRetryUs and tries again.
    s->format->flags |= AVFMT_FLAG_NONBLOCK;
  } else {
    // Opening a pipe without blocking does not wait for its writer either.
    s->fd = open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // On success the buffer belongs to the AVIOContext; on failure it is freed just below (av_free
    // accepts null).
    auto* buffer = static_cast<unsigned char*>(av_malloc(kPipeBuffer));
    s->io = s->fd >= 0 && buffer ? avio_alloc_context(buffer, kPipeBuffer, 0, s.get(), ReadPipe, nullptr, nullptr)
                                 : nullptr;
    if (!s->io) {
      av_free(buffer);
      error = "cannot open camera " + device + ": " + (s->fd < 0 ? std::strerror(errno) : "out of memory");
      return nullptr;
    }
    // With a custom pb and an empty URL, the format is found by probing the bytes the pipe
    // delivers.
    s->format->pb = s->io;
    url.clear();
  }
  const int code = avformat_open_input(&s->format, url.c_str(), format, nullptr);
  if (code < 0) {
    // avformat_open_input frees the context on failure.
    error = stop.load() ? std::string() : "cannot open camera " + device + ": " + AvError(code);
    return nullptr;
  }
  return Start(std::move(s), error);
}

std::unique_ptr<VideoReader> VideoReader::Start(std::unique_ptr<State> s, std::string& error) {
  const std::string& path = s->path;
  int code = 0;
  // Reads ahead some packets to learn stream parameters; for live sources this goes through the
  // same interrupt callback.
  if ((code = avformat_find_stream_info(s->format, nullptr)) < 0) {
    error = s->Fail("cannot find the streams in it", code);
    return nullptr;
  }
  s->stream = av_find_best_stream(s->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (s->stream < 0) {
    error = path + ": holds no video stream";
    return nullptr;
  }
  const AVStream& stream = s->Stream();
  // The codec name is kept even when no decoder exists, so the message below can name it.
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(stream.codecpar->codec_id);
  s->codec = descriptor ? descriptor->name : "unknown";
  const AVCodec* codec = DecoderFor(stream);
  if (!codec) {
    error = path + ": its video is " + s->codec + ", which these libraries cannot decode";
    return nullptr;
  }
  s->decoder = avcodec_alloc_context3(codec);
  s->packet = av_packet_alloc();
  s->frame = av_frame_alloc();
  if (!s->decoder || !s->packet || !s->frame) {
    error = path + ": out of memory";
    return nullptr;
  }
  avcodec_parameters_to_context(s->decoder, stream.codecpar);
  // Lets the decoder's best_effort_timestamp come out in the stream's time base, which the
  // rebasing below relies on.
  s->decoder->pkt_timebase = stream.time_base;
  if ((code = avcodec_open2(s->decoder, codec, nullptr)) < 0) {
    error = s->Fail("cannot start the " + s->codec + " decoder", code);
    return nullptr;
  }
  return std::unique_ptr<VideoReader>(new VideoReader(std::move(s)));
}

bool VideoReader::Next(VideoFrame& out, std::string& error) {
  State& s = *state_;
  for (;;) {
    // Frames already held by the decoder are taken first; EAGAIN means it needs another packet
    // before it can give one.
    int code = avcodec_receive_frame(s.decoder, s.frame);
    if (code == AVERROR_EOF) return false;
    if (code >= 0) break;
    if (code != AVERROR(EAGAIN)) {
      error = s.Fail("cannot decode a frame", code);
      return false;
    }
    // While draining, EAGAIN means nothing more will come, so the clip has ended.
    if (s.draining) return false;
    code = av_read_frame(s.format, s.packet);
    // The stop test keeps a pending stop from looping here forever on a camera that never
    // delivers.
    if (code == AVERROR(EAGAIN) && !s.Stopped()) {  // a camera read without blocking: no frame yet
      av_usleep(kRetryUs);
      continue;
    }
    // AVERROR_EXIT comes from the interrupt callback or ReadPipe; this ends with `error` empty, as
    // the header promises for a stop.
    if (code == AVERROR_EXIT || s.Stopped()) return false;
    if (code == AVERROR_EOF) {
      s.draining = true;
      // A null packet starts draining: the following receives return the remaining frames and then
      // AVERROR_EOF.
      avcodec_send_packet(s.decoder, nullptr);
      continue;
    }
    if (code < 0) {
      error = s.Fail("cannot read the file", code);
      return false;
    }
    // Packets of other streams are dropped unsent, leaving `code` at av_read_frame's non-negative
    // result.
    if (s.packet->stream_index == s.stream) code = avcodec_send_packet(s.decoder, s.packet);
    av_packet_unref(s.packet);
    if (code < 0 && code != AVERROR(EAGAIN)) {
      error = s.Fail("cannot decode a frame", code);
      return false;
    }
  }
  AVFrame& f = *s.frame;
  // Times count from the first frame; a missing or non-increasing stamp steps one nominal frame.
  const AVRational rate = frameRate().num > 0 ? AVRational{frameRate().num, frameRate().den} : AVRational{25, 1};
  // One nominal frame in stream units, at least 1. Example: 25 fps in a 1/12800 base gives 512; in
  // a 1/25 base it gives 1.
  const int64_t step = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), s.Stream().time_base));
  int64_t pts = f.best_effort_timestamp;
  // Example at 25 fps in 1/12800: stamps 1000, 1512, 1512 become 0, 512, then 1024, because 1512 -
  // 1000 = 512 is not above `last`, so one step is added.
  if (!s.started) {
    s.origin = pts == AV_NOPTS_VALUE ? 0 : pts;
    pts = 0;
    s.started = true;
  } else if (pts == AV_NOPTS_VALUE || pts - s.origin <= s.last) {
    pts = s.last + step;
  } else {
    pts -= s.origin;
  }
  s.last = pts;

  // The cached context is reused while the size and pixel format stay the same; input and output
  // sizes match, so only the pixel format changes.
  s.converter = sws_getCachedContext(s.converter, f.width, f.height, AVPixelFormat(f.format), f.width, f.height,
                                     AV_PIX_FMT_RGBA, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP,
                                     nullptr, nullptr, nullptr);
  if (!s.converter) {
    const char* name = av_get_pix_fmt_name(AVPixelFormat(f.format));
    error = s.path + ": cannot convert its pixel format " + (name ? name : "unknown");
    av_frame_unref(s.frame);
    return false;
  }
  const int* matrix = sws_getCoefficients(Matrix(f));
  // The source range follows the frame (JPEG means full range, 1; anything else limited, 0); the
  // output is full-range RGB. 1 << 16 is 1.0 in 16.16 fixed point, so contrast and saturation stay
  // unchanged.
  sws_setColorspaceDetails(s.converter, matrix, f.color_range == AVCOL_RANGE_JPEG ? 1 : 0, matrix, 1, 0, 1 << 16,
                           1 << 16);
  out.picture = Image(f.width, f.height);
  uint8_t* to[] = {out.picture.data()};
  // The Image is written as packed rows of width * 4 bytes, one RGBA pixel each.
  const int toStride[] = {f.width * 4};
  sws_scale(s.converter, f.data, f.linesize, 0, f.height, to, toStride);
  // swscale gives straight alpha (opaque for formats without alpha); Premultiply turns it into
  // what VideoFrame holds.
  Premultiply(out.picture);
  out.pts = pts;
  // Releases the frame's buffers so the next avcodec_receive_frame can reuse s.frame.
  av_frame_unref(s.frame);
  return true;
}

int VideoReader::width() const { return state_->Stream().codecpar->width; }
int VideoReader::height() const { return state_->Stream().codecpar->height; }
Rational VideoReader::timeBase() const { return {state_->Stream().time_base.num, state_->Stream().time_base.den}; }

Rational VideoReader::frameRate() const {
  const AVStream& stream = state_->Stream();
  // The average rate is preferred; r_frame_rate is used when that is unset, and {0, 1} when
  // neither is valid.
  const AVRational rate = stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
  return rate.num > 0 && rate.den > 0 ? Rational{rate.num, rate.den} : Rational{0, 1};
}

// Tries, in order, the header's frame count, the stream duration times the rate, then the
// container duration. Example: 10000 in a 1/1000 base at 25 fps rescales to 250 frames.
int64_t VideoReader::frameEstimate() const {
  const AVStream& stream = state_->Stream();
  if (stream.nb_frames > 0) return stream.nb_frames;
  const Rational rate = frameRate();
  if (rate.num <= 0) return 0;
  if (stream.duration > 0)
    return av_rescale_q(stream.duration, stream.time_base, AVRational{rate.den, rate.num});
  const int64_t whole = state_->format->duration;
  // The container duration is in AV_TIME_BASE units (microseconds).
  return whole > 0 ? av_rescale_q(whole, AV_TIME_BASE_Q, AVRational{rate.den, rate.num}) : 0;
}

const std::string& VideoReader::codec() const { return state_->codec; }

}  // namespace vexhost
