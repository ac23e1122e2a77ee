// No frame waits for the compiler. A GL driver that compiles on threads of its own (played by
// gl_stall: every new shader and program incomplete until two frames after its compile or link)
// and a scripted run that turns every knob that picks another program: no call inside a frame
// may wait for a program still building, and every frame is the one the synchronous build draws.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gl_helpers.h"
#include "gl_stall.h"
#include "host.h"
#include "plugin_rig.h"
#include "sample.h"

namespace {

using vexhost::Image;
using vextest::Settings;

// The shader time follows the host time, so runs fed the same times draw the same picture; set
// before the environment loads the plug-in.
const bool vaviClock = [] {
  static char setting[] = "FX_VAVI_CLOCK=1";
  return putenv(setting) == 0;
}();

constexpr int kW = 320, kH = 180;
// Above 4,000,000 pixels the generic inertia takes its pre-blurred field, another program.
constexpr int kLargeW = 2600, kLargeH = 1560;
// Each setting is held this long: two frames until the slow driver reports a program started at
// its first frame complete, then one drawn with it.
constexpr int kHold = 3;

// Each turn picks another main program variant or another set of programs.
const struct Turn {
  const char* what;
  Settings settings;
} kTurns[] = {
    {"defaults", {}},
    {"Studio 3D 0.5", {{"Studio_3D", 0.5f}}},
    {"Volume 3D 1", {{"Volume_3D", 1.0f}}},
    {"Motion", {{"Motion_Mode", 1.0f}}},
    {"Inertia 0", {{"Inertia", 0.0f}}},
    {"Material Sparks", {{"Material", 9.0f}}},
    {"Render Scale 50%", {{"Render_Scale", 3.0f}}},
};
// The second instance, with a variant of its own.
const Settings kSecond = {{"Volume_3D", 1.0f}};
// The large frames, without the costliest stages so they stay quick.
const Settings kLarge = {{"Inertia", 1.0f}, {"Material", 0.0f}, {"Motion_Mode", 0.0f}, {"Render_Scale", 0.0f}};

void Set(vexhost::Instance& instance, const Settings& settings) {
  for (const auto& [name, value] : settings) {
    const vexhost::ParamInfo* p = vexhost::FindParam(vextest::R().params, name);
    EXPECT_TRUE(p && instance.SetParam(p->index, value)) << name;
  }
}

struct Frame {
  std::string what;
  Image picture;
};

// The scripted run: one instance through every turn, then a second beside it, then the first
// alone at the large size. Every output read after the frame ends.
std::vector<Frame> RunScript() {
  glstall::Reset();
  std::vector<Frame> frames;
  int clip = 0;
  auto first = vextest::Make(kW, kH, {});
  if (!first) return frames;
  std::unique_ptr<vexhost::Instance> second;
  auto out = std::make_unique<vexhost::OutputTarget>(kW, kH);
  vexhost::OutputTarget outSecond(kW, kH);
  auto hold = [&](const std::string& what, int width, int height) {
    for (int k = 0; k < kHold; ++k, ++clip) {
      const vexhost::InputTexture input(vexhost::SampleFrame(width, height, vexhost::kStepStart - 4 + clip));
      glstall::FrameBegin();
      EXPECT_TRUE(first->SetTime(clip / 30.0));
      EXPECT_EQ(first->Process(input, *out), 0u) << what;
      if (second) {
        const vexhost::InputTexture small(vexhost::SampleFrame(kW, kH, vexhost::kStepStart - 4 + clip));
        EXPECT_TRUE(second->SetTime(clip / 30.0));
        EXPECT_EQ(second->Process(small, outSecond), 0u) << what;
      }
      glstall::FrameEnd();
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << what;
      frames.push_back({what + ", frame " + std::to_string(k), out->Read()});
      if (second) frames.push_back({what + ", second instance, frame " + std::to_string(k), outSecond.Read()});
    }
  };
  for (const Turn& turn : kTurns) {
    Set(*first, turn.settings);
    hold(turn.what, kW, kH);
  }
  second = vextest::Make(kW, kH, kSecond);
  if (!second) return frames;
  hold("second instance", kW, kH);
  second.reset();
  Set(*first, kLarge);
  EXPECT_TRUE(first->Resize(kLargeW, kLargeH));
  out = std::make_unique<vexhost::OutputTarget>(kLargeW, kLargeH);
  hold("large", kLargeW, kLargeH);
  return frames;
}

// Today's synchronous build: a driver without the extension, and no slow driver either.
const std::vector<Frame>& Synchronous() {
  static const std::vector<Frame> frames = [] {
    glstall::SlowDriver(false);
    glstall::HideParallelCompile(true);
    std::vector<Frame> run = RunScript();
    glstall::HideParallelCompile(false);
    return run;
  }();
  return frames;
}

void ExpectSameFrames(const std::vector<Frame>& expected, const std::vector<Frame>& got) {
  ASSERT_EQ(expected.size(), got.size());
  for (size_t n = 0; n < got.size(); ++n) {
    const vexhost::Difference d = vexhost::Compare(expected[n].picture, got[n].picture, 2);
    EXPECT_EQ(d.over, 0) << got[n].what << ": " << d.over << " pixels differ, by up to " << d.largest << "/255";
  }
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size() && i < 12; ++i) text += "\n  " + lines[i];
  if (lines.size() > 12) text += "\n  ... " + std::to_string(lines.size() - 12) + " more";
  return text;
}

TEST(CompileStall, WithParallelCompileNoFrameWaitsForTheCompiler) {
  const std::vector<Frame>& synchronous = Synchronous();
  glstall::SlowDriver(true);
  const std::vector<Frame> frames = RunScript();
  glstall::SlowDriver(false);
  EXPECT_TRUE(glstall::Waits().empty()) << glstall::Waits().size()
                                        << " calls inside frames wait for a program still building:"
                                        << Lines(glstall::Waits());
  EXPECT_GT(glstall::CompletionQueries(), 0) << "the plug-in never asked whether a program is ready";
  ExpectSameFrames(synchronous, frames);
}

// A program built while frames go on, a variant, is drawn with once its build is done: from the
// frame in which the plug-in learns that, and never deleted while it builds. A build given up
// while it still runs would leave every frame on the full program for good, with the right
// picture and no frame waiting, which the tests above cannot tell.
TEST(CompileStall, FramesDrawWithAProgramFromTheFrameItsBuildIsDone) {
  for (const bool slow : {true, false}) {
    SCOPED_TRACE(slow ? "a driver that builds on threads of its own" : "a driver that builds at once");
    glstall::SlowDriver(slow);
    glstall::HideParallelCompile(!slow);
    const std::vector<Frame> frames = RunScript();
    glstall::HideParallelCompile(false);
    glstall::SlowDriver(false);
    ASSERT_FALSE(frames.empty());
    std::printf("%d programs built during frames\n", glstall::BuildsInFrames());
    EXPECT_GT(glstall::BuildsInFrames(), 0) << "the script builds no variant while frames go on";
    const std::vector<std::string> unused = glstall::UnusedBuilds();
    EXPECT_TRUE(unused.empty()) << unused.size() << " programs built during frames not drawn with once complete:"
                                << Lines(unused);
  }
}

TEST(CompileStall, TheInstantiationIssuesEveryBuildBeforeItWaitsForAny) {
  // Links 'L' and the waits for them 'W': all the set-up waits for first, then its waits, then
  // (with the extension) what it only starts.
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "without the extension" : "with it");
    glstall::HideParallelCompile(hidden);
    glstall::Reset();
    auto instance = vextest::Make(kW, kH, {});
    glstall::HideParallelCompile(false);
    ASSERT_TRUE(instance);
    const std::string& links = glstall::Links();
    const size_t firstWait = links.find('W');
    const size_t lastWait = links.rfind('W');
    ASSERT_NE(firstWait, std::string::npos) << links;
    EXPECT_EQ(links.find('L', firstWait), links.find('L', lastWait)) << "a link issued between two waits: " << links;
    EXPECT_GE(firstWait, lastWait - firstWait + 1) << "a wait for a program not issued yet: " << links;
  }
}

TEST(CompileStall, WithoutParallelCompileFramesAreTheSynchronousOnes) {
  const std::vector<Frame>& synchronous = Synchronous();
  glstall::SlowDriver(true);
  glstall::HideParallelCompile(true);
  const std::vector<Frame> frames = RunScript();
  glstall::HideParallelCompile(false);
  glstall::SlowDriver(false);
  EXPECT_EQ(glstall::CompletionQueries(), 0) << "the completion status of a driver without the extension was asked";
  ExpectSameFrames(synchronous, frames);
}

}  // namespace
