#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command.h"
#include "gl_context.h"
#include "gl_helpers.h"
#include "host.h"
#include "image.h"
#include "input_source.h"
#include "output.h"
#include "sample.h"
#include "video.h"

namespace vexhost::cli {

namespace {

constexpr int kDefaultFrames = 24;
constexpr int kSheetWarmup = 8;  // frames rendered per sheet setting, so history passes settle
constexpr int kSheetCellWidth = 480;
// Frames of the sheet's motion row: into the sample's sideways step, and after it stops.
const std::vector<int> kStripFrames = {kStepStart + 6, kStepStart + 12, kStepStop, kStepStop + 4, kStepStop + 8,
                                       kStepStop + 14};
const Rgba kPadding{255, 0, 255, 255};  // loud, so a plug-in reading outside the picture shows it

int NextPowerOfTwoAbove(int n) {
  int p = 1;
  while (p <= n) p *= 2;
  return p;
}

// Drives one instance frame by frame and reports GL state the plug-in failed to restore, once.
class Renderer {
 public:
  // Host time goes to a plug-in that takes it (capability 5), beat to every one; neither with
  // --no-time or in FFGL 1.6.
  Renderer(const Options& options, InputSource& source, bool takesTime)
      : options_(options),
        source_(source),
        sendBeat_(options.ffgl == Ffgl::k2 && !options.noTime),
        sendTime_(sendBeat_ && takesTime),
        output_(std::make_unique<OutputTarget>(options.width, options.height)) {}

  // Frames from now on are of this size.
  void Resize(int width, int height) { output_ = std::make_unique<OutputTarget>(width, height); }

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
    const std::optional<InputFrame> input = source_.Frame(index, output_->width(), output_->height(), error);
    if (!input) {
      exit = kUsage;
      return error;
    }
    const Image* picture = &input->picture;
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
    const double bar = seconds * options_.bpm / 60.0 / kBeatsPerBar;
    if (sendTime_) instance.SetTime(seconds);
    if (sendBeat_) instance.SetBeat(float(options_.bpm), float(bar - std::floor(bar)));
    // FFGL 1.6 hosts hand over the target as the last frame left it.
    if (options_.ffgl == Ffgl::k2) output_->Clear({});
    output_->Bind();
    const GlStateSnapshot before = GlStateSnapshot::Capture();
    const FFUInt32 answer = instance.Process(*input_, *output_);
    Check(before, "processing frame " + std::to_string(index + 1));
    if (answer != ffgl::kSuccess) {
      exit = kFailed;
      return "the plug-in failed to process frame " + std::to_string(index + 1);
    }
    result = output_->Read();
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
  bool sendBeat_;
  bool sendTime_;
  std::unique_ptr<OutputTarget> output_;
  std::unique_ptr<InputTexture> input_;
  bool warned_ = false;
};

// Instantiates with the given changes applied, as a host restoring saved values would.
std::unique_ptr<Instance> Start(const Host& host, Renderer& renderer, const Options& options,
                                const std::vector<Change>& changes, std::string& error) {
  const GlStateSnapshot before = GlStateSnapshot::Capture();
  std::unique_ptr<Instance> instance = host.Instantiate(options.width, options.height, error);
  renderer.Check(before, "instantiating");
  if (!instance || !Apply(*instance, changes, error)) return nullptr;
  return instance;
}

void Stop(std::unique_ptr<Instance> instance, Renderer& renderer) {
  const GlStateSnapshot before = GlStateSnapshot::Capture();
  instance->Deinstantiate();
  renderer.Check(before, "de-instantiating");
}

// Ctrl-C asks the render loop to stop after the frame in hand; a second Ctrl-C ends at once.
volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

void StopOnInterrupt() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND | SA_RESTART;  // file writes carry on through it
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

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
  explicit Progress(int total)
      : total_(total), tty_(isatty(STDERR_FILENO) != 0), start_(std::chrono::steady_clock::now()) {}
  void Done(int count) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double fps = elapsed > 0 ? count / elapsed : 0.0;
    const int total = std::max(total_, count);
    std::string line = std::to_string(count) + (total_ > 0 ? "/" + std::to_string(total) : "") + " frames";
    char rate[32];
    std::snprintf(rate, sizeof rate, "  %.1f fps", fps);
    line += rate;
    if (total_ > 0 && fps > 0) line += "  " + Clock((total - count) / fps) + " left";
    if (tty_) {
      constexpr int kBar = 24;
      const int filled = total_ > 0 ? kBar * count / total : 0;
      std::fprintf(stderr, "\r[%s%s] %s   ", std::string(size_t(filled), '#').c_str(),
                   std::string(size_t(kBar - filled), '.').c_str(), line.c_str());
    } else if (total_ >= 10 && count * 10 / total != (count - 1) * 10 / total) {
      std::fprintf(stderr, "rendered %s\n", line.c_str());
    }
  }
  void End() const {
    if (tty_) std::fprintf(stderr, "\n");
  }

 private:
  int total_;
  bool tty_;
  std::chrono::steady_clock::time_point start_;
};
}  // namespace

int Render(const std::vector<std::string>& args) {
  Options options;
  const std::string problem = ParseRender(args, options);
  if (!problem.empty()) return Usage(problem);

  std::string error;
  std::unique_ptr<Host> host = LoadEffect(options.plugin, options.ffgl, OrderOf(options));
  if (!host) return kFailed;
  InputSource source;
  if (const std::string wrong = source.Open(options.input, options.fps, options.fill); !wrong.empty()) {
    std::fprintf(stderr, "vexhost: %s\n", wrong.c_str());
    return kUsage;
  }
  if (options.width == 0) {
    const auto [w, h] = source.Size();
    options.width = w ? w : 640;
    options.height = h ? h : 360;
  }
  if (source.count() > 0) std::printf("input sequence of %d frames\n", source.count());
  if (options.frames == 0) options.frames = source.video() ? std::numeric_limits<int>::max() : kDefaultFrames;

  std::unique_ptr<GlContext> gl = GlContext::Create(error);
  if (!gl) {
    std::fprintf(stderr, "vexhost: %s\n", error.c_str());
    return kFailed;
  }
  const int largest = MaxFrameSide();
  for (const auto& [w, h] : {std::pair{options.width, options.height}, {options.resizeWidth, options.resizeHeight}}) {
    const int allocated =
        std::max(options.padded ? NextPowerOfTwoAbove(w) : w, options.padded ? NextPowerOfTwoAbove(h) : h);
    if (allocated > largest) {
      std::fprintf(stderr, "vexhost: a frame of %dx%d%s is more than this GPU holds (%d pixels a side at most)\n", w,
                   h, options.padded ? " padded" : "", largest);
      return kUsage;
    }
  }

  const Capabilities caps = host->Caps();
  Renderer renderer(options, source, caps.setTime == ffgl::kTrue);
  int exit = kOk;
  std::unique_ptr<Instance> instance = Start(*host, renderer, options, {}, error);
  if (!instance) {
    std::fprintf(stderr, "vexhost: %s\n", error.c_str());
    return kFailed;
  }
  const std::vector<ParamInfo> params = host->Params(instance.get());
  // An FFGL 1.6 host holds a value for each parameter of a type it knows, from the default it
  // read kept to 0 ... 1, and sends them all (below, before each frame).
  std::vector<Change> changes;
  if (options.ffgl == Ffgl::k16)
    for (const ParamInfo& p : params)
      if (Ffgl1Type(p.type) && !p.CarriesText()) changes.push_back({p.index, std::clamp(p.defaultValue, 0.0f, 1.0f)});
  for (const auto& [name, value] : options.sets) {
    Change change{};
    const std::string wrong = Resolve(options.ffgl, params, name, value, change);
    if (!wrong.empty()) {
      std::fprintf(stderr, "vexhost: %s\n", wrong.c_str());
      return kUsage;
    }
    const auto held = std::find_if(changes.begin(), changes.end(), [&](const Change& c) { return c.index == change.index; });
    if (held != changes.end())
      *held = change;
    else
      changes.push_back(change);
  }
  if (!Apply(*instance, changes, error)) {
    std::fprintf(stderr, "vexhost: %s\n", error.c_str());
    return kFailed;
  }
  std::vector<std::unique_ptr<Output>> outputs;
  for (const std::string& path : options.outs) {
    outputs.push_back(Output::Open(path, KindOf(options, path), options.background, options.width, options.height,
                                   source.timeBase(), source.frameRate(), error));
    if (!outputs.back()) {
      std::fprintf(stderr, "vexhost: %s\n", error.c_str());
      return kUsage;
    }
  }

  StopOnInterrupt();
  // A video's header may not tell its length; then the bar counts without a total.
  int64_t total = options.frames;
  if (source.video()) total = source.videoLength() > 0 ? std::min(total, source.videoLength()) : 0;
  Progress progress(static_cast<int>(total));
  Image frame;
  int done = 0;
  for (; done < options.frames && !interrupted; ++done) {
    if (!source.Has(done, error)) {
      if (error.empty()) break;  // the clip ended
      progress.End();
      std::fprintf(stderr, "vexhost: %s\n", error.c_str());
      return kUsage;
    }
    if (done + 1 == options.resizeAt) {
      // FF_RESIZE in FFGL 2; an FFGL 1.6 host makes the instance again, without values.
      const GlStateSnapshot before = GlStateSnapshot::Capture();
      const bool resized = instance->Resize(options.resizeWidth, options.resizeHeight);
      renderer.Check(before, "resizing");
      if (!resized) {
        progress.End();
        std::fprintf(stderr, "vexhost: the plug-in refused the size %dx%d\n", options.resizeWidth,
                     options.resizeHeight);
        return kFailed;
      }
      renderer.Resize(options.resizeWidth, options.resizeHeight);
    }
    // As FFGL 1.6 hosts do: every value again before each frame.
    if (options.ffgl == Ffgl::k16 && !Apply(*instance, changes, error)) {
      progress.End();
      std::fprintf(stderr, "vexhost: %s\n", error.c_str());
      return kFailed;
    }
    int64_t pts = 0;
    error = renderer.Render(*instance, done, frame, pts, exit);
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
  options.frames = done;
  for (const std::unique_ptr<Output>& output : outputs) {
    if (!output->Finish(error)) {
      std::fprintf(stderr, "vexhost: %s\n", error.c_str());
      return kFailed;
    }
    std::printf("wrote %d frames of %dx%d to %s (%s)\n", done, options.width, options.height,
                output->path().c_str(), output->Describe().c_str());
    if (options.resizeAt && options.resizeAt <= done)
      std::printf("  frames %d on at %dx%d\n", options.resizeAt, options.resizeWidth, options.resizeHeight);
  }
  Stop(std::move(instance), renderer);
  if (interrupted) {
    std::fprintf(stderr, "vexhost: stopped by Ctrl-C after %d frames\n", done);
    return kInterrupted;
  }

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
    const int factor = (options.width + kSheetCellWidth - 1) / kSheetCellWidth;
    std::vector<Image> cells[2];
    std::vector<std::string> labels[2];
    for (const Setting& row : kSettings) {
      std::vector<Change> setting = changes;
      bool known = true;
      for (const auto& [name, value] : row.values) {
        const ParamInfo* p = FindParam(params, name);
        known = known && p;
        if (p) setting.push_back({p->index, value});
      }
      if (!known) continue;
      std::unique_ptr<Instance> variant = Start(*host, renderer, options, setting, error);
      if (!variant) {
        std::fprintf(stderr, "vexhost: %s\n", error.c_str());
        return kFailed;
      }
      for (int i = std::max(0, last - kSheetWarmup + 1); i <= last; ++i) {
        error = renderer.Frame(*variant, i, frame, exit);
        if (!error.empty()) {
          std::fprintf(stderr, "vexhost: %s\n", error.c_str());
          return exit;
        }
      }
      Stop(std::move(variant), renderer);
      cells[row.row].push_back(Downscale(frame, factor));
      labels[row.row].push_back(row.label);
    }
    // A last row follows the default settings through the sample's sideways step and its stop:
    // the clones trail the body, then swing past and back.
    std::vector<Image> strip;
    std::vector<std::string> moments;
    if (std::unique_ptr<Instance> run = Start(*host, renderer, options, changes, error)) {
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
    const std::string path = (std::filesystem::path(options.out) / "sheet.png").string();
    std::vector<Image> rows;
    for (int r = 0; r < 2; ++r)
      if (!cells[r].empty()) rows.push_back(ContactSheet(cells[r], labels[r]));  // a plug-in may lack a row's parameters
    rows.push_back(ContactSheet(strip, moments));
    if (!WritePng(path, StackRows(rows), error)) {
      std::fprintf(stderr, "vexhost: %s\n", error.c_str());
      return kFailed;
    }
    std::printf("wrote %s (%zu settings)\n", path.c_str(), cells[0].size() + cells[1].size());
  }
  return kOk;
}


}  // namespace vexhost::cli
