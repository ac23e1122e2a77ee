// The live window under Xvfb (Mesa's llvmpipe through GLX): scripted runs of the effect and of
// the test plug-in compared with `vexhost render` frames and with CPU pictures, and the bad
// inputs that must end in one line. Xvfb is started here on a display it picks itself.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "image.h"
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

Outcome Vexhost(const std::vector<std::string>& args, const std::string& cwd) {
  const std::string log = Temp("run.log");
  const pid_t child = fork();
  if (child == 0) {
    std::FILE* out = std::freopen(log.c_str(), "w", stdout);
    if (!out || dup2(fileno(stdout), STDERR_FILENO) < 0 || chdir(cwd.c_str()) != 0) _exit(99);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("FX_VAVI_CLOCK", "1", 1);  // shader time from the host's, so runs compare
    std::vector<char*> argv{const_cast<char*>(VEX_HOST_CLI)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VEX_HOST_CLI, argv.data());
    _exit(98);
  }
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
