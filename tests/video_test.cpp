// Video in and out of the reference host: FFmpeg-backed reading and writing with alpha, frame
// times, fitting pictures of another shape, and the vexhost command on clips the tests make
// themselves (host_copy_plugin.cpp copies its input and logs the host times it is given).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fit.h"
#include "image.h"
#include "input_source.h"
#include "output.h"
#include "sample.h"
#include "video.h"
#include "video_reader.h"
#include "video_writer.h"

using namespace vexhost;

namespace {

std::string Temp(const std::string& name) {
  return ::testing::TempDir() + "vexvideo_" + std::to_string(::getpid()) + "_" + name;
}

// A fresh empty folder.
std::string Folder(const std::string& name) {
  const std::string path = Temp(name);
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path;
}

Image Straight(Image premultiplied) {
  Unpremultiply(premultiplied);
  return premultiplied;
}

std::vector<Image> SampleClip(int w, int h, int frames) {
  std::vector<Image> clip;
  for (int i = 0; i < frames; ++i) clip.push_back(SampleFrame(w, h, i * 3));
  return clip;
}

// Writes premultiplied frames as `kind` at the given times (frame numbers by default).
void WriteClip(const std::string& path, VideoKind kind, const std::vector<Image>& frames, Rational base,
               std::vector<int64_t> pts = {}) {
  for (int64_t i = int64_t(pts.size()); i < int64_t(frames.size()); ++i) pts.push_back(i);
  std::string error;
  auto writer = VideoWriter::Open(path, kind, frames[0].width(), frames[0].height(), base, {base.den, base.num}, error);
  ASSERT_TRUE(writer) << error;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Image picture = kind == VideoKind::kMp4 ? Composite(frames[i], kDark) : Straight(frames[i]);
    ASSERT_TRUE(writer->Write(picture, pts[i], error)) << error;
  }
  ASSERT_TRUE(writer->Finish(error)) << error;
}

struct Clip {
  std::vector<Image> frames;  // premultiplied
  std::vector<double> seconds;
};

Clip ReadClip(const std::string& path) {
  Clip clip;
  std::string error;
  auto reader = VideoReader::Open(path, error);
  EXPECT_TRUE(reader) << error;
  if (!reader) return clip;
  VideoFrame frame;
  while (reader->Next(frame, error)) {
    clip.frames.push_back(frame.picture);
    clip.seconds.push_back(Seconds(frame.pts, reader->timeBase()));
  }
  EXPECT_EQ(error, "");
  return clip;
}

// How far apart two pictures of one size are, over every channel of every pixel: the step that
// 99 in 100 channel values stay within, and the mean step. 4:2:0 codecs smear colour across a
// sharp edge by two pixels, so the few largest steps say little.
struct Difference {
  int p99 = 0;
  double mean = 0;
};

Difference Compare(const Image& a, const Image& b) {
  Difference d;
  EXPECT_EQ(a.width(), b.width());
  EXPECT_EQ(a.height(), b.height());
  if (a.width() != b.width() || a.height() != b.height()) return {255, 255};
  const size_t bytes = size_t(a.width()) * a.height() * 4;
  std::vector<int> steps(256);
  double sum = 0;
  for (size_t i = 0; i < bytes; ++i) {
    const int step = std::abs(int(a.data()[i]) - int(b.data()[i]));
    ++steps[size_t(step)];
    sum += step;
  }
  d.mean = sum / double(bytes);
  const size_t need = bytes - bytes / 100;
  for (size_t seen = 0; seen + size_t(steps[size_t(d.p99)]) < need;) seen += size_t(steps[size_t(d.p99++)]);
  return d;
}

std::string Show(const Difference& d) {
  return "99% within " + std::to_string(d.p99) + ", mean " + std::to_string(d.mean);
}

// A gold disc with a soft rim ten pixels wide on a transparent background whose colour is black,
// as keyers leave it: the picture that shows dark fringes when straight colour is filtered.
constexpr Rgba kGold{235, 180, 40, 255};
Image SoftDisc(int w, int h) {
  Image image(w, h);
  const double cx = w / 2.0, cy = h / 2.0, radius = std::min(w, h) * 0.35;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      const double a = std::clamp((radius - d) / 10.0, 0.0, 1.0);
      image.Set(x, y, Premultiply({kGold.r, kGold.g, kGold.b, uint8_t(std::lround(a * 255))}));
    }
  }
  return image;
}

// Pixels at most a few steps from fully transparent, as a lossy codec leaves them.
int Transparent(const Image& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) count += image.At(x, y).a <= 4;
  return count;
}

double Luma(Rgba c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

// The darkest straight colour, as luma below the gold's, among pixels at least `alpha` opaque.
double DeepestFringe(const Image& premultiplied, int alpha) {
  double deepest = 0;
  for (int y = 0; y < premultiplied.height(); ++y)
    for (int x = 0; x < premultiplied.width(); ++x)
      if (premultiplied.At(x, y).a >= alpha)
        deepest = std::max(deepest, Luma(kGold) - Luma(Unpremultiply(premultiplied.At(x, y))));
  return deepest;
}

// ---------------------------------------------------------------------------------------------
// Reading and writing video files

struct Codec {
  VideoKind kind;
  const char* extension;
  int p99;  // tolerances on premultiplied RGBA against the source, in 8-bit steps
  double mean;
};

// ProRes 4444 is 10-bit 4:4:4 and nearly lossless; VP9 and H.264 are 4:2:0 at high quality.
const Codec kCodecs[] = {
    {VideoKind::kMov, "mov", 6, 0.3},
    {VideoKind::kWebm, "webm", 14, 0.8},
    {VideoKind::kMp4, "mp4", 28, 2.8},
};

TEST(VideoFiles, RoundTripKeepsFramesTimesAndAlpha) {
  const std::vector<Image> source = SampleClip(96, 64, 6);
  for (const Codec& codec : kCodecs) {
    SCOPED_TRACE(codec.extension);
    const std::string path = Temp(std::string("round_trip.") + codec.extension);
    WriteClip(path, codec.kind, source, {1, 25});
    const Clip clip = ReadClip(path);
    ASSERT_EQ(clip.frames.size(), source.size());
    for (size_t n = 0; n < source.size(); ++n) {
      SCOPED_TRACE("frame " + std::to_string(n));
      EXPECT_EQ(clip.seconds[n], double(n) / 25.0) << "frame n at n / 25 s exactly";
      const Image expected = codec.kind == VideoKind::kMp4 ? Composite(source[n], kDark) : source[n];
      const Difference d = Compare(clip.frames[n], expected);
      EXPECT_LE(d.p99, codec.p99) << Show(d);
      EXPECT_LE(d.mean, codec.mean) << Show(d);
      if (codec.kind == VideoKind::kMp4)
        EXPECT_EQ(Transparent(clip.frames[n]), 0) << "H.264 is opaque";
      else
        EXPECT_GT(Transparent(clip.frames[n]), 96 * 64 / 2) << "alpha kept: the background stays transparent";
    }
  }
}

TEST(VideoFiles, VariableRateKeepsItsTimestamps) {
  const std::vector<int64_t> ms = {0, 40, 100, 120, 200, 330};
  for (const Codec& codec : kCodecs) {
    SCOPED_TRACE(codec.extension);
    const std::string path = Temp(std::string("variable.") + codec.extension);
    WriteClip(path, codec.kind, SampleClip(64, 48, int(ms.size())), {1, 1000}, ms);
    const Clip clip = ReadClip(path);
    ASSERT_EQ(clip.seconds.size(), ms.size());
    for (size_t n = 0; n < ms.size(); ++n) EXPECT_EQ(clip.seconds[n], double(ms[n]) / 1000.0) << "frame " << n;
  }
}

TEST(VideoFiles, WriterRefusesWhatItCannotWrite) {
  std::string error;
  EXPECT_FALSE(VideoWriter::Open(Temp("odd.mp4"), VideoKind::kMp4, 95, 64, {1, 25}, {25, 1}, error));
  EXPECT_NE(error.find("even width and height"), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(VideoWriter::Open(Temp("no_such_folder/x.webm"), VideoKind::kWebm, 64, 64, {1, 25}, {25, 1}, error));
  EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
  error.clear();
  auto writer = VideoWriter::Open(Temp("sized.mov"), VideoKind::kMov, 64, 48, {1, 25}, {25, 1}, error);
  ASSERT_TRUE(writer) << error;
  EXPECT_FALSE(writer->Write(Image(48, 64), 0, error));
  EXPECT_NE(error.find("a frame of 48x64 in a video of 64x48"), std::string::npos) << error;
}

TEST(VideoFiles, SoftEdgesKeepTheirColourThroughEveryCodecAndScale) {
  const Image disc = SoftDisc(96, 64);
  ASSERT_LE(DeepestFringe(disc, 32), 6.0) << "the figure itself has none beyond 8-bit rounding";
  for (const Codec& codec : kCodecs) {
    if (codec.kind == VideoKind::kMp4) continue;  // no alpha to have a fringe in
    SCOPED_TRACE(codec.extension);
    const std::string path = Temp(std::string("soft.") + codec.extension);
    WriteClip(path, codec.kind, {disc}, {1, 25});
    const Clip clip = ReadClip(path);
    ASSERT_EQ(clip.frames.size(), 1u);
    EXPECT_LE(DeepestFringe(clip.frames[0], 32), 20.0) << "decoded";
    for (const auto& [w, h] : {std::pair{61, 40}, {200, 133}}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
      EXPECT_LE(DeepestFringe(Fit(clip.frames[0], w, h, false), 32), 20.0) << "scaled";
    }
  }
}

// A video input decodes forward and starts again for an earlier frame (the contact sheet goes
// back); it ends with the clip, and loops for a caller that asks past the end. A file of one
// frame is a still, timed by the frame rate given.
TEST(Input, VideoGoesBackEndsAndLoopsStillsRepeat) {
  const std::vector<Image> source = SampleClip(64, 48, 5);
  const std::string clip = Temp("input.mov");
  WriteClip(clip, VideoKind::kMov, source, {1, 25});
  InputSource input;
  ASSERT_EQ(input.Open(clip, 30.0, false), "");
  EXPECT_TRUE(input.video());
  EXPECT_EQ(input.Size(), std::pair(64, 48));
  EXPECT_EQ(input.videoLength(), 5);
  std::string error;
  for (const int n : {3, 1, 4, 0}) {
    SCOPED_TRACE("frame " + std::to_string(n));
    const std::optional<InputFrame> frame = input.Frame(n, 64, 48, error);
    ASSERT_TRUE(frame) << error;
    EXPECT_EQ(Seconds(frame->pts, input.timeBase()), n / 25.0);
    EXPECT_LE(Compare(frame->picture, source[size_t(n)]).p99, 6);
  }
  EXPECT_FALSE(input.Has(5, error));
  EXPECT_EQ(error, "") << "the end of a clip is no failure";
  const std::optional<InputFrame> looped = input.Frame(12, 64, 48, error);
  ASSERT_TRUE(looped) << error;
  EXPECT_EQ(Seconds(looped->pts, input.timeBase()), 12 / 25.0) << "time runs on through the loop";
  EXPECT_LE(Compare(looped->picture, source[2]).p99, 6) << "frame 12 of a 5-frame clip is its frame 2";

  const std::string still = Temp("still.webm");
  WriteClip(still, VideoKind::kWebm, {source[2]}, {1, 25});
  InputSource one;
  ASSERT_EQ(one.Open(still, 30.0, false), "");
  EXPECT_FALSE(one.video());
  EXPECT_TRUE(one.Has(100, error));
  const std::optional<InputFrame> late = one.Frame(100, 32, 24, error);
  ASSERT_TRUE(late) << error;
  EXPECT_EQ(Seconds(late->pts, one.timeBase()), 100 / 30.0);
  EXPECT_EQ(late->picture.width(), 32) << "fitted to the size asked for";
}

// ---------------------------------------------------------------------------------------------
// Fitting pictures of another shape

TEST(Fit, KeepsTheAspectWithTransparentMarginsOrFills) {
  // A tall opaque picture, white with a red top row, into a wide frame; and a wide one.
  Image tall(20, 40, {255, 255, 255, 255});
  for (int x = 0; x < 20; ++x) tall.Set(x, 0, {255, 0, 0, 255});
  const Image wide(40, 20, {255, 255, 255, 255});
  struct Case {
    const Image& picture;
    bool fill;
    int w, h;
    int left, right;  // opaque columns across the middle row, inclusive
    int top, bottom;  // opaque rows down the middle column, inclusive
  };
  for (const Case& c : {Case{tall, false, 80, 40, 30, 49, 0, 39}, Case{tall, false, 40, 80, 0, 39, 0, 79},
                        Case{tall, true, 80, 40, 0, 79, 0, 39}, Case{wide, false, 40, 80, 0, 39, 30, 49}}) {
    SCOPED_TRACE(std::to_string(c.picture.width()) + "x" + std::to_string(c.picture.height()) +
                 (c.fill ? " fill " : " fit ") + std::to_string(c.w) + "x" + std::to_string(c.h));
    const Image framed = Fit(c.picture, c.w, c.h, c.fill);
    ASSERT_EQ(framed.width(), c.w);
    ASSERT_EQ(framed.height(), c.h);
    for (int x = 0; x < c.w; ++x)
      EXPECT_EQ(framed.At(x, c.h / 2).a, x >= c.left && x <= c.right ? 255 : 0) << "column " << x;
    for (int y = 0; y < c.h; ++y)
      EXPECT_EQ(framed.At(c.w / 2, y).a, y >= c.top && y <= c.bottom ? 255 : 0) << "row " << y;
    if (&c.picture == &tall && c.w == 40) {  // fitted across: the picture 40x80 whole
      EXPECT_EQ(framed.At(20, 0).g, 0) << "the top row is still on top";
    }
    if (c.fill) {
      EXPECT_EQ(framed.At(40, 0).g, 255) << "filling crops the top and bottom evenly";
    }
  }
  EXPECT_TRUE(Fit(tall, 20, 40, true) == tall) << "same size, unchanged";
}

// ---------------------------------------------------------------------------------------------
// The vexhost command

struct Outcome {
  int exit = -1;  // the exit status, or minus the signal that ended it
  std::string output;
  int Lines() const { return int(std::count(output.begin(), output.end(), '\n')); }
};

// Starts vexhost with `args`, standard output and error going to `log`.
pid_t Start(const std::vector<std::string>& args, const std::string& log, const std::string& clockLog = "") {
  const pid_t child = fork();
  if (child == 0) {
    std::FILE* out = std::freopen(log.c_str(), "w", stdout);
    if (!out || dup2(fileno(stdout), STDERR_FILENO) < 0) _exit(99);
    if (!clockLog.empty()) setenv("VEX_CLOCK_LOG", clockLog.c_str(), 1);
    setenv("FX_VAVI_CLOCK", "1", 1);  // the effect's shader time follows the host's, so runs compare
    std::vector<char*> argv{const_cast<char*>(VEX_HOST_CLI)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VEX_HOST_CLI, argv.data());
    _exit(98);
  }
  return child;
}

Outcome Finish(pid_t child, const std::string& log) {
  Outcome run;
  int status = 0;
  waitpid(child, &status, 0);
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  run.output = text.str();
  return run;
}

Outcome Vexhost(const std::vector<std::string>& args, const std::string& clockLog = "") {
  const std::string log = Temp("vexhost.log");
  return Finish(Start(args, log, clockLog), log);
}

// A file of one video stream in `codec` holding `packets` packets of filler, muxed without an
// encoder. Answers "" or what went wrong.
std::string WriteStream(const std::string& path, const char* container, AVCodecID codec, int packets) {
  AVFormatContext* format = nullptr;
  if (avformat_alloc_output_context2(&format, nullptr, container, path.c_str()) < 0) return "no muxer";
  AVStream* stream = avformat_new_stream(format, nullptr);
  stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  stream->codecpar->codec_id = codec;
  stream->codecpar->width = 64;
  stream->codecpar->height = 48;
  stream->time_base = {1, 25};
  int code = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (code >= 0) code = avformat_write_header(format, nullptr);
  AVPacket* packet = av_packet_alloc();
  for (int n = 0; code >= 0 && n < packets; ++n) {
    av_new_packet(packet, 64);
    std::fill_n(packet->data, 64, uint8_t(7));
    packet->pts = packet->dts = n;
    packet->flags = AV_PKT_FLAG_KEY;
    code = av_interleaved_write_frame(format, packet);
  }
  if (code >= 0) code = av_write_trailer(format);
  av_packet_free(&packet);
  avio_closep(&format->pb);
  avformat_free_context(format);
  return code >= 0 ? "" : "cannot write " + path + ": " + AvError(code);
}

// A video codec these libraries can put in Matroska but not decode.
AVCodecID Undecodable() {
  const AVOutputFormat* matroska = av_guess_format("matroska", nullptr, nullptr);
  for (const AVCodecDescriptor* d = avcodec_descriptor_next(nullptr); d; d = avcodec_descriptor_next(d))
    if (d->type == AVMEDIA_TYPE_VIDEO && !avcodec_find_decoder(d->id) &&
        avformat_query_codec(matroska, d->id, FF_COMPLIANCE_NORMAL) == 1)
      return d->id;
  return AV_CODEC_ID_NONE;
}

TEST(Command, RefusesBadInputWithOneLine) {
  const std::string dir = Folder("bad");
  std::ofstream(dir + "/notes.mov") << "these are words, not video\n";
  std::ofstream(dir + "/empty.webm");
  ASSERT_NE(Undecodable(), AV_CODEC_ID_NONE) << "every codec Matroska holds decodes here";
  ASSERT_EQ(WriteStream(dir + "/undecodable.mkv", "matroska", Undecodable(), 2), "");
  ASSERT_EQ(WriteStream(dir + "/no_frames.avi", "avi", AV_CODEC_ID_FFV1, 0), "");
  std::string error;
  ASSERT_TRUE(WritePng(dir + "/too_wide.png", Image(16400, 2, {255, 255, 255, 255}), error)) << error;

  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* says;
  };
  const std::string plugin = VEX_PLUGIN_PATH;
  const std::vector<Case> cases = {
      {"a missing file", {"--input", dir + "/absent.mov"}, "no such file"},
      {"a file that is not video", {"--input", dir + "/notes.mov"}, "not a video file"},
      {"an empty file", {"--input", dir + "/empty.webm"}, "not a video file"},
      {"a codec the libraries lack", {"--input", dir + "/undecodable.mkv"}, "cannot decode"},
      {"a clip with no frames", {"--input", dir + "/no_frames.avi"}, "has no frames"},
      {"an output folder that does not exist", {"--out", dir + "/absent/clip.mp4"}, "does not exist"},
      {"a frame size the GPU cannot hold", {"--input", dir + "/too_wide.png"}, "more than this GPU holds"},
      {"H.264 asked to keep alpha", {"--out", dir + "/x.mp4", "--background", "none"}, "H.264 has no alpha"},
      {"an unknown output kind", {"--format", "avi"}, "--format wants"},
      {"an FFGL version it does not speak", {"--ffgl", "1.5"}, "--ffgl wants 1.6 or 2"},
      {"a 1.6 value outside 0 ... 1", {"--ffgl", "1.6", "--set", "Clones=4"}, "sends values from 0 to 1"},
      {"an element name in 1.6", {"--ffgl", "1.6", "--set", "Material=Sparks"}, "give a number"},
      {"a contact sheet in 1.6", {"--ffgl", "1.6", "--sheet"}, "--sheet sets values in their ranges"},
      {"a size change without a frame", {"--resize", "640x360"}, "--resize wants FRAME:WxH"},
      {"a size change in a video", {"--resize", "2:64x64", "--out", dir + "/y.webm"}, "a video keeps one size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"render", plugin, "--frames", "1"};
    bool hasOut = false;
    for (const std::string& a : c.args) hasOut = hasOut || a == "--out";
    if (!hasOut) args.insert(args.end(), {"--out", dir + "/out"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = Vexhost(args);
    EXPECT_EQ(run.exit, 2) << run.output;
    const size_t usage = run.output.find("\nusage:");
    const std::string line = run.output.substr(0, usage == std::string::npos ? run.output.size() : usage + 1);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << run.output;
    EXPECT_EQ(line.rfind("vexhost: ", 0), 0u) << run.output;
    EXPECT_NE(line.find(c.says), std::string::npos) << run.output;
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/x.mp4")) << "refused before any output is made";
}

// The sample clip as a user brings it: a numbered PNG sequence, WebM with alpha and QuickTime
// with alpha, each rendered through the plug-in and decoded back against the PNG path.
TEST(Command, ClipsRenderLikeThePngPath) {
  constexpr int kFrames = 4, kW = 128, kH = 72;
  const std::string dir = Folder("round_trip");
  const std::vector<Image> sample = SampleClip(kW, kH, kFrames);
  std::string error;
  for (int n = 0; n < kFrames; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/seq_%04d.png", n + 1);
    ASSERT_TRUE(WritePng(dir + name, Straight(sample[n]), error)) << error;
  }
  WriteClip(dir + "/clip.webm", VideoKind::kWebm, sample, {1, 25});
  WriteClip(dir + "/clip.mov", VideoKind::kMov, sample, {1, 25});

  auto render = [&](const std::string& input, const std::vector<std::string>& outs, const char* background) {
    std::vector<std::string> args = {"render", VEX_PLUGIN_PATH, "--input", input, "--fps", "25", "--background",
                                     background};
    for (const std::string& out : outs) args.insert(args.end(), {"--out", out});
    if (input.find('%') != std::string::npos) args.insert(args.end(), {"--frames", std::to_string(kFrames)});
    const Outcome run = Vexhost(args);
    EXPECT_EQ(run.exit, 0) << run.output;
  };
  // The PNG path, with every kind of output beside it.
  render(dir + "/seq_%04d.png", {dir + "/png_path", dir + "/png_path.mov", dir + "/png_path.webm"}, "none");
  render(dir + "/seq_%04d.png", {dir + "/png_path.mp4"}, "dark");
  std::vector<Image> reference;
  for (int n = 0; n < kFrames; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/png_path/frame_%04d.png", n + 1);
    const std::optional<Image> frame = ReadPng(dir + name, true, error);
    ASSERT_TRUE(frame) << error;
    reference.push_back(*frame);
  }
  render(dir + "/clip.webm", {dir + "/from_webm.mov"}, "none");
  render(dir + "/clip.mov", {dir + "/from_mov.mov"}, "none");

  struct Case {
    const char* file;
    bool alpha;
    int p99;  // against the PNG path, in 8-bit steps of premultiplied RGBA
    double mean;
  };
  // ProRes out is nearly lossless, so the clips differ from the PNG path by what their own codec
  // lost going in, spread by the effect's blurs; the rows written from the PNG path show each
  // output codec alone.
  const Case cases[] = {
      {"png_path.mov", true, 6, 0.6},    {"png_path.webm", true, 40, 3.0}, {"png_path.mp4", false, 36, 4.5},
      {"from_webm.mov", true, 14, 1.2}, {"from_mov.mov", true, 10, 0.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Clip clip = ReadClip(dir + "/" + c.file);
    ASSERT_EQ(clip.frames.size(), size_t(kFrames));
    for (int n = 0; n < kFrames; ++n) {
      SCOPED_TRACE("frame " + std::to_string(n));
      EXPECT_EQ(clip.seconds[n], n / 25.0);
      const Image expected = c.alpha ? reference[n] : Composite(reference[n], kDark);
      const Difference d = Compare(clip.frames[n], expected);
      if (c.alpha) {
        EXPECT_GT(Transparent(reference[n]), kW * kH / 10) << "the effect leaves a transparent background";
        EXPECT_NEAR(Transparent(clip.frames[n]), Transparent(reference[n]), kW * kH / 50) << "alpha kept";
      }
      EXPECT_LE(d.p99, c.p99) << Show(d);
      EXPECT_LE(d.mean, c.mean) << Show(d);
    }
  }
}

std::vector<std::vector<double>> ReadClockLog(const std::string& path) {
  std::vector<std::vector<double>> rows;
  std::ifstream in(path);
  double time, bpm, phase;
  while (in >> time >> bpm >> phase) rows.push_back({time, bpm, phase});
  return rows;
}

// Frame n of a 25 fps clip is processed at host time n / 25 s; a variable-rate clip at its own
// timestamps, counted from its first frame's; the beat follows --bpm.
TEST(Command, HostTimeFollowsTheClip) {
  const std::string dir = Folder("clock");
  const std::vector<int64_t> ms = {0, 40, 100, 120, 200, 330};
  struct Case {
    const char* file;
    Rational base;
    std::vector<int64_t> pts;
  };
  const Case cases[] = {
      {"steady.webm", {1, 25}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"steady.mp4", {1, 25}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"variable.mov", {1, 1000}, ms},
      {"variable.webm", {1, 1000}, ms},
      {"late.mov", {1, 1000}, {500, 540, 600, 620, 700}},
      {"late.webm", {1, 1000}, {500, 540, 600, 620, 700}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriteClip(dir + "/" + c.file, *VideoKindOfFile(c.file), SampleClip(64, 48, int(c.pts.size())), c.base, c.pts);
    const std::string log = dir + "/" + c.file + ".log";
    const Outcome run = Vexhost({"render", VEX_COPY_PLUGIN, "--input", dir + "/" + c.file, "--bpm", "150", "--out",
                             dir + "/" + c.file + ".frames"},
                            log);
    ASSERT_EQ(run.exit, 0) << run.output;
    const auto rows = ReadClockLog(log);
    ASSERT_EQ(rows.size(), c.pts.size()) << "every frame of the clip, no more";
    for (size_t n = 0; n < rows.size(); ++n) {
      const double seconds = double((c.pts[n] - c.pts[0]) * c.base.num) / c.base.den;
      EXPECT_EQ(rows[n][0], seconds) << "frame " << n;
      EXPECT_EQ(rows[n][1], 150.0);
      const double bars = seconds * 150.0 / 60.0 / 4.0;
      EXPECT_NEAR(rows[n][2], bars - std::floor(bars), 1e-6) << "frame " << n;
    }
  }
}

// Through a plug-in that changes nothing, what comes out is what went in: straight alpha is
// premultiplied before upload and un-premultiplied after, so a soft edge keeps its colour.
TEST(Command, PassThroughKeepsSoftEdgesAndFits) {
  const std::string dir = Folder("pass");
  const Image disc = SoftDisc(96, 64);
  WriteClip(dir + "/disc.webm", VideoKind::kWebm, {disc, disc}, {1, 25});
  Outcome run = Vexhost({"render", VEX_COPY_PLUGIN, "--input", dir + "/disc.webm", "--out", dir + "/disc.mov", "--out",
                     dir + "/disc_frames", "--background", "none"});
  ASSERT_EQ(run.exit, 0) << run.output;
  const Clip clip = ReadClip(dir + "/disc.mov");
  ASSERT_EQ(clip.frames.size(), 2u);
  const Difference d = Compare(clip.frames[0], disc);
  EXPECT_LE(d.p99, 60) << Show(d);
  EXPECT_LE(d.mean, 1.5) << Show(d);
  EXPECT_LE(DeepestFringe(clip.frames[0], 32), 20.0);
  std::string error;
  const std::optional<Image> png = ReadPng(dir + "/disc_frames/frame_0001.png", true, error);
  ASSERT_TRUE(png) << error;
  EXPECT_LE(DeepestFringe(*png, 32), 20.0) << "PNG frames keep straight alpha";

  // A tall still in a wide frame: fitted with transparent margins, or covering it with --fill.
  ASSERT_TRUE(WritePng(dir + "/tall.png", Image(20, 40, {200, 200, 200, 255}), error)) << error;
  for (const bool fill : {false, true}) {
    SCOPED_TRACE(fill ? "fill" : "fit");
    std::vector<std::string> args = {"render", VEX_COPY_PLUGIN, "--input", dir + "/tall.png", "--size", "80x40",
                                     "--frames", "1", "--background", "none", "--out", dir + "/tall_frames"};
    if (fill) args.push_back("--fill");
    run = Vexhost(args);
    ASSERT_EQ(run.exit, 0) << run.output;
    const std::optional<Image> out = ReadPng(dir + "/tall_frames/frame_0001.png", true, error);
    ASSERT_TRUE(out) << error;
    EXPECT_EQ(out->At(5, 20).a, fill ? 255 : 0);
    EXPECT_EQ(out->At(40, 20).a, 255);
  }

  // --format names the kind of an output whose name has no video extension.
  run = Vexhost(
      {"render", VEX_COPY_PLUGIN, "--input", dir + "/disc.webm", "--out", dir + "/named", "--format", "webm"});
  ASSERT_EQ(run.exit, 0) << run.output;
  EXPECT_EQ(ReadClip(dir + "/named").frames.size(), 2u);
}

// Ctrl-C ends a long render after the frame in hand with every output finished: the video
// plays and holds as many frames as the PNG folder beside it.
TEST(Command, CtrlCLeavesAPlayableVideo) {
  const std::string dir = Folder("interrupt");
  const std::string log = Temp("interrupt.log");
  const pid_t child = Start({"render", VEX_COPY_PLUGIN, "--size", "64x48", "--frames", "100000", "--out",
                             dir + "/frames", "--out", dir + "/run.mp4"},
                            log);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(dir + "/frames/frame_0005.png") && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(child, SIGINT);
  const Outcome run = Finish(child, log);
  EXPECT_EQ(run.exit, 130) << run.output;
  EXPECT_NE(run.output.find("stopped by Ctrl-C"), std::string::npos) << run.output;
  size_t pngs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/frames")) pngs += entry.is_regular_file();
  const Clip clip = ReadClip(dir + "/run.mp4");
  EXPECT_GE(clip.frames.size(), 5u);
  EXPECT_EQ(clip.frames.size(), pngs);
}

}  // namespace
