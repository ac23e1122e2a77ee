// What another GL driver may do that llvmpipe does not: hand back new texture memory holding
// anything (llvmpipe zero-fills it), and refuse a stencil buffer on the physics framebuffer.
// Either way the frames must be the ones drawn here with zeroed memory and every buffer given.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gl_context.h"
#include "gl_fault.h"
#include "gl_helpers.h"
#include "gl_objects.h"
#include "host.h"
#include "plugin_rig.h"
#include "sample.h"

namespace {

using vexhost::Image;

using vextest::R;

// The shader time follows the host time, so two runs fed the same times draw the same picture;
// set before the environment loads the plug-in.
const bool vaviClock = [] {
  static char setting[] = "FX_VAVI_CLOCK=1";
  return putenv(setting) == 0;
}();

using Settings = std::vector<std::pair<const char*, float>>;

// A run of the sample clip through its sideways step: the input changes size at frame 6 (a
// larger allocation, as a host that pads), the host resizes the output at frame 12.
std::vector<Image> RunClip(const Settings& settings) {
  std::vector<Image> frames;
  std::string error;
  auto instance = R().host->Instantiate(160, 90, error);
  EXPECT_TRUE(instance) << error;
  if (!instance) return frames;
  for (const auto& [name, value] : settings) {
    const vexhost::ParamInfo* p = vexhost::FindParam(R().params, name);
    EXPECT_TRUE(p && instance->SetParam(p->index, value)) << name;
  }
  std::unique_ptr<vexhost::OutputTarget> out = std::make_unique<vexhost::OutputTarget>(160, 90);
  for (int n = 0; n < 18; ++n) {
    if (n == 12) {
      EXPECT_TRUE(instance->Resize(192, 108));
      out = std::make_unique<vexhost::OutputTarget>(192, 108);
    }
    const Image picture = vexhost::SampleFrame(160, 90, vexhost::kStepStart - 2 + n);
    const vexhost::InputTexture input = n < 6 ? vexhost::InputTexture(picture)
                                              : vexhost::InputTexture(picture, 256, 128, {255, 0, 255, 255});
    EXPECT_TRUE(instance->SetTime(n / 30.0));
    out->Clear({0, 0, 0, 0});
    EXPECT_EQ(instance->Process(input, *out), 0u) << "frame " << n;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "frame " << n;
    frames.push_back(out->Read());
  }
  return frames;
}

void ExpectSameFrames(const std::vector<Image>& expected, const std::vector<Image>& got) {
  ASSERT_EQ(expected.size(), got.size());
  for (size_t n = 0; n < got.size(); ++n) {
    const vexhost::Difference d = vexhost::Compare(expected[n], got[n], 2);
    EXPECT_EQ(d.over, 0) << "frame " << n << ": " << d.over << " pixels differ, by up to " << d.largest << "/255";
  }
}

// Every pass that keeps history, on its first frames and after new sizes: the stabiliser and the
// motion reveal's trail, the motion field, the physics and the pre-blur, the debris.
const struct Config {
  const char* what;
  Settings settings;
} kConfigs[] = {
    {"motion reveal and sparks", {{"Motion_Mode", 1}, {"Material", 9}, {"Debris", 1}}},
    {"Studio 3D, inertia 2", {{"Studio_3D", 1}, {"Inertia", 2}}},
    {"full frame, render scale 50%", {{"Scope", 0}, {"Render_Scale", 3}}},
    {"leaf debris at 50%", {{"Material", 4}, {"Debris", 1}, {"Render_Scale", 3}}},
};

TEST(PoisonedMemory, IsWhatANewTextureHolds) {
  // The switch itself: without it these tests would pass on llvmpipe's zeros and prove nothing.
  glfault::PoisonTextures(true);
  GLuint textures[2];
  glGenTextures(2, textures);
  glBindTexture(GL_TEXTURE_2D, textures[0]);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, 4, 4, 0, GL_RGBA, GL_FLOAT, nullptr);
  float floats[64];
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, floats);
  glBindTexture(GL_TEXTURE_2D, textures[1]);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  unsigned char bytes[64];
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(2, textures);
  glfault::PoisonTextures(std::getenv("VEX_POISON_TEXTURES") != nullptr);
  EXPECT_TRUE(std::isnan(floats[0]) && std::isnan(floats[63]));
  EXPECT_EQ(bytes[0] + bytes[1] + bytes[2] + bytes[3], 3 * 255);
  EXPECT_EQ(bytes[61], 0);
}

TEST(PoisonedMemory, FramesMatchThoseDrawnOnZeroedMemory) {
  for (const Config& c : kConfigs) {
    SCOPED_TRACE(c.what);
    glfault::PoisonTextures(false);
    const std::vector<Image> zeroed = RunClip(c.settings);
    glfault::PoisonTextures(true);
    const std::vector<Image> poisoned = RunClip(c.settings);
    glfault::PoisonTextures(std::getenv("VEX_POISON_TEXTURES") != nullptr);
    ExpectSameFrames(zeroed, poisoned);
  }
}

TEST(StencilRefused, PhysicsRunsWithoutRestClassesAndDrawsTheSameFrames) {
  // The physics marks its rest classes in a stencil buffer to skip work; a driver that gives
  // none leaves it to run every texel in full, which adds the same zeros.
  const Settings moving = {{"Motion_Mode", 1}, {"Inertia", 2}};
  const std::vector<Image> withStencil = RunClip(moving);
  const int before = glfault::RefusedRenderbuffers();
  glfault::FailRenderbuffers(true);
  const std::vector<Image> without = RunClip(moving);
  glfault::FailRenderbuffers(false);
  EXPECT_GT(glfault::RefusedRenderbuffers(), before) << "the stencil buffer was never asked for";
  ExpectSameFrames(withStencil, without);
}

TEST(StencilRefused, LeavesNoRenderbufferBehind) {
  // Every refused stencil buffer is given back: after a run that made the context's shared
  // programs and targets once, a run of refusals leaves as many GL objects as it found.
  const Settings moving = {{"Motion_Mode", 1}, {"Inertia", 2}};
  RunClip(moving);
  const long before = vextest::LiveGlObjects();
  const int refused = glfault::RefusedRenderbuffers();
  glfault::FailRenderbuffers(true);
  RunClip(moving);
  glfault::FailRenderbuffers(false);
  ASSERT_GT(glfault::RefusedRenderbuffers(), refused) << "the stencil buffer was never asked for";
  EXPECT_EQ(vextest::LiveGlObjects(), before) << "GL objects left by " << glfault::RefusedRenderbuffers() - refused
                                              << " refused stencil buffers";
}

// An instantiation that throws in the middle of its set-up, as an allocation failing there would
// (a link that throws stands for it), fails and gives back every GL object it made: programs and
// their shaders, the vertex array and buffer, and its users of the shared programs, which would
// otherwise keep them for the library's life. The next instance builds them again and leaves, as
// it goes, as many objects as were there before.
TEST(SetUpThrows, TheInstantiationFreesWhatItMade) {
  std::string error;
  const vexhost::InputTexture input(vexhost::SampleFrame(64, 36, 3));
  const vexhost::OutputTarget out(64, 36);
  int links = 0;  // in a set-up
  const auto cycle = [&] {
    glfault::ThrowAtLink(0);
    auto instance = R().host->Instantiate(64, 36, error);
    links = glfault::Links();
    ASSERT_TRUE(instance) << error;
    EXPECT_EQ(instance->Process(input, out), 0u);
  };
  cycle();  // the GL loaded; no instance lives after it, so the next set-up builds every program
  const long before = vextest::LiveGlObjects();
  cycle();
  const int setUp = links;
  ASSERT_GE(setUp, 3) << "links in a set-up";
  ASSERT_EQ(vextest::LiveGlObjects(), before) << "a whole cycle";
  for (int at : {1, 3, setUp}) {
    SCOPED_TRACE("link " + std::to_string(at) + " of " + std::to_string(setUp) + " throws");
    glfault::ThrowAtLink(at);
    EXPECT_FALSE(R().host->Instantiate(64, 36, error));
    EXPECT_EQ(vextest::LiveGlObjects(), before) << "GL objects left by the instantiation that threw";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    cycle();
    EXPECT_EQ(vextest::LiveGlObjects(), before) << "GL objects left by a whole cycle after it";
  }
}

}  // namespace
