// What a host pays for a frame: the GL state it gets back after every GL call, and that a
// frame at stable sizes creates no GL object and allocates nothing on the heap. Built once per
// plug-in library; only framework parameters are named.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "allocation_count.h"
#include "gl_context.h"
#include "float_target.h"
#include "gl_helpers.h"
#include "host.h"
#include "sample.h"

namespace {

struct Fixture {
  std::unique_ptr<vexhost::GlContext> gl;
  std::unique_ptr<vexhost::Host> host;
  std::vector<vexhost::ParamInfo> params;

  Fixture() {
    std::string error;
    gl = vexhost::GlContext::Create(error);
    if (!gl) throw std::runtime_error(error);
    host = vexhost::Host::Load(VEX_PLUGIN_PATH, error);
    if (!host) throw std::runtime_error(error);
    if (!vextest::CountPluginAllocations(VEX_PLUGIN_PATH))
      throw std::runtime_error("cannot count the plug-in's allocations");
    params = host->Params();
  }
  FFUInt32 Index(const char* name) const { return vexhost::FindParam(params, name)->index; }
};

std::unique_ptr<Fixture> fixture;  // made by the first test that needs it

Fixture& F() {
  if (!fixture) fixture = std::make_unique<Fixture>();
  return *fixture;
}

// The plug-in and its context go before exit: Mesa stops its worker threads in an exit handler of
// its own, and a context destroyed after that can wait for them for ever (seen on zink).
class Release : public ::testing::Environment {
  void TearDown() override { fixture.reset(); }
};
const ::testing::Environment* const kRelease = ::testing::AddGlobalTestEnvironment(new Release);

// A host-like state that is not all defaults where the contract lets a host choose: the viewport
// sits at an offset inside the output framebuffer, which has a stencil buffer of its own (the GL
// answers stencil references clamped to the bound framebuffer's stencil bits), every stencil
// setting of both faces is the host's own (test off), and so is the clear colour.
void BindOutput(const vexhost::OutputTarget& out, int x, int y, int w, int h) {
  out.Bind();
  glViewport(x, y, w, h);
  glStencilFuncSeparate(GL_FRONT, GL_LEQUAL, 3, 0x0F);
  glStencilFuncSeparate(GL_BACK, GL_GREATER, 5, 0xF0);
  glStencilMaskSeparate(GL_FRONT, 0x3C);
  glStencilMaskSeparate(GL_BACK, 0xC3);
  glStencilOpSeparate(GL_FRONT, GL_INCR_WRAP, GL_DECR, GL_REPLACE);
  glStencilOpSeparate(GL_BACK, GL_ZERO, GL_INCR, GL_INVERT);
  glClearStencil(7);
  glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
}

TEST(HostContract, RunsOnTheRendererAskedFor) {
  // A run meant for another OpenGL implementation must not quietly fall back to the default one.
  F();
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  ASSERT_NE(renderer, nullptr);
  std::printf("GL renderer: %s\n", renderer);
  if (const char* wanted = std::getenv("VEX_EXPECT_RENDERER")) {
    EXPECT_NE(std::string(renderer).find(wanted), std::string::npos) << "asked for " << wanted;
  }
}

TEST(HostContract, GlStateIsHandedBackAfterEveryGlCall) {
  struct Case {
    const char* scale;  // Render_Scale element index as text for the trace
    float value;
    float material;  // 0 None, 9 Sparks
  };
  F();  // the GL context first
  for (const Case& c : {Case{"Full", 1.0f, 0.0f}, Case{"50%", 3.0f, 0.0f}, Case{"50% with debris", 3.0f, 9.0f}}) {
    SCOPED_TRACE(c.scale);
    vexhost::OutputTarget out(200, 120, true);
    BindOutput(out, 8, 4, 160, 100);
    auto before = vexhost::GlStateSnapshot::Capture();
    std::string error;
    auto instance = F().host->Instantiate(160, 100, error);
    ASSERT_TRUE(instance) << error;
    EXPECT_EQ(before.Diff(vexhost::GlStateSnapshot::Capture()), "") << "after instantiate";

    ASSERT_TRUE(instance->SetParam(F().Index("Render_Scale"), c.value));
    ASSERT_TRUE(instance->SetParam(F().Index("Material"), c.material));
    vexhost::InputTexture input(vexhost::SampleFrame(160, 100, 3), 256, 128, {255, 0, 255, 255});
    for (int frame = 0; frame < 3; ++frame) {
      BindOutput(out, 8, 4, 160, 100);
      before = vexhost::GlStateSnapshot::Capture();
      FFGLTextureStruct record = input.Record();
      FFGLTextureStruct* records[] = {&record};
      ProcessOpenGLStruct gl{1, records, out.framebuffer()};
      instance->SetTime(frame / 30.0);
      EXPECT_EQ(instance->Process(gl), 0u);
      EXPECT_EQ(before.Diff(vexhost::GlStateSnapshot::Capture()), "") << "after frame " << frame;
    }
    before = vexhost::GlStateSnapshot::Capture();
    EXPECT_TRUE(instance->Deinstantiate());
    EXPECT_EQ(before.Diff(vexhost::GlStateSnapshot::Capture()), "") << "after de-instantiate";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

// Mesa hands out fresh names rather than reusing freed ones, so a probe name taken before and
// after a frame moves by exactly one when the frame made no object of that kind.
struct NameProbe {
  GLuint texture, framebuffer, buffer, program;
  static NameProbe Take() {
    NameProbe p{};
    glGenTextures(1, &p.texture);
    glGenFramebuffers(1, &p.framebuffer);
    glGenBuffers(1, &p.buffer);
    p.program = glCreateProgram();
    glDeleteTextures(1, &p.texture);
    glDeleteFramebuffers(1, &p.framebuffer);
    glDeleteBuffers(1, &p.buffer);
    glDeleteProgram(p.program);
    return p;
  }
};

TEST(HostContract, SteadyFramesCreateNothing) {
  // Full, 50%, Full with the motion reveal (its program and trail are made lazily), and debris
  // at Full and at 50%; and quiet frames, where a still person lets the GPU leave out the debris
  // render pass and the main pass.
  struct Config {
    const char* what;
    float scale, motionMode;
    float material;  // 0 None, 9 Sparks, 11 Digital
    bool still = false;
  };
  for (const Config& c : {Config{"full", 1, 0, 0}, Config{"50%", 3, 0, 0}, Config{"reveal", 1, 1, 0},
                          Config{"debris", 1, 0, 9}, Config{"debris at 50% with the reveal", 3, 1, 11},
                          Config{"still, debris with the reveal", 1, 1, 9, true}}) {
    SCOPED_TRACE(c.what);
    std::string error;
    F();
    const long beforeInstance = vextest::Allocations();
    auto instance = F().host->Instantiate(192, 108, error);
    ASSERT_TRUE(instance) << error;
    ASSERT_GT(vextest::Allocations(), beforeInstance) << "the counter must see the plug-in's allocations";
    ASSERT_TRUE(instance->SetParam(F().Index("Render_Scale"), c.scale));
    ASSERT_TRUE(instance->SetParam(F().Index("Motion_Mode"), c.motionMode));
    ASSERT_TRUE(instance->SetParam(F().Index("Material"), c.material));
    ASSERT_TRUE(instance->SetParam(F().Index("Debris"), 1.0f));
    vexhost::OutputTarget out(192, 108);
    std::vector<std::unique_ptr<vexhost::InputTexture>> clip;  // a moving person, or a still one
    for (int n = 0; n < 4; ++n)
      clip.push_back(std::make_unique<vexhost::InputTexture>(vexhost::SampleFrame(192, 108, c.still ? 0 : n)));
    std::vector<FFGLTextureStruct> records;
    for (const auto& input : clip) records.push_back(input->Record());
    auto frame = [&](int n) {
      FFGLTextureStruct* inputs[] = {&records[static_cast<size_t>(n % 4)]};
      ProcessOpenGLStruct gl{1, inputs, out.framebuffer()};
      out.Bind();
      double t = n / 60.0;
      instance->SetTime(t);
      return instance->Process(gl);
    };
    for (int n = 0; n < 3; ++n) ASSERT_EQ(frame(n), 0u);  // sizes settle, lazy programs built

    const NameProbe first = NameProbe::Take();
    const long allocations = vextest::Allocations();
    for (int n = 3; n < 8; ++n) ASSERT_EQ(frame(n), 0u);
    const long used = vextest::Allocations() - allocations;
    const NameProbe second = NameProbe::Take();
    EXPECT_EQ(used, 0) << "heap allocations in five steady frames";
    EXPECT_EQ(second.texture, first.texture + 1);
    EXPECT_EQ(second.framebuffer, first.framebuffer + 1);
    EXPECT_EQ(second.buffer, first.buffer + 1);
    EXPECT_EQ(second.program, first.program + 1);
    EXPECT_TRUE(instance->Deinstantiate());
  }
}

// Whether the context's driver builds programs on threads of its own: the plug-in then starts the
// debris and blit programs at the instantiation.
bool ParallelCompile() {
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const std::string name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (name == "GL_KHR_parallel_shader_compile" || name == "GL_ARB_parallel_shader_compile") return true;
  }
  return false;
}

// What a debris frame may make: a change of material nothing; a new render size one scene
// target (a texture and its framebuffer); switching the debris off nothing; the first debris
// frame the ten state and atlas targets, the 1 x 1 target of the alive queries, the scene
// target, the bins of the output and the six programs (made at the instantiation where the
// driver builds in parallel).
TEST(HostContract, DebrisChangesCreateOnlyWhatTheyNeed) {
  F();
  const GLuint early = ParallelCompile() ? 0 : 1;
  std::string error;
  auto instance = F().host->Instantiate(192, 108, error);
  ASSERT_TRUE(instance) << error;
  ASSERT_TRUE(instance->SetParam(F().Index("Render_Scale"), 1.0f));
  ASSERT_TRUE(instance->SetParam(F().Index("Debris"), 1.0f));
  // No input stabiliser: its targets follow the render size too, and this counts the debris's.
  ASSERT_TRUE(instance->SetParam(F().Index("Edge_Smooth"), 0.0f));
  vexhost::OutputTarget out(192, 108);
  vexhost::InputTexture input(vexhost::SampleFrame(192, 108, 2));
  FFGLTextureStruct record = input.Record();
  FFGLTextureStruct* records[] = {&record};
  ProcessOpenGLStruct gl{1, records, out.framebuffer()};
  int n = 0;
  auto frame = [&] {
    out.Bind();
    instance->SetTime(n++ / 60.0);
    return instance->Process(gl);
  };
  ASSERT_EQ(frame(), 0u);  // debris off: "None"
  struct Step {
    const char* what;
    const char* param;
    float value;
    GLuint textures, framebuffers, programs;  // made by the frame after the change
  };
  const Step steps[] = {
      {"first debris frame", "Material", 9.0f, 13, 13, 6 * early},
      {"another material", "Material", 4.0f, 0, 0, 0},
      {"a new render size", "Render_Scale", 3.0f, 1, 1, 0},
      {"debris off again", "Material", 0.0f, 0, 0, early},  // the blit program, built at first need
      {"and on", "Material", 7.0f, 0, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_TRUE(instance->SetParam(F().Index(s.param), s.value));
    const NameProbe first = NameProbe::Take();
    ASSERT_EQ(frame(), 0u);
    const NameProbe second = NameProbe::Take();
    EXPECT_EQ(second.texture, first.texture + 1 + s.textures);
    EXPECT_EQ(second.framebuffer, first.framebuffer + 1 + s.framebuffers);
    EXPECT_EQ(second.program, first.program + 1 + s.programs * 3) << "a program takes its two shaders' names too";
  }
  EXPECT_TRUE(instance->Deinstantiate());
}

// A host may instantiate with a 0 x 0 viewport and draw later: `resolution` is then 0, and no
// shader division by it may turn the picture into NaN.
TEST(HostContract, ZeroViewportStillGivesFinitePixels) {
  F();
  std::string error;
  auto instance = F().host->Instantiate(0, 0, error);
  ASSERT_TRUE(instance) << error;
  // Every ranged parameter at its maximum: Studio 3D, the effect's own stages, all that divides.
  for (const vexhost::ParamInfo& p : F().params) {
    if (p.elements.empty()) {
      ASSERT_TRUE(instance->SetParam(p.index, p.max)) << p.name;
    }
  }
  vextest::FloatTarget out(64, 64);
  vexhost::InputTexture input(vexhost::SampleFrame(64, 64, 5));
  FFGLTextureStruct record = input.Record();
  FFGLTextureStruct* records[] = {&record};
  ProcessOpenGLStruct gl{1, records, out.fbo};
  for (int n = 0; n < 3; ++n) ASSERT_EQ(instance->Process(gl), 0u);
  int bad = 0;
  for (float v : out.Read()) bad += std::isfinite(v) ? 0 : 1;
  EXPECT_EQ(bad, 0);
  EXPECT_TRUE(instance->Deinstantiate());
}

}  // namespace
