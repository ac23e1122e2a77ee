// The live window under Xvfb (Mesa's llvmpipe through GLX): scripted runs of the effect and of
// the test plug-in compared with `vexhost render` frames and with CPU pictures, and the bad
// inputs that must end in one line. Xvfb is started here on a display it picks itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image.h"
#include "live_x11.h"
#include "output.h"
#include "sample.h"

using namespace vexhost;

namespace {

constexpr int kPanel = 360;    // the panel's width beside the picture
constexpr int kTolerance = 2;  // the picture is drawn with texel fetches; rounding of the blend

std::string Temp(const std::string& name) {
  const std::string path = ::testing::TempDir() + "vexlive_" + std::to_string(::getpid()) + "/" + name;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  return path;
}

struct Outcome {
  int exit = -1;
  std::string output;
  int Lines() const { return int(std::count(output.begin(), output.end(), '\n')); }
};

std::string display;  // ":N" of the Xvfb this run started, empty when there is none
pid_t server = 0;

// Starts vexhost on the test's display with its output going to Temp("run.log"); `env` holds
// NAME=VALUE settings beside the usual ones.
pid_t Start(const std::vector<std::string>& args, const std::string& cwd, const std::vector<std::string>& env = {}) {
  const std::string log = Temp("run.log");
  const pid_t child = fork();
  if (child == 0) {
    std::FILE* out = std::freopen(log.c_str(), "w", stdout);
    if (!out || dup2(fileno(stdout), STDERR_FILENO) < 0 || chdir(cwd.c_str()) != 0) _exit(99);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("FX_VAVI_CLOCK", "1", 1);  // shader time from the host's, so runs compare
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(VEX_HOST_CLI)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VEX_HOST_CLI, argv.data());
    _exit(98);
  }
  return child;
}

// Waits for the run Start began; one still running after `limit` seconds (0: no limit) is
// killed, and its exit is -SIGKILL.
Outcome Finish(pid_t child, double limit = 0) {
  Outcome run;
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
  while (limit > 0 && waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) kill(child, SIGKILL);
    usleep(20000);
  }
  if (limit <= 0) waitpid(child, &status, 0);
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  std::ifstream in(Temp("run.log"));
  std::stringstream text;
  text << in.rdbuf();
  run.output = text.str();
  return run;
}

Outcome Vexhost(const std::vector<std::string>& args, const std::string& cwd) { return Finish(Start(args, cwd)); }

class Xvfb : public ::testing::Environment {
 public:
  void SetUp() override {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    server = fork();
    if (server == 0) {
      close(pipeFds[0]);
      const std::string fd = std::to_string(pipeFds[1]);
      std::freopen("/dev/null", "w", stderr);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeFds[1]);
    // The display number, then a newline, once the server is ready.
    std::string number;
    char c = 0;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipeFds[0]);
    if (!number.empty()) display = ":" + number;
  }
  void TearDown() override {
    if (server <= 0) return;
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
  }
};

#define NEED_DISPLAY() \
  if (display.empty()) GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)"

std::string Script(const std::string& name, const std::string& text) {
  const std::string path = Temp(name);
  std::ofstream(path) << text;
  return path;
}

Image Read(const std::string& path) {
  std::string error;
  std::optional<Image> image = ReadPng(path, false, error);
  EXPECT_TRUE(image) << error;
  return image ? *image : Image();
}

Image Crop(const Image& image, int x0, int y0, int width, int height) {
  Image out(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) out.Set(x, y, image.At(x0 + x, y0 + y));
  return out;
}

// The render command's frame `n` (1-based) over the dark background at these settings.
Image Rendered(const std::vector<std::string>& sets, int n, const std::string& out) {
  std::vector<std::string> args = {"render", VEX_PLUGIN_PATH, "--size", "320x180", "--frames", std::to_string(n),
                                   "--out", out};
  for (const std::string& s : sets) args.insert(args.end(), {"--set", s});
  const Outcome run = Vexhost(args, ::testing::TempDir());
  EXPECT_EQ(run.exit, 0) << run.output;
  char name[32];
  std::snprintf(name, sizeof name, "/frame_%04d.png", n);
  return Read(out + name);
}

// Pixels of the panel brighter than its background: its text and controls.
long PanelInk(const Image& shot, int pictureWidth) {
  long ink = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = pictureWidth; x < shot.width(); ++x) ink += shot.At(x, y).r > 150;
  return ink;
}

// Clones and "Motion_Mode" changed by the script, one resize: the picture beside the panel is the
// render command's frame at the same settings and host time, and differs from it at the settings
// before the change. Motion is switched on after frame 6 here but from the first frame in the
// render, and its reveal keeps a history from when it is switched on: a few pixels may differ.
TEST(Live, ScriptedRunShowsTheRenderedFrames) {
  NEED_DISPLAY();
  const std::string dir = Temp("effect");
  const std::string script = Script("effect.txt",
                                    "set Clones 4\n"
                                    "wait 6\n"
                                    "screenshot " + dir + "_a.png\n"
                                    "set Motion_Mode Motion\n"
                                    "set Motion 1\n"
                                    "wait 6\n"
                                    "screenshot " + dir + "_b.png\n"
                                    "resize 256x144\n"
                                    "wait 2\n"
                                    "screenshot " + dir + "_c.png\n");
  const Outcome run = Vexhost({"live", VEX_PLUGIN_PATH, "--size", "320x180", "--script", script}, ::testing::TempDir());
  ASSERT_EQ(run.exit, 0) << run.output;
  EXPECT_EQ(run.output.find("not restored"), std::string::npos) << run.output;

  const Image a = Read(dir + "_a.png");
  ASSERT_EQ(a.width(), 320 + kPanel);
  ASSERT_EQ(a.height(), 180);
  EXPECT_GT(PanelInk(a, 320), 2000);
  const Image first = Crop(a, 0, 0, 320, 180);
  const Difference same = Compare(first, Rendered({"Clones=4"}, 6, Temp("r4")), kTolerance);
  EXPECT_EQ(same.over, 0) << "largest difference " << same.largest;
  const Difference two = Compare(first, Rendered({}, 6, Temp("r2")), kTolerance);
  EXPECT_GT(two.over, 500) << "four clones look like the default";

  const Image second = Crop(Read(dir + "_b.png"), 0, 0, 320, 180);
  const Difference motion =
      Compare(second, Rendered({"Clones=4", "Motion_Mode=Motion", "Motion=1"}, 12, Temp("rm")), kTolerance);
  EXPECT_LT(motion.over, 320 * 180 / 100) << "largest difference " << motion.largest;
  const Difference still = Compare(second, Rendered({"Clones=4"}, 12, Temp("r12")), kTolerance);
  EXPECT_GT(still.over, 10 * motion.over + 500) << "Motion changed little";

  const Image c = Read(dir + "_c.png");
  EXPECT_EQ(c.width(), 256 + kPanel);
  EXPECT_EQ(c.height(), 144);
  EXPECT_GT(PanelInk(c, 256), 1000);
}

// A plug-in of another shape: every kind of control set by the script, a failed frame shown as
// failed and the run going on. The test plug-in copies its input, so the picture is known.
TEST(Live, TestPluginFailsAFrameAndGoesOn) {
  NEED_DISPLAY();
  const std::string dir = Temp("copy");
  const std::string script = Script("copy.txt",
                                    "set Border 0.1\n"
                                    "set Colour Blue\n"
                                    "set Mirror 1\n"
                                    "set Caption two words\n"
                                    "wait 2\n"
                                    "screenshot " + dir + "_a.png\n"
                                    "set Fail 1\n"
                                    "wait 1\n"
                                    "screenshot " + dir + "_b.png\n"
                                    "set Fail 0\n"
                                    "wait 1\n"
                                    "screenshot " + dir + "_c.png\n");
  const Outcome run = Vexhost({"live", VEX_COPY_PLUGIN, "--size", "320x180", "--script", script}, ::testing::TempDir());
  ASSERT_EQ(run.exit, 0) << run.output;
  EXPECT_NE(run.output.find("the plug-in failed frame 3"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("not restored"), std::string::npos) << run.output;

  // Frame 2 of the sample, mirrored, inside a blue border 18 pixels wide.
  const Image sample = SampleFrame(320, 180, 1);
  Image mirrored(320, 180);
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 320; ++x) mirrored.Set(x, y, sample.At(319 - x, y));
  Image expected = Composite(mirrored, kDark);
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 320; ++x)
      if (x < 18 || x >= 302 || y < 18 || y >= 162) expected.Set(x, y, {0, 0, 255, 255});
  const Difference a = Compare(Crop(Read(dir + "_a.png"), 0, 0, 320, 180), expected, kTolerance);
  EXPECT_EQ(a.over, 0) << "largest difference " << a.largest;

  const Image failed = Crop(Read(dir + "_b.png"), 0, 0, 320, 180);
  const Difference empty = Compare(failed, Composite(Image(320, 180), kDark), kTolerance);
  EXPECT_EQ(empty.over, 0) << "a failed frame shows the background";
  const Image again = Crop(Read(dir + "_c.png"), 0, 0, 320, 180);
  EXPECT_EQ(again.At(5, 90), (Rgba{0, 0, 255, 255})) << "the frame after the failure is drawn";
}

// Bad input: one line and a non-zero exit, never a crash.
TEST(Live, BadInputGivesOneLine) {
  NEED_DISPLAY();
  const std::string notVideo = Temp("notvideo.mp4");
  std::ofstream(notVideo) << "not a video";
  const std::string badScript = Script("bad.txt", "wait 1\njump 3\n");
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"live", VEX_COPY_PLUGIN, "--input", "no_such_clip.mov"}, 2, "cannot open no_such_clip.mov"},
      {{"live", VEX_COPY_PLUGIN, "--input", notVideo}, 2, "not a video file"},
      {{"live", VEX_COPY_PLUGIN, "--camera", "/dev/no_such_camera"}, 2, "cannot open camera /dev/no_such_camera"},
      {{"live", "no_such_plugin.so"}, 1, "no_such_plugin.so"},
      {{"live", VEX_COPY_PLUGIN, "--size", "13x40", "--frames", "1"}, 1, "failed to instantiate at 13x40"},
      {{"live", VEX_COPY_PLUGIN, "--script", badScript}, 2, "bad.txt:2: unknown action \"jump\""},
      {{"live", VEX_COPY_PLUGIN, "--set", "Nothing=1", "--frames", "1"}, 2, "no parameter \"Nothing\""},
  };
  for (const Case& c : cases) {
    const Outcome run = Vexhost(c.args, ::testing::TempDir());
    EXPECT_EQ(run.exit, c.exit) << c.line << "\n" << run.output;
    EXPECT_EQ(run.Lines(), 1) << run.output;
    EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
  }
}

// ---------------------------------------------------------------------------------------------
// Sizes the window cannot make, minimising, cameras that stall or end

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Pixels of the panel in the colour of its problem line.
long PanelRed(const Image& shot, int pictureWidth) {
  long red = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = pictureWidth; x < shot.width(); ++x) {
      const Rgba p = shot.At(x, y);
      red += p.r > 180 && p.g < 150 && p.b < 130;
    }
  return red;
}

// A size past this GL's largest texture and viewport (llvmpipe's are 16384), given with --size,
// and one the plug-in refuses after a resize: each is one line and the panel's problem line
// beside no picture (in the huge window, at the right of what GL can draw), the window goes on,
// and the next good size shows the picture again, the line gone.
TEST(Live, SizeItCannotMakeIsShownAndTheNextWorks) {
  NEED_DISPLAY();
  const std::string dir = Temp("sizes");
  const std::string script = Script("sizes.txt",
                                    "wait 1\n"
                                    "screenshot " + dir + "_huge.png\n"
                                    "resize 13x200\n"
                                    "wait 1\n"
                                    "screenshot " + dir + "_refused.png\n"
                                    "resize 320x180\n"
                                    "wait 1\n"
                                    "screenshot " + dir + "_good.png\n");
  const Outcome run =
      Vexhost({"live", VEX_COPY_PLUGIN, "--size", "16400x64", "--script", script}, ::testing::TempDir());
  ASSERT_EQ(run.exit, 0) << run.output;
  EXPECT_EQ(Count(run.output, "cannot show a 16400x64 picture"), 1) << run.output;
  EXPECT_EQ(Count(run.output, "failed to instantiate at 13x200"), 1) << run.output;
  const struct {
    const char* name;
    int width, height;
    int panel;  // where the panel starts
    bool problem;
  } shots[] = {{"_huge", 16400, 64, 16384 - kPanel, true}, {"_refused", 13, 200, 13, true}, {"_good", 320, 180, 320, false}};
  for (const auto& shot : shots) {
    SCOPED_TRACE(shot.name);
    const Image image = Read(dir + shot.name + ".png");
    ASSERT_EQ(image.width(), shot.width + kPanel);
    ASSERT_EQ(image.height(), shot.height);
    if (shot.problem)
      EXPECT_GT(PanelRed(image, shot.panel), 50) << "the problem is not in the panel";
    else
      EXPECT_EQ(PanelRed(image, shot.panel), 0) << "the problem stays in the panel";
  }
  // The copy plug-in shows a frame of the sample clip; which one depends on the frames drawn.
  const Image good = Crop(Read(dir + "_good.png"), 0, 0, 320, 180);
  long fewest = 320 * 180;
  for (int n = 0; n < 8; ++n) fewest = std::min(fewest, Compare(good, Composite(SampleFrame(320, 180, n), kDark), kTolerance).over);
  EXPECT_EQ(fewest, 0) << "the picture after the good size is not the plug-in's copy";
}

// Lines the copy plug-in wrote to VEX_CLOCK_LOG: one per frame it processed.
long Lines(const std::string& path) {
  std::ifstream in(path);
  return long(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

// CPU seconds the process has used.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));  // after the command's name
  std::string field;
  long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stol(field);
    if (i == 15) system = std::stol(field);
  }
  return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// An interactive run minimised, as a window manager does it (WM_STATE iconic): the window waits
// for events, so it processes no frame and uses next to no CPU; restored, it draws again, and
// it closes when asked.
TEST(Live, MinimisedItWaitsForEvents) {
  NEED_DISPLAY();
  const std::string frames = Temp("minimised.log");
  std::remove(frames.c_str());
  const pid_t child = Start({"live", VEX_COPY_PLUGIN, "--size", "64x36"}, ::testing::TempDir(),
                            {"VEX_CLOCK_LOG=" + frames});
  const auto waitFor = [&](long count) {
    for (int i = 0; i < 400 && Lines(frames) < count; ++i) usleep(50000);
    return Lines(frames) >= count;
  };
  const bool drawing = waitFor(10);
  const bool minimised = xwm::SetIconic(display, child, true, 10);
  usleep(500000);  // the change arrives as an event
  const long before = Lines(frames);
  const double cpu = CpuSeconds(child);
  usleep(1000000);
  const long whileMinimised = Lines(frames) - before;
  const double cpuMinimised = CpuSeconds(child) - cpu;
  const bool restored = xwm::SetIconic(display, child, false, 10) && waitFor(before + whileMinimised + 10);
  const bool closed = xwm::Close(display, child, 10);
  const Outcome run = Finish(child, 60);
  ASSERT_TRUE(drawing && minimised) << run.output;
  EXPECT_EQ(whileMinimised, 0) << "frames processed in one second minimised";
  EXPECT_LT(cpuMinimised, 0.2) << "CPU seconds used in one second minimised";
  EXPECT_TRUE(restored) << "no frame after the restore";
  EXPECT_TRUE(closed);
  EXPECT_EQ(run.exit, 0) << run.output;
}

// A camera that sends some frames, stalls, then ends its stream, one that never sends anything,
// and one that keeps sending for longer than the stall time: named pipes the test writes in Y4M,
// as a camera program would. Each stall and end is said once, in the panel too, and a camera
// that keeps sending has neither; the window goes on drawing (its script ends on time) and keeps
// showing the last frame.
TEST(Live, CameraThatStallsOrEndsIsReportedOnce) {
  NEED_DISPLAY();
  constexpr int kW = 64, kH = 36;        // the camera's frames
  constexpr int kWidth = 160, kHeight = 120;  // the picture: tall enough for the panel's problem line
  const struct {
    const char* name;
    int frames;  // sent, then a stall of 4 s, then the end; no writer at all for 0
    bool keeps;  // instead one frame every 40 ms until the window has finished
    int stalls, ends;
  } cases[] = {
      {"stalls then ends", 10, false, 1, 1}, {"never delivers", 0, false, 1, 0}, {"keeps sending", 0, true, 0, 0}};
  // The window closes the pipe under a writer that keeps sending: an error to it, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.keeps ? "keeps" : c.frames ? "ends" : "silent";
    const std::string pipe = Temp(name + ".y4m");
    std::remove(pipe.c_str());
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
      if (c.frames == 0 && !c.keeps) return;
      int fd = -1;  // opening for writing without blocking succeeds once the reader has the pipe open
      while (!done && (fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) < 0) usleep(20000);
      if (fd < 0) return;
      fcntl(fd, F_SETFL, 0);
      const std::string header =
          "YUV4MPEG2 W" + std::to_string(kW) + " H" + std::to_string(kH) + " F25:1 Ip A1:1 C420jpeg\n";
      // Frame i is grey at luma 16 + 8i in the stalling stream, brighter by 1 a frame in the other.
      auto frame = [&](int i) {
        const int luma = c.keeps ? 16 + std::min(i, 219) : 16 + 8 * i;
        return "FRAME\n" + std::string(size_t(kW * kH), char(luma)) + std::string(size_t(kW * kH / 2), char(128));
      };
      if (c.keeps) {
        bool sent = write(fd, header.data(), header.size()) == ssize_t(header.size());
        for (int i = 0; sent && !done; ++i, usleep(40000)) {
          const std::string f = frame(i);
          sent = write(fd, f.data(), f.size()) == ssize_t(f.size());
        }
        close(fd);
        return;
      }
      std::string stream = header;
      for (int i = 0; i < c.frames; ++i) stream += frame(i);
      const bool whole = write(fd, stream.data(), stream.size()) == ssize_t(stream.size());
      for (int i = 0; i < 200 && !done; ++i) usleep(20000);
      close(fd);
      EXPECT_TRUE(whole);
    });
    const std::string dir = Temp(name);
    const std::string script = Script("camera.txt",
                                      "wait 3s\n"
                                      "screenshot " + dir + "_a.png\n"
                                      "wait 4s\n"
                                      "screenshot " + dir + "_b.png\n");
    const Outcome run = Finish(Start({"live", VEX_COPY_PLUGIN, "--camera", pipe, "--size",
                                      std::to_string(kWidth) + "x" + std::to_string(kHeight), "--script", script},
                                     ::testing::TempDir()),
                               60);
    done = true;
    writer.join();
    std::remove(pipe.c_str());
    ASSERT_EQ(run.exit, 0) << "the window did not finish its script\n" << run.output;
    EXPECT_EQ(Count(run.output, "has sent no frame for 2 s"), c.stalls) << run.output;
    EXPECT_EQ(Count(run.output, "ended its stream"), c.ends) << run.output;
    const Image a = Read(dir + "_a.png"), b = Read(dir + "_b.png");
    if (c.keeps) {
      EXPECT_EQ(PanelRed(a, kWidth), 0) << "a problem line in the panel after 3 s";
      EXPECT_EQ(PanelRed(b, kWidth), 0) << "a problem line in the panel after 7 s";
      // Some 100 frames later the picture is that much brighter.
      EXPECT_GT(b.At(kWidth / 2, kHeight / 2).r, a.At(kWidth / 2, kHeight / 2).r + 50)
          << "the picture follows the camera";
      continue;
    }
    EXPECT_GT(PanelRed(a, kWidth), 50) << "the stall is not in the panel";
    EXPECT_GT(PanelRed(b, kWidth), 50) << "the end is not in the panel";
    if (c.frames) {
      // The last frame's grey: luma 16 + 8 * 9 in Y4M's limited range is 84 (the one before, 75).
      const Rgba last = b.At(kWidth / 2, kHeight / 2);
      EXPECT_NEAR(last.r, 84, 3);
      EXPECT_NEAR(last.g, 84, 3);
      EXPECT_NEAR(last.b, 84, 3);
    }
  }
}

// `--frames N` ends after N frames the plug-in processed, and the closing figures count those:
// here a camera that sends nothing until the window has drawn for a second without a picture.
TEST(Live, FramesCountsTheFramesThePluginProcessed) {
  NEED_DISPLAY();
  std::signal(SIGPIPE, SIG_IGN);
  constexpr int kW = 64, kH = 36;
  const std::string pipe = Temp("late.y4m");
  const std::string frames = Temp("late.log");
  std::remove(pipe.c_str());
  std::remove(frames.c_str());
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    int fd = -1;
    while (!done && (fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) < 0) usleep(20000);
    if (fd < 0) return;
    fcntl(fd, F_SETFL, 0);
    for (int i = 0; i < 150 && !done; ++i) usleep(20000);  // past the 2 s the window waits to open
    std::string stream = "YUV4MPEG2 W" + std::to_string(kW) + " H" + std::to_string(kH) + " F25:1 Ip A1:1 C420jpeg\n";
    for (int i = 0; i < 10; ++i)
      stream += "FRAME\n" + std::string(size_t(kW * kH), char(100)) + std::string(size_t(kW * kH / 2), char(128));
    // A window that has already gone leaves no reader: the write fails instead of raising SIGPIPE.
    if (write(fd, stream.data(), stream.size()) < 0) std::fprintf(stderr, "the window had gone\n");
    while (!done) usleep(20000);
    close(fd);
  });
  const Outcome run = Finish(Start({"live", VEX_COPY_PLUGIN, "--camera", pipe, "--size", "64x36", "--frames", "8"},
                                   ::testing::TempDir(), {"VEX_CLOCK_LOG=" + frames}),
                             60);
  done = true;
  writer.join();
  std::remove(pipe.c_str());
  ASSERT_EQ(run.exit, 0) << run.output;
  EXPECT_EQ(Lines(frames), 8) << "frames the plug-in processed\n" << run.output;
  EXPECT_EQ(Count(run.output, "live: 3 frames processed by the plug-in (after the first 5)"), 1) << run.output;
}

// The render command's frame `n` (1-based) of `plugin` at `size` over the dark background.
Image RenderedAt(const char* plugin, const std::string& size, const std::vector<std::string>& sets, int n,
                 const std::string& out) {
  std::vector<std::string> args = {"render", plugin, "--size", size, "--frames", std::to_string(n), "--out", out};
  for (const std::string& s : sets) args.insert(args.end(), {"--set", s});
  const Outcome run = Vexhost(args, ::testing::TempDir());
  EXPECT_EQ(run.exit, 0) << run.output;
  char name[32];
  std::snprintf(name, sizeof name, "/frame_%04d.png", n);
  return Read(out + name);
}

// A resize makes a new instance at the new size: the values set before it are sent again, so the
// picture is the render command's at the new size with the same values. The test plug-in keeps
// no history, so the two agree exactly.
TEST(LiveResize, SendsTheValuesAgain) {
  NEED_DISPLAY();
  const std::string dir = Temp("resized");
  const std::string script = Script("resized.txt",
                                    "set Border 0.1\n"
                                    "set Colour Blue\n"
                                    "set Mirror 1\n"
                                    "wait 2\n"
                                    "resize 256x144\n"
                                    "wait 2\n"
                                    "screenshot " + dir + ".png\n");
  const Outcome run = Vexhost({"live", VEX_COPY_PLUGIN, "--size", "320x180", "--script", script}, ::testing::TempDir());
  ASSERT_EQ(run.exit, 0) << run.output;
  const Image shot = Read(dir + ".png");
  ASSERT_EQ(shot.width(), 256 + kPanel);
  ASSERT_EQ(shot.height(), 144);
  const Image picture = Crop(shot, 0, 0, 256, 144);
  const std::vector<std::string> sets = {"Border=0.1", "Colour=Blue", "Mirror=1"};
  const Difference same = Compare(picture, RenderedAt(VEX_COPY_PLUGIN, "256x144", sets, 4, Temp("rs")), kTolerance);
  EXPECT_EQ(same.over, 0) << same.over << " pixels differ from the render at 256x144 with the same values, by up to "
                          << same.largest;
  const Difference defaults = Compare(picture, RenderedAt(VEX_COPY_PLUGIN, "256x144", {}, 4, Temp("rd")), kTolerance);
  EXPECT_GT(defaults.over, 5000) << "the values make no difference here";
}

// An event parameter is 1 for exactly one frame: the test plug-in's Flash paints that frame white
// and the next is the copy again.
TEST(LiveEvent, IsOneForExactlyOneFrame) {
  NEED_DISPLAY();
  const std::string dir = Temp("flash");
  const std::string script = Script("flash.txt",
                                    "wait 1\n"
                                    "set Flash 1\n"
                                    "wait 1\n"
                                    "screenshot " + dir + "_a.png\n"
                                    "wait 1\n"
                                    "screenshot " + dir + "_b.png\n");
  const Outcome run = Vexhost({"live", VEX_COPY_PLUGIN, "--size", "320x180", "--script", script}, ::testing::TempDir());
  ASSERT_EQ(run.exit, 0) << run.output;
  const Image white = Composite(Image(320, 180, {255, 255, 255, 255}), kDark);
  const Difference flash = Compare(Crop(Read(dir + "_a.png"), 0, 0, 320, 180), white, kTolerance);
  EXPECT_EQ(flash.over, 0) << "frame 2, the event's frame, is not white";
  const Difference after =
      Compare(Crop(Read(dir + "_b.png"), 0, 0, 320, 180), Composite(SampleFrame(320, 180, 2), kDark), kTolerance);
  EXPECT_EQ(after.over, 0) << "frame 3 is not the copy of its input: " << after.over << " pixels differ by up to "
                           << after.largest;
}

// A plug-in that leaves a GL state changed after its frame: the window says so.
TEST(LiveGlState, APluginThatLeavesStateChangedIsReported) {
  NEED_DISPLAY();
  const std::string script = Script("blend.txt",
                                    "wait 2\n"
                                    "set Leave_Blend 1\n"
                                    "wait 2\n");
  const Outcome run = Vexhost({"live", VEX_COPY_PLUGIN, "--size", "320x180", "--script", script}, ::testing::TempDir());
  ASSERT_EQ(run.exit, 0) << run.output;
  EXPECT_NE(run.output.find("warning: GL state not restored after processing frame 3:\nblend: 0 -> 1"),
            std::string::npos)
      << "no warning for the blending the plug-in left on; the window said:\n" << run.output;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Xvfb);
  return RUN_ALL_TESTS();
}
