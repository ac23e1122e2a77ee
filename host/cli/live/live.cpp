// vexhost live: a window that plays the input through an FFGL effect, with a panel built from the
// plug-in's own parameter queries beside the picture. GLFW gives the window and its OpenGL 4.1
// core context, Dear ImGui the panel; the plug-in draws into the host's framebuffer object as in
// `render`, and the window shows that texture over the chosen background, then the panel.
#define GLFW_INCLUDE_NONE
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "fit.h"
#include "gl_helpers.h"
#include "host.h"
#include "image.h"
#include "input_source.h"
#include "live_feed.h"
#include "output.h"
#include "picture.h"
#include "script.h"
#include "video.h"
#include "video_reader.h"

namespace vexhost::cli {

namespace {

constexpr int kPanelWidth = 360;
constexpr int kQueries = 4;           // timer queries in flight per stretch of work timed
constexpr double kTapGap = 2.0;       // seconds between taps that start a new count
constexpr size_t kTapsKept = 5;       // the BPM is the mean of the last four intervals
constexpr double kResizeWait = 2.0;   // seconds a scripted resize may take to arrive
constexpr int kStateWarnings = 3;     // GL state warnings printed before going quiet
constexpr long kWarmup = 5;           // processed frames left out of the means: shaders, fonts, uploads
constexpr double kCameraWait = 2.0;   // seconds a camera may take to open before the window opens
constexpr double kStall = 2.0;        // seconds without a frame after which a camera has stalled

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// GPU time of one stretch of work per frame through GL_TIME_ELAPSED queries. Answers are read
// only once the driver says they are there; a frame whose query object is still busy goes
// untimed rather than waiting.
class GpuTimer {
 public:
  void Create() { glGenQueries(kQueries, queries_); }
  void Release() { glDeleteQueries(kQueries, queries_); }
  void Begin() {
    timing_ = !busy_[slot_];
    if (timing_) glBeginQuery(GL_TIME_ELAPSED, queries_[slot_]);
  }
  void End() {
    if (!timing_) return;
    glEndQuery(GL_TIME_ELAPSED);
    busy_[slot_] = true;
    slot_ = (slot_ + 1) % kQueries;
  }
  void Poll() {
    for (int i = 0; i < kQueries; ++i) {
      if (!busy_[i]) continue;
      GLint available = 0;
      glGetQueryObjectiv(queries_[i], GL_QUERY_RESULT_AVAILABLE, &available);
      if (!available) continue;
      GLuint64 ns = 0;
      glGetQueryObjectui64v(queries_[i], GL_QUERY_RESULT, &ns);
      busy_[i] = false;
      last_ = double(ns) / 1e6;
      sum_ += last_;
      ++count_;
    }
  }
  void Reset() { sum_ = 0, count_ = 0; }
  double last() const { return last_; }
  double mean() const { return count_ ? sum_ / double(count_) : 0.0; }

 private:
  GLuint queries_[kQueries] = {};
  bool busy_[kQueries] = {};
  int slot_ = 0;
  bool timing_ = false;
  double last_ = 0, sum_ = 0;
  long count_ = 0;
};

// A parameter as the panel holds it: the plug-in's description and the value last sent.
struct Control {
  ParamInfo info;
  float value = 0;
  std::string text;
};

// The first free NAME_NNNN.EXT in the current folder.
std::string FreeName(const std::string& name, const std::string& extension) {
  for (int n = 1;; ++n) {
    char text[64];
    std::snprintf(text, sizeof text, "%s_%04d.%s", name.c_str(), n, extension.c_str());
    if (!std::filesystem::exists(text)) return text;
  }
}

class Window {
 public:
  Window(Options& options, Host& host, std::vector<Action> script)
      : options_(options), host_(host), script_(std::move(script)), background_(options.background),
        bpm_(float(options.bpm)) {}

  // Opens the input; answers "" or the problem (exit code kUsage).
  std::string OpenInput();
  // Opens the window and its GL; answers "" or the problem (exit code kFailed).
  std::string Open();
  // Instantiates and applies the --set values; answers the exit code, kOk to go on.
  int Start();
  // Plays until the window closes or a scripted run ends; answers the exit code.
  int Run();
  // Ends the instance, a recording and the window's GL. Safe after a failed Open or Start.
  void Close();
  void Report() const;

 private:
  bool Scripted() const { return options_.frames > 0 || !script_.empty() || !options_.screenshot.empty(); }
  bool Waiting() const { return waiting_ > 0 || Clock::now() < waitUntil_; }
  void Problem(const std::string& line);
  void Check(const GlStateSnapshot& before, const std::string& when);
  std::string Instantiate(int width, int height);
  void Deinstantiate();
  std::string Set(const std::string& name, const std::string& value);
  void Send(Control& control);
  bool Step(int& exit);
  bool NextPicture();
  void WatchCamera();
  void Process();
  void Draw(int windowWidth, int windowHeight);
  void Panel(int windowWidth, int windowHeight);
  void Keys();
  void Tap();
  void SavePng();
  void ToggleRecording();
  void Record();
  bool Screenshot(const std::string& path, int width, int height);
  bool Resize(int width, int height);

  Options& options_;
  Host& host_;
  std::vector<Action> script_;
  size_t next_ = 0;   // the script's next action
  int waiting_ = 0;   // frames the script still waits
  Clock::time_point waitUntil_{};  // or until when, for a wait in seconds
  std::vector<std::string> captures_;

  InputSource source_;
  std::unique_ptr<LiveFeed> camera_;
  Image cameraPicture_;    // the camera's last frame as it came, fitted again at each size
  bool stallShown_ = false, endShown_ = false;
  Rational timeBase_{1, 30};
  double fps_ = 30;

  GLFWwindow* window_ = nullptr;
  bool imgui_ = false;
  bool iconified_ = false;
  GLint viewportMax_[2] = {};  // the panel keeps inside the part of a huge window GL can draw
  Picture picture_;
  GpuTimer pluginTimer_, windowTimer_;
  std::unique_ptr<Instance> instance_;
  std::unique_ptr<OutputTarget> output_;
  std::unique_ptr<InputTexture> input_;
  int width_ = 0, height_ = 0;  // the plug-in's size: the window less the panel
  bool setTime_ = false;
  std::vector<Control> controls_;
  std::vector<size_t> changed_;  // controls to send before the next frame

  int index_ = 0;  // the input frame shown
  int shown_ = -1;
  bool fresh_ = false;  // the input picture changed for this frame
  int64_t pts_ = 0;
  double played_ = 0;  // seconds of the clip played, for interactive runs
  bool paused_ = false, step_ = false;
  Background background_;
  float bpm_;
  double beatOrigin_ = 0;
  std::vector<double> taps_;

  std::unique_ptr<Output> recording_;
  int64_t recordedPts_ = -1;
  int recorded_ = 0;

  std::string status_;
  bool failed_ = false;   // the plug-in failed the last frame
  bool refused_ = false;  // the picture size could not be made or instantiated
  int warnings_ = 0;
  long drawn_ = 0;      // window frames
  long processed_ = 0;  // frames the plug-in was called for; --frames counts these
  long drawnAtStart_ = -1;  // window frames when the measuring began, after the warm-up; -1 before
  Clock::time_point start_, last_;
  double fpsShown_ = 0;
  // Milliseconds summed over the frames measured: the plug-in's call, the window's drawing and
  // presenting. Scripted runs finish the GPU's work after each (llvmpipe renders lazily, so
  // unfinished work would be counted where it is next waited for).
  double pluginMs_ = 0, windowMs_ = 0;
};

void Window::Problem(const std::string& line) {
  status_ = line;
  std::fprintf(stderr, "vexhost: %s\n", line.c_str());
}

void Window::Check(const GlStateSnapshot& before, const std::string& when) {
  const std::string diff = before.Diff(GlStateSnapshot::Capture());
  if (diff.empty() || warnings_ >= kStateWarnings) return;
  ++warnings_;
  status_ = "GL state not restored after " + when;
  std::fprintf(stderr, "vexhost: warning: GL state not restored after %s:\n%s", when.c_str(), diff.c_str());
}

std::string Window::OpenInput() {
  std::string error;
  if (!options_.camera.empty()) {
    // The camera is read on a thread of its own. One that fails at once is a bad input; one
    // still silent after a moment is waited for with the window open.
    camera_ = LiveFeed::Start(options_.camera, error);
    if (!camera_) return error;
    const bool open = camera_->WaitOpen(kCameraWait);
    if (camera_->ended() && !open) return camera_->problem();
    if (options_.width == 0) {
      options_.width = open && camera_->width() > 0 ? camera_->width() : 640;
      options_.height = open && camera_->height() > 0 ? camera_->height() : 360;
    }
    if (!open) status_ = "waiting for the camera " + options_.camera;
    return "";
  }
  if (std::string wrong = source_.Open(options_.input, options_.fps, options_.fill); !wrong.empty()) return wrong;
  // A clip that cannot be read fails here rather than in the window.
  if (!source_.Has(0, error)) return error.empty() ? options_.input + " holds no frames" : error;
  timeBase_ = source_.timeBase();
  const Rational rate = source_.frameRate();
  fps_ = rate.num > 0 && rate.den > 0 ? double(rate.num) / rate.den : options_.fps;
  if (options_.width == 0) {
    const auto [w, h] = source_.Size();
    options_.width = w ? w : 640;
    options_.height = h ? h : 360;
  }
  return "";
}

std::string Window::Open() {
  if (!glfwInit()) return "cannot open a window: no display here (is DISPLAY set?)";
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  const std::string title = "vexhost live - " + host_.identity().name;
  window_ = glfwCreateWindow(options_.width + kPanelWidth, options_.height, title.c_str(), nullptr, nullptr);
  if (!window_) return "cannot open a window with an OpenGL 4.1 core context";
  glfwSetWindowUserPointer(window_, this);
  glfwSetWindowIconifyCallback(window_, [](GLFWwindow* window, int iconified) {
    static_cast<Window*>(glfwGetWindowUserPointer(window))->iconified_ = iconified == GLFW_TRUE;
  });
  glfwMakeContextCurrent(window_);
  glfwSwapInterval(Scripted() ? 0 : 1);
  glewExperimental = GL_TRUE;
  const GLenum status = glewInit();
  if ((status != GLEW_OK && status != GLEW_ERROR_NO_GLX_DISPLAY) || !glCreateProgram)
    return "cannot load OpenGL entry points";
  glGetError();
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;  // no imgui.ini left in the user's folder
  ImGui::StyleColorsDark();
  imgui_ = ImGui_ImplGlfw_InitForOpenGL(window_, true) && ImGui_ImplOpenGL3_Init("#version 410 core");
  if (!imgui_) return "cannot start the panel's OpenGL 3 back end";
  pluginTimer_.Create();
  windowTimer_.Create();
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewportMax_);
  return picture_.Create();
}

// A size the window cannot show, or the plug-in refuses, leaves no instance and says so; the
// next size tries again.
std::string Window::Instantiate(int width, int height) {
  Deinstantiate();
  output_.reset();
  width_ = width;
  height_ = height;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  refused_ = true;
  if (const int largest = MaxFrameSide(); width > largest || height > largest)
    return "cannot show a " + size + " picture: this OpenGL's largest side is " + std::to_string(largest);
  try {
    output_ = std::make_unique<OutputTarget>(width, height);
  } catch (const std::runtime_error& e) {
    return std::string("cannot show a ") + size + " picture: " + e.what();
  }
  std::string error;
  const GlStateSnapshot before = GlStateSnapshot::Capture();
  instance_ = host_.Instantiate(width, height, error);
  Check(before, "instantiating");
  if (!instance_) return "the plug-in failed to instantiate at " + size + ": " + error;
  refused_ = false;
  // A host restoring its values: every control as the panel holds it.
  for (Control& c : controls_) Send(c);
  return "";
}

void Window::Deinstantiate() {
  if (!instance_) return;
  const GlStateSnapshot before = GlStateSnapshot::Capture();
  instance_->Deinstantiate();
  Check(before, "de-instantiating");
  instance_.reset();
}

void Window::Send(Control& c) {
  const ParamInfo& p = c.info;
  const bool ok = p.CarriesText() ? instance_->SetText(p.index, c.text) : instance_->SetParam(p.index, c.value);
  if (!ok) Problem("the plug-in refused " + (p.CarriesText() ? "\"" + c.text + "\"" : Number(c.value)) + " for " + p.name);
}

std::string Window::Set(const std::string& name, const std::string& value) {
  std::vector<ParamInfo> table;
  for (const Control& c : controls_) table.push_back(c.info);
  const ParamInfo* p = FindParam(table, name);
  Change change{};
  if (p && p->CarriesText()) {
    change.index = p->index;
  } else if (std::string wrong = Resolve(host_.ffgl(), table, name, value, change); !wrong.empty()) {
    return wrong;
  }
  for (size_t i = 0; i < controls_.size(); ++i) {
    if (controls_[i].info.index != change.index) continue;
    controls_[i].value = change.value;
    controls_[i].text = value;
    changed_.push_back(i);
  }
  return "";
}

int Window::Start() {
  // A size past what this GL can make is shown in the panel, where a smaller window may follow;
  // a plug-in that refuses the size it was started with ends the run.
  if (std::string wrong = Instantiate(options_.width, options_.height); !wrong.empty()) {
    if (output_) {
      std::fprintf(stderr, "vexhost: %s\n", wrong.c_str());
      return kFailed;
    }
    Problem(wrong);
  }
  setTime_ = host_.Caps().setTime == ffgl::kTrue;
  for (const ParamInfo& p : host_.Params(instance_.get())) {
    Control c{p, p.defaultValue, p.defaultText};
    if (!p.CarriesText() && instance_) c.value = instance_->GetParam(p.index).value_or(p.defaultValue);
    controls_.push_back(c);
  }
  // A camera sends no alpha: the effect keys it by luma when it offers that.
  if (camera_ && !Set("Mask_Source", "Luma Key").empty())
    std::fprintf(stderr, "vexhost: the camera has no alpha and the plug-in has no Mask_Source \"Luma Key\"\n");
  for (const auto& [name, value] : options_.sets) {
    if (std::string wrong = Set(name, value); !wrong.empty()) {
      std::fprintf(stderr, "vexhost: %s\n", wrong.c_str());
      return kUsage;
    }
  }
  start_ = last_ = Clock::now();
  return kOk;
}

// Runs the script's actions due before this frame; false when the run is to end (`exit` says
// how).
bool Window::Step(int& exit) {
  while (!Waiting() && next_ < script_.size()) {
    const Action& a = script_[next_++];
    const std::string where = options_.script + ":" + std::to_string(a.line) + ": ";
    switch (a.kind) {
      case Action::Kind::kSet:
        if (std::string wrong = Set(a.name, a.value); !wrong.empty()) {
          std::fprintf(stderr, "vexhost: %s%s\n", where.c_str(), wrong.c_str());
          exit = kUsage;
          return false;
        }
        break;
      case Action::Kind::kWait:
        if (a.seconds > 0)
          waitUntil_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(a.seconds));
        else
          waiting_ = a.count;
        break;
      case Action::Kind::kScreenshot:
        captures_.push_back(a.name);
        break;
      case Action::Kind::kResize:
        if (!Resize(a.count, a.height)) {
          std::fprintf(stderr, "vexhost: %sthe window did not take the size %dx%d\n", where.c_str(), a.count,
                       a.height);
          exit = kFailed;
          return false;
        }
        break;
    }
  }
  if (waiting_ > 0) --waiting_;
  return true;
}

bool Window::Resize(int width, int height) {
  glfwSetWindowSize(window_, width + kPanelWidth, height);
  const Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(kResizeWait));
  int w = 0, h = 0;
  while (Clock::now() < until) {
    glfwWaitEventsTimeout(0.02);
    glfwGetFramebufferSize(window_, &w, &h);
    if (w == width + kPanelWidth && h == height) return true;
  }
  return false;
}

// Fetches the input picture of this frame; false when there is none to show.
bool Window::NextPicture() {
  std::string error;
  Image picture;
  if (camera_) {
    // The newest frame if one came, else the last one again (fitted anew after a resize).
    WatchCamera();
    VideoFrame frame;
    const bool taken = (!paused_ || step_) && camera_->Take(frame);
    if (taken) {
      if (status_ == "waiting for the camera " + options_.camera) status_.clear();
      cameraPicture_ = std::move(frame.picture);
      pts_ = frame.pts;
      timeBase_ = camera_->timeBase();
    }
    const bool sized = input_ && input_->width() == width_ && input_->height() == height_;
    fresh_ = taken || (!sized && cameraPicture_.width() > 0);
    if (!fresh_) return sized;
    picture = Fit(cameraPicture_, width_, height_, options_.fill);
  } else {
    fresh_ = index_ != shown_ || !input_ || input_->width() != width_ || input_->height() != height_;
    if (!fresh_) return true;
    std::optional<InputFrame> frame = source_.Frame(index_, width_, height_, error);
    if (!frame) {
      Problem(error);
      return input_ != nullptr;
    }
    picture = std::move(frame->picture);
    pts_ = frame->pts;
    shown_ = index_;
  }
  if (!input_ || input_->width() != picture.width() || input_->height() != picture.height())
    input_ = std::make_unique<InputTexture>(picture);
  else
    input_->Upload(picture);
  return true;
}

// A camera that stalls or ends is said once; a stall again after frames came back.
void Window::WatchCamera() {
  if (camera_->ended()) {
    if (!endShown_) Problem(camera_->problem());
    endShown_ = true;
    return;
  }
  const bool stalled = camera_->silence() >= kStall;
  if (stalled && !stallShown_)
    Problem("the camera " + options_.camera + " has sent no frame for " + Number(float(kStall)) + " s");
  if (!stalled && stallShown_) status_.clear();
  stallShown_ = stalled;
}

void Window::Process() {
  for (size_t i : changed_) Send(controls_[i]);
  changed_.clear();
  const double seconds = Seconds(pts_, timeBase_);
  const double bar = (seconds - beatOrigin_) * double(bpm_) / 60.0 / kBeatsPerBar;
  if (setTime_) instance_->SetTime(seconds);
  instance_->SetBeat(bpm_, float(bar - std::floor(bar)));
  output_->Clear({});
  output_->Bind();
  const GlStateSnapshot before = GlStateSnapshot::Capture();
  const Clock::time_point begin = Clock::now();
  pluginTimer_.Begin();
  const FFUInt32 answer = instance_->Process(*input_, *output_);
  pluginTimer_.End();
  if (Scripted()) glFinish();
  pluginMs_ += Ms(Clock::now() - begin);
  ++processed_;
  Check(before, "processing frame " + std::to_string(processed_));
  if (answer != ffgl::kSuccess && !failed_) Problem("the plug-in failed frame " + std::to_string(processed_));
  if (answer == ffgl::kSuccess && failed_) status_.clear();
  failed_ = answer != ffgl::kSuccess;
  // An event is one frame long: it goes back to 0 before the next.
  for (Control& c : controls_) {
    if (c.info.type != ffgl::kTypeEvent || c.value == 0) continue;
    c.value = 0;
    Send(c);
  }
}

void Window::Draw(int windowWidth, int windowHeight) {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, windowWidth, windowHeight);
  windowTimer_.Begin();
  glClearColor(0.06f, 0.06f, 0.07f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  if (instance_ && input_) picture_.Draw(output_->texture(), width_, height_, windowHeight, background_);
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImVec2& display = ImGui::GetIO().DisplaySize;
  display.x = std::min(display.x, float(viewportMax_[0]));
  display.y = std::min(display.y, float(viewportMax_[1]));
  ImGui::NewFrame();
  Panel(std::min(windowWidth, viewportMax_[0]), std::min(windowHeight, viewportMax_[1]));
  Keys();
  ImGui::Render();
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  windowTimer_.End();
}

void Window::Panel(int windowWidth, int windowHeight) {
  ImGui::SetNextWindowPos(ImVec2(float(std::max(0, windowWidth - kPanelWidth)), 0));
  ImGui::SetNextWindowSize(ImVec2(float(kPanelWidth), float(windowHeight)));
  ImGui::Begin("panel", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse);
  ImGui::Text("%s  %dx%d", host_.identity().name.c_str(), width_, height_);
  ImGui::Text("%.1f fps   plug-in %.2f ms   window %.2f ms", fpsShown_, pluginTimer_.last(), windowTimer_.last());
  if (!status_.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.45f, 0.35f, 1.0f));
    ImGui::TextWrapped("%s", status_.c_str());
    ImGui::PopStyleColor();
  }
  if (ImGui::Button(paused_ ? "Play" : "Pause")) paused_ = !paused_;
  ImGui::SameLine();
  if (ImGui::Button("Step")) step_ = paused_ = true;
  ImGui::SameLine();
  if (ImGui::Button("Save PNG")) SavePng();
  ImGui::SameLine();
  if (ImGui::Button(recording_ ? "Stop recording" : "Record")) ToggleRecording();
  static const char* const kBackgrounds[] = {"dark", "checker", "none"};
  int background = int(background_);
  ImGui::PushItemWidth(150);
  if (ImGui::Combo("background", &background, kBackgrounds, 3)) background_ = Background(background);
  if (ImGui::InputFloat("BPM", &bpm_, 1.0f, 10.0f, "%.1f")) bpm_ = std::clamp(bpm_, 1.0f, 999.0f);
  ImGui::PopItemWidth();
  ImGui::SameLine();
  if (ImGui::Button("Tap")) Tap();
  ImGui::Separator();
  if (ImGui::Button("Reset parameters")) {
    for (size_t i = 0; i < controls_.size(); ++i) {
      controls_[i].value = controls_[i].info.defaultValue;
      controls_[i].text = controls_[i].info.defaultText;
      if (controls_[i].info.type != ffgl::kTypeEvent) changed_.push_back(i);
    }
  }
  ImGui::PushItemWidth(190);
  for (size_t i = 0; i < controls_.size(); ++i) {
    Control& c = controls_[i];
    const ParamInfo& p = c.info;
    const char* label = p.displayName.c_str();
    ImGui::PushID(int(i));
    bool changed = false;
    if (p.type == ffgl::kTypeBoolean) {
      bool on = c.value >= 0.5f;
      changed = ImGui::Checkbox(label, &on);
      c.value = on ? 1.0f : 0.0f;
    } else if (p.type == ffgl::kTypeEvent) {
      changed = ImGui::Button(label);
      if (changed) c.value = 1.0f;
    } else if (p.type == ffgl::kTypeOption && !p.elements.empty()) {
      int current = 0;
      for (size_t e = 0; e < p.elements.size(); ++e)
        if (std::fabs(p.elements[e].value - c.value) < std::fabs(p.elements[size_t(current)].value - c.value))
          current = int(e);
      const auto name = [](void* data, int e, const char** text) {
        *text = static_cast<const ParamInfo*>(data)->elements[size_t(e)].name.c_str();
        return true;
      };
      changed = ImGui::Combo(label, &current, name, const_cast<ParamInfo*>(&p), int(p.elements.size()));
      c.value = p.elements[size_t(current)].value;
    } else if (p.CarriesText()) {
      changed = ImGui::InputText(label, &c.text);
    } else if (p.type == 12) {
      ImGui::TextDisabled("%s (buffer, not shown)", label);
    } else {
      changed = ImGui::SliderFloat(label, &c.value, p.min, p.max > p.min ? p.max : p.min + 1.0f);
    }
    if (changed) changed_.push_back(i);
    ImGui::PopID();
  }
  ImGui::PopItemWidth();
  ImGui::End();
}

void Window::Keys() {
  if (ImGui::GetIO().WantCaptureKeyboard) return;
  if (ImGui::IsKeyPressed(GLFW_KEY_SPACE)) paused_ = !paused_;
  if (ImGui::IsKeyPressed(GLFW_KEY_N)) step_ = paused_ = true;
  if (ImGui::IsKeyPressed(GLFW_KEY_T)) Tap();
  if (ImGui::IsKeyPressed(GLFW_KEY_S, false)) SavePng();
  if (ImGui::IsKeyPressed(GLFW_KEY_R, false)) ToggleRecording();
  if (ImGui::IsKeyPressed(GLFW_KEY_ESCAPE)) glfwSetWindowShouldClose(window_, GLFW_TRUE);
}

// A tap marks the start of a bar; taps less than kTapGap apart also set the tempo.
void Window::Tap() {
  const double now = Seconds(pts_, timeBase_);
  if (!taps_.empty() && (now - taps_.back() > kTapGap || now <= taps_.back())) taps_.clear();
  taps_.push_back(now);
  if (taps_.size() > kTapsKept) taps_.erase(taps_.begin());
  if (taps_.size() >= 2) bpm_ = float(60.0 * double(taps_.size() - 1) / (taps_.back() - taps_.front()));
  beatOrigin_ = now;
}

// The output as the picture shows it: over the background, or with its alpha for "none".
void Window::SavePng() {
  if (!output_) return;
  Image frame = output_->Read();
  if (background_ == Background::kNone)
    Unpremultiply(frame);
  else
    frame = Composite(frame, background_ == Background::kChecker ? kGreyChecker : kDark);
  const std::string path = FreeName("vexhost", "png");
  std::string error;
  if (WritePng(path, frame, error))
    status_ = "saved " + path;
  else
    Problem(error);
}

void Window::ToggleRecording() {
  std::string error;
  if (recording_) {
    if (recording_->Finish(error))
      status_ = "recorded " + std::to_string(recorded_) + " frames to " + recording_->path();
    else
      Problem(error);
    recording_.reset();
    return;
  }
  if (!instance_ || !input_) {
    Problem("nothing to record: no picture is shown");
    return;
  }
  const Background background = background_ == Background::kNone ? Background::kDark : background_;
  recording_ = Output::Open(FreeName("vexhost", "mp4"), VideoKind::kMp4, background, width_, height_, timeBase_,
                            camera_ ? camera_->frameRate() : source_.frameRate(), error);
  if (!recording_) {
    Problem(error);
    return;
  }
  recordedPts_ = -1;
  recorded_ = 0;
  status_ = "recording to " + recording_->path();
}

// Each new input frame once, as its times must increase.
void Window::Record() {
  if (!recording_ || pts_ <= recordedPts_) return;
  std::string error;
  if (!recording_->Write(output_->Read(), pts_, error)) {
    Problem(error);
    recording_.reset();
    return;
  }
  recordedPts_ = pts_;
  ++recorded_;
}

bool Window::Screenshot(const std::string& path, int width, int height) {
  Image shot(width, height);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  std::vector<uint8_t> rows(size_t(width) * size_t(height) * 4);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  const size_t stride = size_t(width) * 4;
  for (int y = 0; y < height; ++y)
    std::copy_n(rows.data() + size_t(height - 1 - y) * stride, stride, shot.data() + size_t(y) * stride);
  std::string error;
  if (!WritePng(path, shot, error)) {
    Problem(error);
    return false;
  }
  std::printf("wrote %s (%dx%d)\n", path.c_str(), width, height);
  return true;
}

int Window::Run() {
  int exit = kOk;
  if (!options_.screenshot.empty() && options_.frames == 0 && script_.empty()) options_.frames = 1;
  while (!glfwWindowShouldClose(window_)) {
    glfwPollEvents();
    // Minimised, nothing shows: sleep until an event (the restore among them) instead of drawing.
    if (iconified_) {
      glfwWaitEvents();
      continue;
    }
    if (!Step(exit)) break;
    int fbWidth = 0, fbHeight = 0;
    glfwGetFramebufferSize(window_, &fbWidth, &fbHeight);
    const int width = fbWidth - kPanelWidth, height = fbHeight;
    if (width > 0 && height > 0 && (width != width_ || height != height_)) {
      if (recording_) ToggleRecording();
      const bool refused = refused_;
      if (std::string wrong = Instantiate(width, height); !wrong.empty())
        Problem(wrong);
      else if (refused)
        status_.clear();
    }
    pluginTimer_.Poll();
    windowTimer_.Poll();
    if (width > 0 && height > 0 && instance_ && NextPicture()) {
      if (fresh_ || !changed_.empty() || !paused_) Process();
      Record();
    }
    Clock::time_point begin = Clock::now();
    Draw(fbWidth, fbHeight);
    if (Scripted()) glFinish();
    windowMs_ += Ms(Clock::now() - begin);
    // Screenshots the script takes next show the frame just drawn.
    while (!Waiting() && next_ < script_.size() && script_[next_].kind == Action::Kind::kScreenshot)
      captures_.push_back(script_[next_++].name);
    for (const std::string& path : captures_)
      if (!Screenshot(path, fbWidth, fbHeight)) exit = kFailed;
    captures_.clear();
    const bool last = (options_.frames > 0 && processed_ >= options_.frames) ||
                      (options_.frames == 0 && !script_.empty() && next_ == script_.size() && !Waiting());
    if (last && !options_.screenshot.empty() && !Screenshot(options_.screenshot, fbWidth, fbHeight)) exit = kFailed;
    begin = Clock::now();
    glfwSwapBuffers(window_);
    if (Scripted()) glFinish();
    windowMs_ += Ms(Clock::now() - begin);
    ++drawn_;
    const Clock::time_point now = Clock::now();
    if (processed_ >= kWarmup && drawnAtStart_ < 0) {
      pluginTimer_.Reset();
      windowTimer_.Reset();
      pluginMs_ = windowMs_ = 0;
      start_ = now;
      drawnAtStart_ = drawn_;
    }
    const double dt = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    if (dt > 0) fpsShown_ = fpsShown_ > 0 ? 0.9 * fpsShown_ + 0.1 / dt : 1.0 / dt;
    // The clip: one frame per frame drawn in scripted runs, at its own rate by the clock otherwise.
    if (step_) {
      ++index_;
      played_ = index_ / fps_;
    } else if (!paused_) {
      played_ += dt;
      index_ = Scripted() ? index_ + 1 : int(played_ * fps_);
    }
    step_ = false;
    if (last) break;
  }
  return exit;
}

// The plug-in's figures are per frame it processed; the window's per window frame, which may
// show no new picture (a paused clip, a camera that has sent none yet).
void Window::Report() const {
  const long counted = processed_ - kWarmup;
  if (counted <= 0 || drawnAtStart_ < 0) return;  // too short to say
  const long windowFrames = drawn_ - drawnAtStart_;
  const double wall = Ms(last_ - start_) / double(counted);
  std::printf("live: %ld frames processed by the plug-in (after the first %ld) at %dx%d, ms per processed frame: "
              "plug-in %.2f (GPU timer %.2f), whole %.2f (%.1f processed frames per second); %ld window frames, ms "
              "per window frame %.2f (picture and panel drawn and shown; GPU timer %.2f)\n",
              counted, kWarmup, width_, height_, pluginMs_ / double(counted), pluginTimer_.mean(), wall,
              wall > 0 ? 1000.0 / wall : 0.0, windowFrames, windowFrames > 0 ? windowMs_ / double(windowFrames) : 0.0,
              windowTimer_.mean());
}

void Window::Close() {
  if (recording_) ToggleRecording();
  if (window_) {
    glfwMakeContextCurrent(window_);
    Deinstantiate();
    output_.reset();
    input_.reset();
    if (imgui_) {
      pluginTimer_.Release();
      windowTimer_.Release();
      picture_.Release();
      ImGui_ImplOpenGL3_Shutdown();
      ImGui_ImplGlfw_Shutdown();
    }
    if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
    glfwDestroyWindow(window_);
    window_ = nullptr;
  }
  glfwTerminate();
}

}  // namespace

int Live(const std::vector<std::string>& args) {
  Options options;
  if (std::string problem = ParseLive(args, options); !problem.empty()) return Usage(problem);
  std::vector<Action> script;
  if (!options.script.empty()) {
    if (std::string wrong = ReadScript(options.script, script); !wrong.empty()) {
      std::fprintf(stderr, "vexhost: %s\n", wrong.c_str());
      return kUsage;
    }
  }
  std::unique_ptr<Host> host = LoadEffect(options.plugin);
  if (!host) return kFailed;
  Window window(options, *host, std::move(script));
  if (std::string wrong = window.OpenInput(); !wrong.empty()) {
    std::fprintf(stderr, "vexhost: %s\n", wrong.c_str());
    return kUsage;
  }
  int exit = kOk;
  if (std::string wrong = window.Open(); !wrong.empty()) {
    std::fprintf(stderr, "vexhost: %s\n", wrong.c_str());
    exit = kFailed;
  }
  if (exit == kOk) exit = window.Start();
  if (exit == kOk) exit = window.Run();
  window.Close();
  if (exit == kOk) window.Report();
  return exit;
}

}  // namespace vexhost::cli
