/*
 * VideoWriter turns straight-alpha RGBA frames into one of three encoded file kinds, each
 * described by a Recipe. Open checks the folder and frame size, then sets up the muxer, the
 * encoder, one reusable frame and an RGBA-to-YUV converter, and opens the file and writes its
 * header; Write converts and encodes one frame at a time; Finish drains the encoder, writes the
 * trailer and closes the file. If the header went out and Finish has not run, the destructor calls
 * Finish and drops its error, so callers who need the error call Finish themselves.
 */
#include "video_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <filesystem>

namespace vexhost {

namespace {

// One row per kind: container, encoder, pixel format and the encoder's settings.
struct Recipe {
  VideoKind kind;
  const char* container;
  const char* encoder;
  AVPixelFormat pixels;
  const char* options;  // "key=value:key=value" for the encoder
};

// The options strings are split at ":" into pairs and at "=" into key and value when the encoder
// is opened.
const Recipe kRecipes[] = {
    {VideoKind::kMp4, "mp4", "libx264", AV_PIX_FMT_YUV420P, "preset=medium:crf=18"},
    {VideoKind::kMov, "mov", "prores_ks", AV_PIX_FMT_YUVA444P10LE, "profile=4444:vendor=apl0"},
    {VideoKind::kWebm, "webm", "libvpx-vp9", AV_PIX_FMT_YUVA420P, "crf=18:b=0:deadline=good:cpu-used=4:row-mt=1"},
};

const Recipe& RecipeFor(VideoKind kind) {
  for (const Recipe& r : kRecipes)
    if (r.kind == kind) return r;
  // Reached only for a kind with no row; each of the three kinds has one.
  return kRecipes[0];
}

}  // namespace

struct VideoWriter::State {
  std::string path;
  AVFormatContext* format = nullptr;
  AVCodecContext* encoder = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* converter = nullptr;
  // Set only after the header is written, so the destructor finishes only files that were really
  // started.
  bool headerWritten = false;
  bool finished = false;

  ~State() {
    sws_freeContext(converter);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    // avio_closep nulls pb, so a file already closed by Finish is not closed again here.
    if (format && format->pb) avio_closep(&format->pb);
    avformat_free_context(format);
  }
  std::string Fail(const std::string& what, int code) const {
    return "cannot write " + path + ": " + what + (code < 0 ? " (" + AvError(code) + ")" : std::string());
  }
  // Sends `input` (null to drain) and writes every packet the encoder hands back.
  int Encode(const AVFrame* input) {
    int code = avcodec_send_frame(encoder, input);
    while (code >= 0) {
      code = avcodec_receive_packet(encoder, packet);
      // EAGAIN means the encoder wants more input and EOF means draining is complete; both count
      // as success.
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return 0;
      if (code < 0) return code;
      // The muxer may change the stream's time base when it writes the header, so each packet's
      // stamps are moved from the encoder's base into it.
      av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
      packet->stream_index = stream->index;
      code = av_interleaved_write_frame(format, packet);
    }
    return code;
  }
};

VideoWriter::VideoWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}

VideoWriter::~VideoWriter() {
  std::string ignored;
  if (state_->headerWritten && !state_->finished) Finish(ignored);
}

std::unique_ptr<VideoWriter> VideoWriter::Open(const std::string& path, VideoKind kind, int width, int height,
                                               Rational timeBase, Rational frameRate, std::string& error) {
  QuietVideoLibraries();
  const Recipe& recipe = RecipeFor(kind);
  auto s = std::make_unique<State>();
  s->path = path;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code status;
  // An empty parent means the file goes in the current directory, which needs no check.
  if (!folder.empty() && !std::filesystem::is_directory(folder, status)) {
    error = "cannot write " + path + ": the folder " + folder.string() + " does not exist";
    return nullptr;
  }
  // Applies to the H.264 recipe: 4:2:0 halves the colour planes in each direction, so for example
  // 1919x1080 is refused.
  if (recipe.pixels == AV_PIX_FMT_YUV420P && (width % 2 || height % 2)) {
    error = s->Fail(std::string(VideoKindName(kind)) + " needs an even width and height, not " +
                        std::to_string(width) + "x" + std::to_string(height),
                    0);
    return nullptr;
  }
  const AVCodec* codec = avcodec_find_encoder_by_name(recipe.encoder);
  if (!codec) {
    error = s->Fail(std::string("these libraries have no ") + recipe.encoder + " encoder", 0);
    return nullptr;
  }
  int code = avformat_alloc_output_context2(&s->format, nullptr, recipe.container, nullptr);
  if (code < 0) {
    error = s->Fail(std::string("no ") + recipe.container + " muxer", code);
    return nullptr;
  }
  s->encoder = avcodec_alloc_context3(codec);
  s->stream = avformat_new_stream(s->format, nullptr);
  s->frame = av_frame_alloc();
  s->packet = av_packet_alloc();
  if (!s->encoder || !s->stream || !s->frame || !s->packet) {
    error = s->Fail("out of memory", 0);
    return nullptr;
  }
  AVCodecContext& e = *s->encoder;
  e.width = width;
  e.height = height;
  e.pix_fmt = recipe.pixels;
  // The caller's time base is the encoder's, so the pts passed to Write must count in it.
  e.time_base = {timeBase.num, timeBase.den};
  e.framerate = {frameRate.num, frameRate.den};
  e.sample_aspect_ratio = {1, 1};
  // Tagged as limited-range BT.709, which matches the converter's output settings below.
  e.color_range = AVCOL_RANGE_MPEG;
  e.colorspace = AVCOL_SPC_BT709;
  e.color_primaries = AVCOL_PRI_BT709;
  e.color_trc = AVCOL_TRC_BT709;
  // Containers that want codec setup data in their header (MP4 among them) get it there instead of
  // in the stream.
  if (s->format->oformat->flags & AVFMT_GLOBALHEADER) e.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* settings = nullptr;
  // Example: "preset=medium:crf=18" becomes preset = medium and crf = 18.
  av_dict_parse_string(&settings, recipe.options, "=", ":", 0);
  code = avcodec_open2(&e, codec, &settings);
  av_dict_free(&settings);
  if (code < 0) {
    error = s->Fail(std::string("the ") + recipe.encoder + " encoder refused the settings", code);
    return nullptr;
  }
  // Copied after opening, so the stream parameters include whatever the encoder filled in while
  // opening.
  avcodec_parameters_from_context(s->stream->codecpar, &e);
  s->stream->time_base = e.time_base;
  s->stream->avg_frame_rate = e.framerate;
  // WebM marks a stream whose blocks carry an alpha layer.
  if (recipe.pixels == AV_PIX_FMT_YUVA420P) av_dict_set(&s->stream->metadata, "alpha_mode", "1", 0);

  s->frame->format = e.pix_fmt;
  s->frame->width = width;
  s->frame->height = height;
  // One frame is allocated here and reused for every Write; av_frame_make_writable there copies it
  // if the encoder still holds a reference.
  if ((code = av_frame_get_buffer(s->frame, 0)) < 0) {
    error = s->Fail("out of memory", code);
    return nullptr;
  }
  s->converter = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, e.pix_fmt,
                                SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
  if (!s->converter) {
    error = s->Fail("no colour converter to the encoder's pixel format", 0);
    return nullptr;
  }
  const int* matrix = sws_getCoefficients(SWS_CS_ITU709);
  // Full-range RGB in (1) and limited-range BT.709 out (0); 1 << 16 is 1.0 in 16.16 fixed point,
  // so brightness, contrast and saturation stay unchanged.
  sws_setColorspaceDetails(s->converter, matrix, 1, matrix, 0, 0, 1 << 16, 1 << 16);

  AVDictionary* muxing = nullptr;
  av_dict_set(&muxing, "protocol_whitelist", "file", 0);
  // As in the reader, the prefix and whitelist keep the path a plain local file.
  code = avio_open2(&s->format->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE, nullptr, &muxing);
  av_dict_free(&muxing);
  if (code < 0) {
    error = s->Fail("cannot create the file", code);
    return nullptr;
  }
  if ((code = avformat_write_header(s->format, nullptr)) < 0) {
    error = s->Fail("cannot start the " + std::string(recipe.container) + " file", code);
    return nullptr;
  }
  s->headerWritten = true;
  return std::unique_ptr<VideoWriter>(new VideoWriter(std::move(s)));
}

bool VideoWriter::Write(const Image& straight, int64_t pts, std::string& error) {
  State& s = *state_;
  // The converter and frame were built for one size, so a frame of any other size is refused.
  if (straight.width() != s.encoder->width || straight.height() != s.encoder->height) {
    error = s.Fail("a frame of " + std::to_string(straight.width()) + "x" + std::to_string(straight.height()) +
                       " in a video of " + std::to_string(s.encoder->width) + "x" +
                       std::to_string(s.encoder->height),
                   0);
    return false;
  }
  int code = av_frame_make_writable(s.frame);
  if (code < 0) {
    error = s.Fail("out of memory", code);
    return false;
  }
  const uint8_t* from[] = {straight.data()};
  // The Image is read as packed rows of width * 4 bytes.
  const int fromStride[] = {straight.width() * 4};
  sws_scale(s.converter, from, fromStride, 0, straight.height(), s.frame->data, s.frame->linesize);
  s.frame->pts = pts;
  if ((code = s.Encode(s.frame)) < 0) {
    error = s.Fail("the encoder failed", code);
    return false;
  }
  return true;
}

bool VideoWriter::Finish(std::string& error) {
  State& s = *state_;
  if (s.finished) return true;
  // Marked before any work, so a failed Finish is not repeated by the destructor and a second call
  // answers true.
  s.finished = true;
  int code = s.Encode(nullptr);
  // The trailer is written even when draining failed, and the first error is the one reported.
  const int trailer = av_write_trailer(s.format);
  if (code >= 0) code = trailer;
  // Closing flushes the file, so a failure there is reported too.
  if (code >= 0) code = avio_closep(&s.format->pb);
  if (code < 0) {
    error = s.Fail("cannot finish the file", code);
    return false;
  }
  return true;
}

}  // namespace vexhost
