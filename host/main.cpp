// vexhost: a headless FFGL 2 host for looking at an effect without a video application.
//   vexhost info <plugin.so>
//   vexhost render <plugin.so> [options]
//   vexhost compare <a.png> <b.png> [--tolerance N]
//   vexhost --version
// Exit codes: 0 done (compare: within the tolerance), 1 the plug-in or GL failed (compare: apart), 2 bad arguments or unreadable input, 130 stopped
// by Ctrl-C (the outputs hold the frames done and play).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gl_context.h"
#include "gl_helpers.h"
#include "host.h"
#include "image.h"
#include "input_source.h"
#include "output.h"
#include "sample.h"
#include "video.h"
#include "vex_version.h"

using namespace vexhost;

namespace {

// kUsage is also returned when an input or an output cannot be opened, not only for bad flags.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kInterrupted = 130;

// Frame count for stills, sequences and the sample clip when --frames is absent; videos run to
// their end instead.
constexpr int kDefaultFrames = 24;
constexpr double kBeatsPerBar = 4.0;
constexpr int kSheetWarmup = 8;  // frames rendered per sheet setting, so history passes settle
// Target width of a sheet cell. Frames are shrunk by a whole factor to come near it.
constexpr int kSheetCellWidth = 480;
// Frames of the sheet's motion row: into the sample's sideways step, and after it stops.
const std::vector<int> kStripFrames = {kStepStart + 6, kStepStart + 12, kStepStop, kStepStop + 4, kStepStop + 8,
                                       kStepStop + 14};
const Rgba kPadding{255, 0, 255, 255};  // loud, so a plug-in reading outside the picture shows it

const char kUsageText[] =
    "usage:\n"
    "  vexhost info <plugin.so>\n"
    "  vexhost render <plugin.so> [--out DIR | --out FILE.mp4|.mov|.webm ...] [--format KIND]\n"
    "                 [--size WxH] [--fill] [--frames N] [--fps F] [--bpm B]\n"
    "                 [--input CLIP | --input FILE.png | --input 'seq_%04d.png']\n"
    "                 [--background dark|checker|none] [--set Name=value ...] [--padded] [--sheet]\n"
    "  vexhost compare <a.png> <b.png> [--tolerance N]\n"
    "  vexhost --version\n"
    "render writes DIR/frame_0001.png ... (default DIR: out) over a dark background, or a video:\n"
    ".mp4 is H.264 over the background, .mov ProRes 4444 and .webm VP9, both keeping alpha.\n"
    "--out may be given more than once; --format mp4|mov|webm|png names the kind of every --out\n"
    "whose extension does not. --background none keeps alpha in PNG frames.\n"
    "--input takes any video FFmpeg decodes (alpha kept), a still or a numbered PNG sequence that\n"
    "starts at 0 or 1 and loops; without it the built-in sample clip is used. Pictures of another\n"
    "shape are fitted inside the frame with transparent margins, or cover it with --fill.\n"
    "Defaults: the input's size (640x360 for the sample clip); a video's own frames, length and\n"
    "timestamps, otherwise 24 frames at 30 fps; beats at 120 bpm. --padded allocates the input\n"
    "texture larger than the picture and fills the rest with magenta. --sheet adds sheet.png to\n"
    "the first PNG folder (or the first video's folder): the last frame at several parameter\n"
    "settings side by side. --set takes a parameter's name or display name; options also take an\n"
    "element name. Ctrl-C stops after the current frame and finishes every output.\n";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "vexhost: %s\n%s", problem.c_str(), kUsageText);
  return kUsage;
}

void Log(const char* message) { std::fprintf(stderr, "plug-in: %s\n", message); }

// Unknown codes print as "type N" rather than failing.
std::string TypeName(FFUInt32 type) {
  static const std::map<FFUInt32, const char*> kNames = {
      {0, "boolean"},    {1, "event"},     {2, "red"},          {3, "green"},        {4, "blue"},     {5, "x position"},
      {6, "y position"}, {10, "standard"}, {11, "option"},      {12, "buffer"},      {13, "integer"}, {14, "file"},
      {100, "text"},     {200, "hue"},     {201, "saturation"}, {202, "brightness"}, {203, "alpha"}};
  const auto found = kNames.find(type);
  return found != kNames.end() ? found->second : "type " + std::to_string(type);
}

std::string Number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", double(value));
  return text;
}

// Answers print as raw numbers except ffgl::kFail, so an unexpected answer from a plug-in still
// shows.
std::string CapabilityText(FFUInt32 answer) {
  return answer == ffgl::kFail ? std::string("fail") : std::to_string(answer);
}

// Prints what a plug-in reports about itself. The GL context and the instance are optional:
// without them the parameters are still listed, only without the display names an instance would
// supply.
int Info(const std::string& path) {
  std::string error;
  std::unique_ptr<Host> host = Host::Load(path, error, Log);
  if (!host) {
    std::fprintf(stderr, "vexhost: %s\n", error.c_str());
    return kFailed;
  }
  const Identity& id = host->identity();
  std::printf("plug-in       %s\n", path.c_str());
  std::printf("identity      \"%s\" \"%s\", type %u (%s)\n", id.uniqueId.c_str(), id.name.c_str(), id.type,
              id.type == 0   ? "effect"
              : id.type == 1 ? "source"
              : id.type == 2 ? "mixer"
                             : "unknown");
  std::printf("FFGL API      %u.%u\n", id.apiMajor, id.apiMinor);
  if (const std::optional<ExtendedInfo> extended = host->Extended()) {
    std::printf("version       %u.%u\n", extended->major, extended->minor);
    std::printf("description   \"%s\"\n", extended->description.c_str());
    std::printf("about         \"%s\"\n", extended->about.c_str());
  } else {
    std::printf("extended info none (code 13 failed)\n");
  }
  const Capabilities caps = host->Caps();
  std::printf("capabilities  set time (5): %s, min inputs (10): %s, max inputs (11): %s, top-left (16): %s\n",
              CapabilityText(caps.setTime).c_str(), CapabilityText(caps.minInputs).c_str(),
              CapabilityText(caps.maxInputs).c_str(), CapabilityText(caps.topLeft).c_str());
  // Display names are an instance's answer, so ask one when GL is at hand.
  std::unique_ptr<GlContext> gl = GlContext::Create(error);
  // 640x360 matches the sample clip's default size. The instance exists only to be asked for
  // display names and is released as soon as the table is read.
  std::unique_ptr<Instance> instance = gl ? host->Instantiate(640, 360, error) : nullptr;
  if (!instance) std::printf("display names unavailable without an instance: %s\n", error.c_str());
  const std::vector<ParamInfo> params = host->Params(instance.get());
  instance.reset();
  std::printf("parameters    %zu\n", params.size());
  // Columns start at the widths of the headers "name" (4) and "display" (7) and widen to the
  // longest entry.
  size_t nameWidth = 4, displayWidth = 7;
  for (const ParamInfo& p : params) {
    nameWidth = std::max(nameWidth, p.name.size());
    displayWidth = std::max(displayWidth, p.displayName.size());
  }
  const int nw = int(nameWidth), dw = int(displayWidth);
  std::printf("  %3s  %-*s  %-*s  %-10s  %-9s  %s\n", "#", nw, "name", dw, "display", "type", "default", "range");
  for (const ParamInfo& p : params) {
    // Text parameters show their default in quotes. Number parameters use %g, so 0.5 prints as 0.5
    // and 1 as 1.
    const std::string initial = p.CarriesText() ? "\"" + p.defaultText + "\"" : Number(p.defaultValue);
    std::printf("  %3u  %-*s  %-*s  %-10s  %-9s  %s .. %s", p.index, nw, p.name.c_str(), dw, p.displayName.c_str(),
                TypeName(p.type).c_str(), initial.c_str(), Number(p.min).c_str(), Number(p.max).c_str());
    for (size_t e = 0; e < p.elements.size(); ++e)
      std::printf("%s%s=%s", e ? ", " : "   ", p.elements[e].name.c_str(), Number(p.elements[e].value).c_str());
    std::printf("\n");
  }
  return kOk;
}

// Render settings as parsed. Width, height and frames are filled in later from the input when they
// are left at 0.
struct Options {
  std::string plugin;
  std::string out = "out";        // the folder the contact sheet goes to
  std::vector<std::string> outs;  // every --out, in order
  std::string format = "png";     // the kind of an --out without a video extension
  Background background = Background::kDark;
  int width = 0, height = 0;  // 0: the input's size, or 640 x 360 for the sample clip
  int frames = 0;             // 0: a video's length, otherwise kDefaultFrames
  double fps = 30.0;
  double bpm = 120.0;
  std::string input;
  std::vector<std::pair<std::string, std::string>> sets;
  bool fill = false;
  bool padded = false;
  bool sheet = false;
};

// The kind of each --out: a video by its extension or --format, else a folder of PNGs.
std::optional<VideoKind> KindOf(const Options& options, const std::string& path) {
  if (const std::optional<VideoKind> kind = VideoKindOfFile(path)) return kind;
  return VideoKindOf(options.format);
}

// Accepts only a whole decimal number from 1 to 1 << 20 (1048576) with nothing after it. "0", "-5"
// and "12px" all fail and leave value unchanged.
bool ParseInt(const std::string& text, int& value) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v <= 0 || v > 1 << 20) return false;
  value = int(v);
  return true;
}

// Writes value even on failure, and callers report the error right away. Infinite and NaN results
// are refused, as is trailing text.
bool ParseFloat(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && !*end && std::isfinite(value);
}

// Fills `options`; answers the problem, or "" when the arguments are fine.
std::string ParseRender(const std::vector<std::string>& args, Options& options) {
  if (args.empty()) return "render needs a plug-in path";
  options.plugin = args[0];
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag == "--padded") {
      options.padded = true;
      continue;
    }
    if (flag == "--sheet") {
      options.sheet = true;
      continue;
    }
    if (flag == "--fill") {
      options.fill = true;
      continue;
    }
    // Every remaining flag takes a value. A flag that is the last word is reported as missing its
    // value, or as unexpected if it does not start with "--". A word in the middle is taken as a
    // flag, consumes the next word, and is then rejected as unknown.
    if (i + 1 >= args.size()) return flag.rfind("--", 0) == 0 ? flag + " needs a value" : "unexpected " + flag;
    const std::string& value = args[++i];
    if (flag == "--out") {
      options.outs.push_back(value);
    } else if (flag == "--format") {
      if (value != "png" && !VideoKindOf(value)) return "--format wants png, mp4, mov or webm, not " + value;
      options.format = value;
    } else if (flag == "--background") {
      static const std::map<std::string, Background> kBackgrounds = {
          {"dark", Background::kDark}, {"checker", Background::kChecker}, {"none", Background::kNone}};
      const auto found = kBackgrounds.find(value);
      if (found == kBackgrounds.end()) return "--background wants dark, checker or none, not " + value;
      options.background = found->second;
    } else if (flag == "--bpm") {
      if (!ParseFloat(value, options.bpm) || options.bpm <= 0) return "--bpm wants a positive number, not " + value;
    } else if (flag == "--size") {
      const size_t x = value.find('x');
      if (x == std::string::npos || !ParseInt(value.substr(0, x), options.width) ||
          !ParseInt(value.substr(x + 1), options.height))
        return "--size wants WxH, such as 1280x720, not " + value;
    } else if (flag == "--frames") {
      if (!ParseInt(value, options.frames)) return "--frames wants a positive whole number, not " + value;
    } else if (flag == "--fps") {
      if (!ParseFloat(value, options.fps) || options.fps <= 0) return "--fps wants a positive number, not " + value;
    } else if (flag == "--input") {
      options.input = value;
    } else if (flag == "--set") {
      const size_t eq = value.find('=');
      if (eq == std::string::npos || eq == 0) return "--set wants Name=value, not " + value;
      options.sets.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else {
      return "unknown option " + flag;
    }
  }
  // Without --out, the default folder "out" becomes the only output. options.out is then reused
  // for the folder that receives sheet.png: the first output that is not a video.
  if (options.outs.empty()) options.outs.push_back(options.out);
  options.out.clear();
  for (const std::string& path : options.outs) {
    const std::optional<VideoKind> kind = KindOf(options, path);
    // Checked here so the conflict is reported before any plug-in is loaded.
    if (kind == VideoKind::kMp4 && options.background == Background::kNone)
      return "H.264 has no alpha: write " + path + " over --background dark or checker, or use .mov or .webm";
    if (options.out.empty() && !kind) options.out = path;
  }
  // With only videos, the sheet goes beside the first one: --out clips/a.mp4 gives "clips", and a
  // bare a.webm gives ".".
  if (options.out.empty()) {
    const std::string folder = std::filesystem::path(options.outs[0]).parent_path().string();
    options.out = folder.empty() ? "." : folder;
  }
  return "";
}

// A parameter change, resolved against the plug-in's table.
struct Change {
  FFUInt32 index;
  float value;
};

// Answers "" or the problem. Option parameters also take an element name.
std::string Resolve(const std::vector<ParamInfo>& params, const std::string& name, const std::string& text,
                    Change& change) {
  const ParamInfo* p = FindParam(params, name);
  if (!p) {
    std::string known;
    for (const ParamInfo& q : params) known += (known.empty() ? "" : ", ") + q.name;
    return "the plug-in has no parameter \"" + name + "\"; it has: " + known;
  }
  if (p->CarriesText()) return "parameter \"" + name + "\" takes text, which --set does not send";
  change.index = p->index;
  double number = 0;
  if (ParseFloat(text, number)) {
    change.value = float(number);
    return "";
  }
  for (const ParamElement& e : p->elements) {
    if (e.name == text) {
      change.value = e.value;
      return "";
    }
  }
  std::string choices;
  for (const ParamElement& e : p->elements) choices += (choices.empty() ? "" : ", ") + e.name;
  return "cannot use \"" + text + "\" for " + name + ": give a number" +
         (choices.empty() ? std::string() : " or one of " + choices);
}

// Rounds strictly above, so a side that is already a power of two still doubles: 640 gives 1024,
// 512 gives 1024 and 0 gives 1. Padded textures therefore always have magenta beyond the picture.
int NextPowerOfTwoAbove(int n) {
  int p = 1;
  while (p <= n) p *= 2;
  return p;
}

// Drives one instance frame by frame and reports GL state the plug-in failed to restore, once.
class Renderer {
 public:
  Renderer(const Options& options, InputSource& source, bool sendTime)
      : options_(options), source_(source), sendTime_(sendTime), output_(options.width, options.height) {}

  // As Render, shown over the dark background: what the contact sheet holds.
  std::string Frame(Instance& instance, int index, Image& result, int& exit) {
    int64_t pts = 0;
    std::string error = Render(instance, index, result, pts, exit);
    if (error.empty()) result = Composite(result, kDark);
    return error;
  }

  // Renders frame `index` at the host time of its timestamp; `result` is the premultiplied
  // output. Answers "" or the problem; `exit` tells which kind it was.
  std::string Render(Instance& instance, int index, Image& result, int64_t& pts, int& exit) {
    std::string error;
    // A failure here is reported with kUsage, since it comes from the input rather than from the
    // plug-in.
    const std::optional<InputFrame> input = source_.Frame(index, options_.width, options_.height, error);
    if (!input) {
      exit = kUsage;
      return error;
    }
    const Image* picture = &input->picture;
    // The texture is rebuilt only when the picture size changes; otherwise its pixels are
    // re-uploaded. With --padded, each side is rounded up with NextPowerOfTwoAbove and the surplus
    // area is filled with kPadding.
    if (!input_ || input_->width() != picture->width() || input_->height() != picture->height()) {
      input_.reset();
      if (options_.padded)
        input_ = std::make_unique<InputTexture>(*picture, NextPowerOfTwoAbove(picture->width()),
                                                NextPowerOfTwoAbove(picture->height()), kPadding);
      else
        input_ = std::make_unique<InputTexture>(*picture);
    } else {
      input_->Upload(*picture);
    }
    pts = input->pts;
    const double seconds = Seconds(pts, source_.timeBase());
    // Bar phase comes from the frame's time. At 120 bpm, 2.5 seconds is 5 beats, which is 1.25
    // bars, so the plug-in gets phase 0.25.
    const double bar = seconds * options_.bpm / 60.0 / kBeatsPerBar;
    // Time is sent only to plug-ins that answered the set-time capability with true; the beat is
    // always sent.
    if (sendTime_) instance.SetTime(seconds);
    instance.SetBeat(float(options_.bpm), float(bar - std::floor(bar)));
    // The target is cleared to an all-zero Rgba, which is transparent in premultiplied terms, so
    // anything the plug-in does not draw reads back as empty.
    output_.Clear({});
    output_.Bind();
    // The snapshot is taken after the host's own bind, so only changes made during Process are
    // blamed on the plug-in.
    const GlStateSnapshot before = GlStateSnapshot::Capture();
    const FFUInt32 answer = instance.Process(*input_, output_);
    // State is checked before the answer is tested, so a leak is still reported when processing
    // fails. Frames are numbered from 1 in messages.
    Check(before, "processing frame " + std::to_string(index + 1));
    if (answer != ffgl::kSuccess) {
      exit = kFailed;
      return "the plug-in failed to process frame " + std::to_string(index + 1);
    }
    result = output_.Read();
    return "";
  }

  // Compares the GL state with `before`; warns about the first difference seen.
  void Check(const GlStateSnapshot& before, const std::string& when) {
    if (warned_) return;
    const std::string diff = before.Diff(GlStateSnapshot::Capture());
    if (diff.empty()) return;
    warned_ = true;
    std::fprintf(stderr, "vexhost: warning: GL state not restored after %s:\n%s", when.c_str(), diff.c_str());
  }

 private:
  const Options& options_;
  InputSource& source_;
  bool sendTime_;
  OutputTarget output_;
  std::unique_ptr<InputTexture> input_;
  bool warned_ = false;
};

// Stops at the first refused value; changes applied before it stay on the instance.
bool Apply(Instance& instance, const std::vector<Change>& changes, std::string& error) {
  for (const Change& c : changes) {
    if (!instance.SetParam(c.index, c.value)) {
      error = "the plug-in refused value " + Number(c.value) + " for parameter " + std::to_string(c.index);
      return false;
    }
  }
  return true;
}

// Instantiates with the given changes applied, as a host restoring saved values would.
std::unique_ptr<Instance> Start(const Host& host, Renderer& renderer, const Options& options,
                                const std::vector<Change>& changes, std::string& error) {
  const GlStateSnapshot before = GlStateSnapshot::Capture();
  std::unique_ptr<Instance> instance = host.Instantiate(options.width, options.height, error);
  renderer.Check(before, "instantiating");
  if (!instance || !Apply(*instance, changes, error)) return nullptr;
  return instance;
}

// Takes ownership, so the instance is destroyed when this returns, after its de-instantiation has
// been checked.
void Stop(std::unique_ptr<Instance> instance, Renderer& renderer) {
  const GlStateSnapshot before = GlStateSnapshot::Capture();
  instance->Deinstantiate();
  renderer.Check(before, "de-instantiating");
}

// Ctrl-C asks the render loop to stop after the frame in hand; a second Ctrl-C ends at once.
volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

// SA_RESETHAND restores the default action after the first signal, which is why a second Ctrl-C
// ends the process at once.
void StopOnInterrupt() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND | SA_RESTART;  // file writes carry on through it
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

// Rounds to whole seconds, clamps negatives to zero and prints minutes:seconds, so 125.4 gives
// "2:05".
std::string Clock(double seconds) {
  const long whole = std::lround(std::max(0.0, seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

// Frames done, frames per second and the time left: a bar redrawn in place on a terminal, a line
// every tenth of the way otherwise. `total` may be an estimate (a video's header) or 0, unknown.
class Progress {
 public:
  // The clock starts at construction, so the rate counts only work done after the Progress is
  // created.
  explicit Progress(int total)
      : total_(total), tty_(isatty(STDERR_FILENO) != 0), start_(std::chrono::steady_clock::now()) {}
  void Done(int count) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double fps = elapsed > 0 ? count / elapsed : 0.0;
    // When the count passes an estimated total, the count itself serves as the total, so the bar
    // and the time left never go negative.
    const int total = std::max(total_, count);
    std::string line = std::to_string(count) + (total_ > 0 ? "/" + std::to_string(total) : "") + " frames";
    char rate[32];
    std::snprintf(rate, sizeof rate, "  %.1f fps", fps);
    line += rate;
    if (total_ > 0 && fps > 0) line += "  " + Clock((total - count) / fps) + " left";
    if (tty_) {
      constexpr int kBar = 24;
      // Filled cells are proportional: 30 of 120 frames fill 24 * 30 / 120 = 6 cells. With no
      // known total the bar stays empty while the count still grows.
      const int filled = total_ > 0 ? kBar * count / total : 0;
      std::fprintf(stderr, "\r[%s%s] %s   ", std::string(size_t(filled), '#').c_str(),
                   std::string(size_t(kBar - filled), '.').c_str(), line.c_str());
    } else if (total_ >= 10 && count * 10 / total != (count - 1) * 10 / total) {
      std::fprintf(stderr, "rendered %s\n", line.c_str());
    }
  }
  // Ends the in-place bar with a newline, so later messages start on a fresh line.
  void End() const {
    if (tty_) std::fprintf(stderr, "\n");
  }

 private:
  int total_;
  bool tty_;
  std::chrono::steady_clock::time_point start_;
};

// The order of steps matters: arguments, plug-in, input (which may set the size), GL context, size
// limit, main instance, parameter values, outputs, the frame loop, and the sheet last.
int Render(const std::vector<std::string>& args) {
  Options options;
  const std::string problem = ParseRender(args, options);
  if (!problem.empty()) return Usage(problem);

  std::string error;
  std::unique_ptr<Host> host = Host::Load(options.plugin, error, Log);
  if (!host) {
    std::fprintf(stderr, "vexhost: %s\n", error.c_str());
    return kFailed;
  }
  // Only effects are rendered; sources and mixers are refused.
  if (host->identity().type != ffgl::kEffect) {
    std::fprintf(stderr, "vexhost: %s is not an effect (type %u)\n", options.plugin.c_str(), host->identity().type);
    return kFailed;
  }
  InputSource source;
  if (const std::string wrong = source.Open(options.input, options.fps, options.fill); !wrong.empty()) {
    std::fprintf(stderr, "vexhost: %s\n", wrong.c_str());
    return kUsage;
  }
  // ParseInt never yields 0, so a zero width means --size was absent. A source size of 0 on either
  // side falls back to 640x360.
  if (options.width == 0) {
    const auto [w, h] = source.Size();
    options.width = w ? w : 640;
    options.height = h ? h : 360;
  }
  if (source.count() > 0) std::printf("input sequence of %d frames\n", source.count());
  // Videos get no frame limit; the loop then ends when the source reports that the clip has ended.
  if (options.frames == 0) options.frames = source.video() ? std::numeric_limits<int>::max() : kDefaultFrames;

  std::unique_ptr<GlContext> gl = GlContext::Create(error);
  if (!gl) {
    std::fprintf(stderr, "vexhost: %s\n", error.c_str());
    return kFailed;
  }
  const int largest = MaxFrameSide();
  // Finds the largest texture side needed, counting padding. For example, 1280x720 padded
  // allocates 2048, which must not exceed the GPU's limit.
  const int allocated = std::max(options.padded ? NextPowerOfTwoAbove(options.width) : options.width,
                                 options.padded ? NextPowerOfTwoAbove(options.height) : options.height);
  if (allocated > largest) {
    std::fprintf(stderr, "vexhost: a frame of %dx%d%s is more than this GPU holds (%d pixels a side at most)\n",
                 options.width, options.height, options.padded ? " padded" : "", largest);
    return kUsage;
  }

  const Capabilities caps = host->Caps();
  Renderer renderer(options, source, caps.setTime == ffgl::kTrue);
  int exit = kOk;
  // The main instance starts without changes so that its parameter table, with display names, can
  // resolve each --set first.
  std::unique_ptr<Instance> instance = Start(*host, renderer, options, {}, error);
  if (!instance) {
    std::fprintf(stderr, "vexhost: %s\n", error.c_str());
    return kFailed;
  }
  const std::vector<ParamInfo> params = host->Params(instance.get());
  std::vector<Change> changes;
  for (const auto& [name, value] : options.sets) {
    Change change{};
    const std::string wrong = Resolve(params, name, value, change);
    if (!wrong.empty()) {
      std::fprintf(stderr, "vexhost: %s\n", wrong.c_str());
      return kUsage;
    }
    changes.push_back(change);
  }
  if (!Apply(*instance, changes, error)) {
    std::fprintf(stderr, "vexhost: %s\n", error.c_str());
    return kFailed;
  }
  // Outputs open only after the plug-in has accepted every change, so a bad parameter value leaves
  // no outputs opened.
  std::vector<std::unique_ptr<Output>> outputs;
  for (const std::string& path : options.outs) {
    outputs.push_back(Output::Open(path, KindOf(options, path), options.background, options.width, options.height,
                                   source.timeBase(), source.frameRate(), error));
    if (!outputs.back()) {
      std::fprintf(stderr, "vexhost: %s\n", error.c_str());
      return kUsage;
    }
  }

  // Installed just before the loop, so a Ctrl-C during loading and setup still ends the process at
  // once.
  StopOnInterrupt();
  // A video's header may not tell its length; then the bar counts without a total.
  int64_t total = options.frames;
  // For videos the total is the shorter of --frames and the header's length, or 0 when the header
  // gives no length.
  if (source.video()) total = source.videoLength() > 0 ? std::min(total, source.videoLength()) : 0;
  Progress progress(static_cast<int>(total));
  Image frame;
  int done = 0;
  // interrupted is checked before each frame, so after a Ctrl-C the current frame still finishes
  // and is written.
  for (; done < options.frames && !interrupted; ++done) {
    // If Has fails with an empty error, the clip has run out and the loop ends normally; if it
    // fails with an error, the input is unreadable.
    if (!source.Has(done, error)) {
      if (error.empty()) break;  // the clip ended
      progress.End();
      std::fprintf(stderr, "vexhost: %s\n", error.c_str());
      return kUsage;
    }
    int64_t pts = 0;
    error = renderer.Render(*instance, done, frame, pts, exit);
    // Every output gets the same frame and timestamp. The first write error skips the remaining
    // outputs and marks the run failed, while errors from Render keep the exit code Render set.
    for (size_t o = 0; error.empty() && o < outputs.size(); ++o)
      if (!outputs[o]->Write(frame, pts, error)) exit = kFailed;
    if (!error.empty()) {
      progress.End();
      std::fprintf(stderr, "vexhost: %s\n", error.c_str());
      return exit;
    }
    progress.Done(done + 1);
  }
  progress.End();
  // The sheet uses the count actually rendered, so its last frame is one that was written.
  options.frames = done;
  // Outputs are finished even after Ctrl-C, so the files hold the frames that were done.
  for (const std::unique_ptr<Output>& output : outputs) {
    if (!output->Finish(error)) {
      std::fprintf(stderr, "vexhost: %s\n", error.c_str());
      return kFailed;
    }
    std::printf("wrote %d frames of %dx%d to %s (%s)\n", done, options.width, options.height,
                output->path().c_str(), output->Describe().c_str());
  }
  Stop(std::move(instance), renderer);
  if (interrupted) {
    std::fprintf(stderr, "vexhost: stopped by Ctrl-C after %d frames\n", done);
    return kInterrupted;
  }

  // Each sheet setting gets a fresh instance carrying the --set changes plus its own values. It
  // renders the final frames, so history passes settle before the last frame is kept.
  if (options.sheet) {
    // One cell per setting; the first row varies the effect, the second shows a few debris
    // materials on the moving person.
    struct Setting {
      int row;
      std::string label;
      std::vector<std::pair<std::string, float>> values;
    };
    static const std::vector<Setting> kSettings = {
        {0, "default", {}},
        {0, "Clones 4", {{"Clones", 4.0f}}},
        {0, "Jag 0 + Glow 1.5", {{"Jag", 0.0f}, {"Glow", 1.5f}}},
        {0, "Warmth 0", {{"Warmth", 0.0f}}},
        {0, "Mix 0", {{"Mix", 0.0f}}},
        {0, "Motion", {{"Motion_Mode", 1.0f}, {"Motion", 1.0f}}},
        {1, "Debris Sparks", {{"Material", 9.0f}, {"Debris", 1.0f}}},
        {1, "Debris Solid", {{"Material", 3.0f}, {"Debris", 1.0f}}},
        {1, "Debris Gas Fire", {{"Material", 7.0f}, {"Debris", 1.0f}}},
        {1, "Debris Digital", {{"Material", 11.0f}, {"Debris", 1.0f}}},
    };
    const int last = options.frames - 1;
    // Ceiling division picks the shrink factor: a 640-wide frame gives 2, for 320-wide cells, and
    // any width up to 480 keeps factor 1.
    const int factor = (options.width + kSheetCellWidth - 1) / kSheetCellWidth;
    std::vector<Image> cells[2];
    std::vector<std::string> labels[2];
    for (const Setting& row : kSettings) {
      std::vector<Change> setting = changes;
      bool known = true;
      for (const auto& [name, value] : row.values) {
        const ParamInfo* p = FindParam(params, name);
        // A setting that names any parameter the plug-in lacks is skipped entirely rather than
        // rendered with some of its values.
        known = known && p;
        if (p) setting.push_back({p->index, value});
      }
      if (!known) continue;
      std::unique_ptr<Instance> variant = Start(*host, renderer, options, setting, error);
      if (!variant) {
        std::fprintf(stderr, "vexhost: %s\n", error.c_str());
        return kFailed;
      }
      // With 24 frames, last is 23 and the warm-up renders indices 16 to 23, ending on the same
      // frame the main run ended on.
      for (int i = std::max(0, last - kSheetWarmup + 1); i <= last; ++i) {
        error = renderer.Frame(*variant, i, frame, exit);
        if (!error.empty()) {
          std::fprintf(stderr, "vexhost: %s\n", error.c_str());
          return exit;
        }
      }
      Stop(std::move(variant), renderer);
      // After the warm-up loop, frame holds the composited picture of the last index.
      cells[row.row].push_back(Downscale(frame, factor));
      labels[row.row].push_back(row.label);
    }
    // A last row follows the default settings through the sample's sideways step and its stop:
    // the clones trail the body, then swing past and back.
    std::vector<Image> strip;
    std::vector<std::string> moments;
    if (std::unique_ptr<Instance> run = Start(*host, renderer, options, changes, error)) {
      // Every frame from 0 is rendered in order, so history builds as in a real run, but only the
      // frames listed in kStripFrames are kept. They are labelled "step" before kStepStop and
      // "stop" from it on.
      for (int i = 0; i <= kStripFrames.back() && error.empty(); ++i) {
        error = renderer.Frame(*run, i, frame, exit);
        if (std::find(kStripFrames.begin(), kStripFrames.end(), i) == kStripFrames.end()) continue;
        strip.push_back(Downscale(frame, factor));
        moments.push_back("frame " + std::to_string(i) + (i < kStepStop ? " step" : " stop"));
      }
      Stop(std::move(run), renderer);
    }
    if (!error.empty()) {
      std::fprintf(stderr, "vexhost: %s\n", error.c_str());
      return exit;
    }
    // options.out is the first PNG folder or the first video's folder, as ParseRender chose.
    const std::string path = (std::filesystem::path(options.out) / "sheet.png").string();
    std::vector<Image> rows;
    for (int r = 0; r < 2; ++r)
      if (!cells[r].empty()) rows.push_back(ContactSheet(cells[r], labels[r]));  // a plug-in may lack a row's parameters
    // The motion row is always added, even when it holds no images.
    rows.push_back(ContactSheet(strip, moments));
    if (!WritePng(path, StackRows(rows), error)) {
      std::fprintf(stderr, "vexhost: %s\n", error.c_str());
      return kFailed;
    }
    std::printf("wrote %s (%zu settings)\n", path.c_str(), cells[0].size() + cells[1].size());
  }
  return kOk;
}

// Compares two PNG files byte for byte as stored (premultiplied frames stay premultiplied).
int CompareFiles(const std::vector<std::string>& args) {
  int tolerance = 0;
  // A tolerance is accepted only as the third and fourth words; any other arrangement of arguments
  // is a usage error.
  if (args.size() == 4 && args[2] == "--tolerance") {
    char* end = nullptr;
    const long t = std::strtol(args[3].c_str(), &end, 10);
    if (end == args[3].c_str() || *end != '\0' || t < 0 || t > 255) return Usage("--tolerance takes 0 to 255");
    tolerance = static_cast<int>(t);
  } else if (args.size() != 2) {
    return Usage("compare takes two PNG files");
  }
  std::string error;
  const std::optional<Image> a = ReadPng(args[0], false, error);
  // The second file is read only if the first succeeded, so error describes the first failure.
  const std::optional<Image> b = a ? ReadPng(args[1], false, error) : std::nullopt;
  if (!a || !b) {
    std::fprintf(stderr, "vexhost: %s\n", error.c_str());
    return kUsage;
  }
  // Files of different sizes count as apart and return kFailed without any pixel comparison.
  if (a->width() != b->width() || a->height() != b->height()) {
    std::printf("sizes differ: %dx%d and %dx%d\n", a->width(), a->height(), b->width(), b->height());
    return kFailed;
  }
  const Difference d = Compare(*a, *b, tolerance);
  std::printf("largest difference %d/255, %ld pixels over %d\n", d.largest, d.over, tolerance);
  // Passing means no pixel's worst channel difference exceeded the tolerance.
  return d.over == 0 ? kOk : kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // args drops the program name and the command word. With no command (argc of 1) it is empty.
  const std::vector<std::string> args(argv + std::min(argc, 2), argv + argc);
  const std::string command = argc > 1 ? argv[1] : "";
  // Any exception from a command is printed and ends the run with kFailed.
  try {
    // info needs exactly one path; any other count falls through to the usage message.
    if (command == "info" && args.size() == 1) return Info(args[0]);
    if (command == "render") return Render(args);
    if (command == "compare") return CompareFiles(args);
    if (command == "--version" && args.empty()) {
      std::printf("vexhost %s\n", VEX_VERSION);
      return kOk;
    }
    if (command == "--help" || command == "-h") {
      std::printf("%s", kUsageText);
      return kOk;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vexhost: %s\n", e.what());
    return kFailed;
  }
  return Usage(command.empty() ? "no command given" : "cannot understand the arguments");
}
