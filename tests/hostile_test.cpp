// Hosts that make mistakes, through the built plug-in's plugMain: GL errors left pending, GL
// calls without a current context, viewports and textures the GPU cannot hold, odd output sizes
// and input records. Every call gives a clear answer, hands the host's GL state back and leaves
// no GL error behind, and the next sane frame is right. Each test runs in a process of its own.
#include <gtest/gtest.h>

#include <EGL/egl.h>

#include <functional>
#include <memory>
#include <string>

#include "gl_context.h"
#include "gl_fault.h"
#include "gl_helpers.h"
#include "host.h"
#include "plugin_rig.h"
#include "sample.h"

namespace {

using vexhost::Image;

using vextest::R;

const vexhost::PluginLibrary& Lib() { return R().host->library(); }

GLint Limit(GLenum name) {
  GLint v[2] = {0, 0};
  glGetIntegerv(name, v);
  return v[0];
}

// The error a careless host leaves pending in some tests; it may still be pending after our
// calls (it is not ours to take), but no other error may be.
GLenum hostError = GL_NO_ERROR;

// Runs one plug-in call and checks what the host gets back: its GL state and no GL error.
template <typename Call>
auto Checked(const char* what, Call call) {
  const auto before = vexhost::GlStateSnapshot::Capture();
  auto result = call();
  EXPECT_EQ(before.Diff(vexhost::GlStateSnapshot::Capture()), "") << "after " << what;
  const GLenum error = glGetError();
  if (error != hostError) {
    EXPECT_EQ(error, static_cast<GLenum>(GL_NO_ERROR)) << "after " << what;
  }
  return result;
}

bool Set(vexhost::Instance& instance, const char* name, float value) {
  static const std::vector<vexhost::ParamInfo> params = R().host->Params();
  return instance.SetParam(vexhost::FindParam(params, name)->index, value);
}

// An instance whose frames keep no history that shows ("Edge_Smooth" 0: the stabiliser and the
// mask copy; "Inertia" 0: the picture does not follow the body), so that each frame can be
// judged on its own.
std::unique_ptr<vexhost::Instance> Make(std::string& error) {
  auto instance = R().host->Instantiate(64, 36, error);
  if (!instance || !Set(*instance, "Edge_Smooth", 0.0f) || !Set(*instance, "Inertia", 0.0f)) return nullptr;
  return instance;
}

// An opaque picture comes back unchanged (the clones show only where the input is transparent):
// any state a bad frame left wrong shows in the next sane one.
void ExpectSaneFrame(vexhost::Instance& instance, double hostTime) {
  const Image picture = vexhost::SampleFrame(64, 36, 1);
  Image opaque(64, 36);
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 64; ++x) {
      vexhost::Rgba c = picture.At(x, y);
      c.a = 255;
      c.r = static_cast<uint8_t>((x * 4) & 255);
      opaque.Set(x, y, c);
    }
  const vexhost::InputTexture input(opaque);
  const vexhost::OutputTarget out(64, 36);
  EXPECT_TRUE(instance.SetTime(hostTime));
  out.Bind();
  EXPECT_EQ(Checked("a sane frame", [&] { return instance.Process(input, out); }), 0u);
  EXPECT_TRUE(out.Read() == opaque) << "the sane frame after";
}

// Raises GL_INVALID_ENUM and leaves it pending, as a careless host does.
void LeaveAnError() {
  hostError = GL_INVALID_ENUM;
  glEnable(GL_TEXTURE_2D);
}

TEST(HostMistakes, PendingGlErrorsDoNotFailOurCalls) {
  std::string error;
  // Not the first instantiation of the process: that one clears errors while loading GL.
  ASSERT_TRUE(R().host->Instantiate(64, 36, error)) << error;

  LeaveAnError();
  auto instance = Checked("instantiate", [&] { return Make(error); });
  ASSERT_TRUE(instance) << error;
  for (double t : {0.0, 1.0 / 60}) {
    LeaveAnError();
    ExpectSaneFrame(*instance, t);
  }
  LeaveAnError();
  EXPECT_TRUE(Checked("de-instantiate", [&] { return instance->Deinstantiate(); }));
}

// Without a current context GL calls go nowhere: instantiation, frames and de-instantiation
// fail and change nothing, and the same calls work once the context is current again.
TEST(HostMistakes, GlCallsWithoutAContextFailAndBreakNothing) {
  EGLDisplay display = eglGetCurrentDisplay();
  const auto withoutContext = [&](const std::function<void()>& calls) {
    ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    calls();
    R().gl->MakeCurrent();
  };
  FFGLViewportStruct viewport{0, 0, 64, 36};
  // The process's first instantiation: it must not spoil the GL loader for the ones after.
  withoutContext([&] {
    const FFMixed answer = Lib().CallPointer(18, &viewport);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(answer.PointerValue), 0xFFFFFFFFu);
  });
  std::string error;
  auto instance = Make(error);
  ASSERT_TRUE(instance) << error;
  ExpectSaneFrame(*instance, 0.0);

  const vexhost::InputTexture input(Image(64, 36, {10, 20, 30, 255}));
  FFGLTextureStruct record = input.Record();
  FFGLTextureStruct* records[] = {&record};
  ProcessOpenGLStruct frame{1, records, 0};
  withoutContext([&] {
    EXPECT_EQ(Lib().CallPointer(17, &frame, instance->id()).UIntValue, 0xFFFFFFFFu);
    EXPECT_EQ(Lib().CallValue(19, 0, instance->id()).UIntValue, 0xFFFFFFFFu);
  });
  ExpectSaneFrame(*instance, 1.0 / 60);
  EXPECT_TRUE(Checked("de-instantiate", [&] { return instance->Deinstantiate(); }));
}

// ---------------------------------------------------------------- odd sizes and records

enum class Expect { Fails, Draws, Either };

struct Odd {
  const char* what;
  FFUInt32 viewW, viewH;  // the instance's viewport for the odd frame (resize)
  int outW, outH;         // the host's output framebuffer
  GLint glW, glH;         // the viewport the host sets; 0: the output's size
  std::function<void(FFGLTextureStruct&)> record;  // changes the input record
  Expect expect;
};

TEST(OddSizes, AClearAnswerThenTheNextSaneFrameIsRight) {
  const GLint maxTexture = Limit(GL_MAX_TEXTURE_SIZE);
  const GLint maxViewport = Limit(GL_MAX_VIEWPORT_DIMS);
  const FFUInt32 beyond = static_cast<FFUInt32>(maxTexture) + 1;
  const auto same = [](FFGLTextureStruct&) {};
  const std::vector<Odd> cases = {
      {"1 x 1 output", 1, 1, 1, 1, 0, 0, same, Expect::Draws},
      {"1 x 4000 output", 1, 4000, 1, 4000, 0, 0, same, Expect::Draws},
      {"16 x 1000 output (an LED strip)", 16, 1000, 16, 1000, 0, 0, same, Expect::Draws},
      {"4000 x 1 output", 4000, 1, 4000, 1, 0, 0, same, Expect::Draws},
      {"0 x 0 instance viewport", 0, 0, 64, 36, 0, 0, same, Expect::Draws},
      {"instance viewport wider than the largest texture", beyond, 16, 64, 36, 0, 0, same, Expect::Either},
      {"instance viewport taller than the largest texture", 16, beyond, 64, 36, 0, 0, same, Expect::Either},
      {"instance viewport of 2^32 - 1", 0xFFFFFFFFu, 0xFFFFFFFFu, 64, 36, 0, 0, same, Expect::Either},
      {"host viewport beyond the largest", 64, 36, 64, 36, maxViewport + 100, maxViewport + 100, same,
       Expect::Either},
      {"zero-size input record", 64, 36, 64, 36, 0, 0, [](FFGLTextureStruct& t) { t.Width = t.Height = 0; },
       Expect::Fails},
      {"zero-size input allocation", 64, 36, 64, 36, 0, 0,
       [](FFGLTextureStruct& t) { t.HardwareWidth = t.HardwareHeight = 0; }, Expect::Fails},
      {"input name that is no texture", 64, 36, 64, 36, 0, 0, [](FFGLTextureStruct& t) { t.Handle = 0x7FFFFFF0u; },
       Expect::Fails},
      {"picture larger than its allocation", 64, 36, 64, 36, 0, 0,
       [](FFGLTextureStruct& t) { t.Width = t.HardwareWidth * 3; }, Expect::Draws},
      {"input of 2^32 - 1 texels", 64, 36, 64, 36, 0, 0,
       [](FFGLTextureStruct& t) { t.Width = t.Height = 0xFFFFFFFFu; }, Expect::Draws},
  };
  for (const Odd& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    auto instance = Checked("instantiate", [&] { return Make(error); });
    ASSERT_TRUE(instance) << error;
    ExpectSaneFrame(*instance, 0.0);

    FFGLViewportStruct viewport{0, 0, c.viewW, c.viewH};
    EXPECT_EQ(Lib().CallPointer(23, &viewport, instance->id()).UIntValue, 0u);
    const vexhost::InputTexture input(Image(c.outW, c.outH, {200, 100, 50, 255}));
    const vexhost::OutputTarget out(c.outW, c.outH);
    out.Bind();
    if (c.glW) glViewport(0, 0, c.glW, c.glH);
    FFGLTextureStruct record = input.Record();
    c.record(record);
    FFGLTextureStruct* records[] = {&record};
    ProcessOpenGLStruct frame{1, records, out.framebuffer()};
    EXPECT_TRUE(instance->SetTime(1.0 / 60));
    const FFUInt32 answer = Checked("the odd frame", [&] { return instance->Process(frame); });
    switch (c.expect) {
      case Expect::Fails: EXPECT_EQ(answer, 0xFFFFFFFFu); break;
      case Expect::Draws: EXPECT_EQ(answer, 0u); break;
      case Expect::Either: EXPECT_TRUE(answer == 0u || answer == 0xFFFFFFFFu) << answer; break;
    }
    if (answer == 0u && c.outW * c.outH <= 4000) {
      EXPECT_TRUE(out.Read() == Image(c.outW, c.outH, {200, 100, 50, 255})) << "an opaque input comes back";
    }

    EXPECT_TRUE(instance->Resize(64, 36));
    ExpectSaneFrame(*instance, 2.0 / 60);
    ExpectSaneFrame(*instance, 3.0 / 60);
    EXPECT_TRUE(Checked("de-instantiate", [&] { return instance->Deinstantiate(); }));
  }
}

// ---------------------------------------------------------------- targets the GL refuses

// Texture storage refused twice in a row, as a driver out of memory does: a frame that needs the
// target fails (field targets) or draws without it (stabiliser, scaled output), hands the state
// back and leaves no error; the next frame tries again, and the one after is right.
TEST(TargetsRefused, AFrameFailsOrDegradesCleanlyAndTheNextTriesAgain) {
  struct Case {
    const char* what;
    GLenum format;
    int skip;      // creations of that format that go through first
    float scale;   // "Render_Scale": 1 Full, 3 50%
    float smooth;  // "Edge_Smooth": above 0 the stabiliser runs
    Expect expect;
  };
  // Field-grid targets (RGBA16F) are made mask, scratch, mask field 0 and 1, motion 0 and 1,
  // physics 0, spring 0, inertia, physics 1, spring 1; RGBA8 ones the stabiliser's two sides
  // when it runs, then the scaled output.
  const Case cases[] = {
      {"first field target", GL_RGBA16F, 0, 1, 0, Expect::Fails},
      {"last field target", GL_RGBA16F, 10, 1, 0, Expect::Fails},
      {"stabiliser side", GL_RGBA8, 0, 1, 0.8f, Expect::Draws},
      {"scaled output target", GL_RGBA8, 0, 3, 0, Expect::Draws},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    auto instance = Make(error);
    ASSERT_TRUE(instance) << error;
    ASSERT_TRUE(Set(*instance, "Render_Scale", c.scale) && Set(*instance, "Edge_Smooth", c.smooth));
    const Image opaque(64, 36, {90, 160, 30, 255});
    const vexhost::InputTexture input(opaque);
    const vexhost::OutputTarget out(64, 36);
    glfault::FailTextures(c.format, c.skip, 2);
    for (int frame = 0; frame < 2; ++frame) {
      EXPECT_TRUE(instance->SetTime(frame / 60.0));
      out.Clear({1, 2, 3, 4});
      out.Bind();
      const FFUInt32 answer = Checked("a frame without the target", [&] { return instance->Process(input, out); });
      EXPECT_EQ(answer, c.expect == Expect::Fails ? 0xFFFFFFFFu : 0u) << "frame " << frame;
      EXPECT_TRUE(out.Read() == (c.expect == Expect::Fails ? Image(64, 36, {1, 2, 3, 4}) : opaque))
          << "nothing drawn, or the frame drawn directly at full size";
      EXPECT_EQ(glfault::Refused(), frame + 1) << "tried again";
    }
    glfault::Reset();
    ASSERT_TRUE(Set(*instance, "Render_Scale", 1) && Set(*instance, "Edge_Smooth", 0));
    ExpectSaneFrame(*instance, 2.0 / 60);
    EXPECT_TRUE(Checked("de-instantiate", [&] { return instance->Deinstantiate(); }));
  }
}

}  // namespace
