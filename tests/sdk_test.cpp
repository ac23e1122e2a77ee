// The host-SDK layer's GL path with small effects of the tests' own, driven through the same
// dispatcher that stands behind the plug-in's plugMain: default uniforms and the frame clock,
// program sharing, and a text that does not compile.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dispatch.h"
#include "float_target.h"
#include "gl_context_key.h"
#include "effects/kemo_sunwraith.h"
#include "gl_context.h"
#include "gl_objects.h"
#include "render_target.h"
#include "shader.h"

namespace {

// Writes its default uniforms and one parameter into the pixel, as floats.
class Probe : public ffglqs::Effect {
 public:
  static const char* text;
  Probe() {
    AddParam(ffglqs::ParamRange::Create("Gain", 0.25f, {0, 4}));
    SetFragmentShader(text);
  }
  FFResult Render(const ProcessOpenGLStruct&) override {
    quad_.Draw();
    return ffgl::kSuccess;
  }
};
const char* Probe::text =
    "void main() { fragColor = vec4(float(frame) + Gain, time, deltaTime, bpm + phase + resolution.x); }\n";

FFResult MakeProbe(CFFGLPlugin** out) {
  *out = new Probe();
  return ffgl::kSuccess;
}

ffgl::PluginDescription Description(FFResult (*factory)(CFFGLPlugin**)) {
  ffgl::PluginDescription d;
  std::memset(&d, 0, sizeof d);
  d.factory = factory;
  return d;
}

FFMixed Call(const ffgl::PluginDescription& d, FFUInt32 code, void* p, FFInstanceID instance = nullptr) {
  FFMixed m;
  m.PointerValue = p;
  return ffgl::Dispatch(d, code, m, instance);
}

class SdkGl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("FX_VAVI_CLOCK", "1", 1);  // before any clock update in this process
    std::string error;
    gl = vexhost::GlContext::Create(error).release();
    ASSERT_NE(gl, nullptr) << error;
  }
  static vexhost::GlContext* gl;
};
vexhost::GlContext* SdkGl::gl = nullptr;

TEST_F(SdkGl, DefaultUniformsFollowTheFrameClock) {
  const auto d = Description(MakeProbe);
  vextest::FloatTarget out(4, 4);
  FFGLViewportStruct viewport{0, 0, 4, 4};
  FFInstanceID instance = Call(d, ffgl::kInstantiateGL, &viewport).PointerValue;
  ASSERT_NE(reinterpret_cast<uintptr_t>(instance), 0xFFFFFFFFu);
  SetBeatinfoStruct beat{128.0f, 0.5f};
  ASSERT_EQ(Call(d, ffgl::kSetBeatInfo, &beat, instance).UIntValue, 0u);

  // With FX_VAVI_CLOCK the shader time is the host time; steps are limited to 0 ... 0.25.
  struct Step {
    double host;
    float time, dt;
  };
  const Step steps[] = {{1.0, 1.0f, 0.25f}, {1.1, 1.1f, 0.1f}, {5.0, 5.0f, 0.25f}, {4.9, 4.9f, 0.0f},
                        {4097.5, 1.5f, 0.0f}};
  int frame = 0;
  for (const Step& s : steps) {
    double host = s.host;
    ASSERT_EQ(Call(d, ffgl::kSetTime, &host, instance).UIntValue, 0u);
    FFGLTextureStruct tex{4, 4, 4, 4, 0};
    FFGLTextureStruct* texs[] = {&tex};
    ProcessOpenGLStruct frameRecord{1, texs, out.fbo};
    ASSERT_EQ(Call(d, ffgl::kProcessOpenGL, &frameRecord, instance).UIntValue, 0u);
    const std::vector<float> pixels = out.Read();
    const float* px = &pixels[(4 + 1) * 4];
    ++frame;
    EXPECT_FLOAT_EQ(px[0], static_cast<float>(frame) + 0.25f) << "frame number and the parameter uniform";
    EXPECT_FLOAT_EQ(px[1], s.time) << s.host;
    EXPECT_NEAR(px[2], s.dt, 1e-6) << s.host;
    EXPECT_FLOAT_EQ(px[3], 128.0f + 0.5f + 4.0f);
  }
  EXPECT_EQ(Call(d, ffgl::kDeinstantiateGL, nullptr, instance).UIntValue, 0u);
}

TEST_F(SdkGl, InstancesShareOneProgramPerText) {
  const auto d = Description(MakeProbe);
  FFGLViewportStruct viewport{0, 0, 4, 4};
  const size_t before = ffgl::SharedProgramCount();
  FFInstanceID a = Call(d, ffgl::kInstantiateGL, &viewport).PointerValue;
  FFInstanceID b = Call(d, ffgl::kInstantiateGL, &viewport).PointerValue;
  EXPECT_EQ(ffgl::SharedProgramCount(), before + 1);
  EXPECT_EQ(Call(d, ffgl::kDeinstantiateGL, nullptr, a).UIntValue, 0u);
  EXPECT_EQ(ffgl::SharedProgramCount(), before + 1) << "the other instance still uses it";
  EXPECT_EQ(Call(d, ffgl::kDeinstantiateGL, nullptr, b).UIntValue, 0u);
  EXPECT_EQ(ffgl::SharedProgramCount(), before);
}

// Two owners of one started build: each waits or asks for it on its own, a failure is logged once
// and gives the program back to both, and the same texts are then built anew.
TEST_F(SdkGl, AStartedBuildIsSharedAndItsFailureGivenBackToEveryOwner) {
  const std::string vertex = "#version 410 core\nvoid main() { gl_Position = vec4(0.0); }\n";
  const struct Case {
    const char* what;
    const char* fragment;
    bool builds;
  } cases[] = {
      {"builds", "#version 410 core\nout vec4 c;\nuniform float g;\nvoid main() { c = vec4(g); }\n", true},
      {"does not compile", "#version 410 core\nout vec4 c;\nvoid main() { c = missing; }\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t programs = ffgl::SharedProgramCount();
    ffgl::Shader first, second;
    ASSERT_TRUE(first.Start(vertex, c.fragment));
    ASSERT_TRUE(second.Start(vertex, c.fragment));
    EXPECT_EQ(first.GetGLID(), second.GetGLID());
    EXPECT_EQ(ffgl::SharedProgramCount(), programs + 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(first.Finish(), c.builds);
    // Asked without waiting where the driver builds in parallel, else waited for.
    EXPECT_EQ(ffgl::ParallelCompile() ? second.Poll() : second.Finish(), c.builds);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("Fragment Shader error: ") == 0 && printed.find("error", 24) == printed.rfind("error"),
              !c.builds)
        << "one log line for the failure, none without: " << printed;
    EXPECT_EQ(first.IsReady(), c.builds);
    EXPECT_EQ(second.Started(), c.builds);
    EXPECT_EQ(first.Location("g") >= 0, c.builds);
    EXPECT_EQ(ffgl::SharedProgramCount(), programs + (c.builds ? 1 : 0));
    // The same texts again: shared when built, a new try (failing again) when not.
    ffgl::Shader third;
    testing::internal::CaptureStdout();
    EXPECT_EQ(third.Compile(vertex, c.fragment), c.builds);
    testing::internal::GetCapturedStdout();
    if (c.builds) {
      EXPECT_EQ(third.GetGLID(), first.GetGLID());
    }
    first.FreeGLResources();
    second.FreeGLResources();
    third.FreeGLResources();
    EXPECT_EQ(ffgl::SharedProgramCount(), programs);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "a deleted program asked about";
  }
}

// A context's generation lives while anything holds it; a context the plug-in meets later at the
// same address (the old one destroyed, a new one made where it was) gets a new one.
TEST(ContextGeneration, KeptWhileHeldNewOnceNothingHoldsIt) {
  const int first = 0, second = 0;
  unsigned long long old = 0;
  {
    ffgl::ContextHold made(&first);
    old = made.generation();
    EXPECT_NE(old, 0u);
    {
      ffgl::ContextHold instance(&first);
      EXPECT_EQ(instance.generation(), old);
      const ffgl::ContextHold moved(std::move(instance));
      EXPECT_EQ(moved.generation(), old);
      EXPECT_EQ(instance.generation(), 0u);
    }
    EXPECT_EQ(ffgl::ContextHold(&first).generation(), old) << "still held";
    EXPECT_NE(ffgl::ContextHold(&second).generation(), old) << "another context";
  }
  const ffgl::ContextHold later(&first);
  EXPECT_NE(later.generation(), 0u);
  EXPECT_NE(later.generation(), old) << "a context at a dead one's address starts afresh";
  EXPECT_EQ(ffgl::ContextHold(nullptr).generation(), 0u);
}

// A program kept under a context whose last hold has gone is not shared with the context met
// later at its address: there the name may be nothing, or one of the host's programs.
TEST_F(SdkGl, AProgramOfAContextGoneIsNotHandedToOneAtItsAddress) {
  const std::string vertex = "#version 410 core\nvoid main() { gl_Position = vec4(0.0); }\n";
  const std::string fragment = "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(0.5); }\n";
  ffgl::Shader kept;
  {
    const ffgl::ContextHold gone;
    ASSERT_TRUE(kept.Compile(vertex, fragment));
  }
  const size_t links = ffgl::ProgramLinkCount();
  const ffgl::ContextHold fresh;
  ffgl::Shader shader;
  ASSERT_TRUE(shader.Compile(vertex, fragment));
  EXPECT_NE(shader.GetGLID(), kept.GetGLID());
  EXPECT_EQ(ffgl::ProgramLinkCount(), links + 1);
  shader.FreeGLResources();
  kept.FreeGLResources();
}

// Stands in for a driver call that takes long: the program deletion waits until the other
// thread's build is done (or, should that build wait for this deletion, until 30 s are over).
struct SlowDelete {
  static inline PFNGLDELETEPROGRAMPROC real = nullptr;
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline bool otherDone = false;
  static inline bool waitedInVain = false;
  static void GLAPIENTRY Delete(GLuint program) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(30), [] { return otherDone; })) waitedInVain = true;
    real(program);
  }
};

// Two outputs, a context each: while one gives a program back through a slow driver call, the
// other builds and shares programs without waiting for it.
TEST_F(SdkGl, AProgramGivenBackSlowlyOnOneThreadHoldsUpNoOtherThread) {
  const std::string vertex = "#version 410 core\nvoid main() { gl_Position = vec4(0.0); }\n";
  const std::string fragment = "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(0.25); }\n";
  std::string error;
  auto other = vexhost::GlContext::Create(error);
  ASSERT_TRUE(other) << error;
  other->Detach();
  gl->MakeCurrent();
  ffgl::Shader mine;
  ASSERT_TRUE(mine.Compile(vertex, fragment));

  SlowDelete::real = glDeleteProgram;
  SlowDelete::otherDone = false;
  SlowDelete::waitedInVain = false;
  glDeleteProgram = SlowDelete::Delete;
  bool built = false;
  std::thread output([&] {
    other->MakeCurrent();
    ffgl::Shader theirs;
    built = theirs.Compile(vertex, fragment);
    {
      std::lock_guard<std::mutex> lock(SlowDelete::mutex);
      SlowDelete::otherDone = true;
    }
    SlowDelete::changed.notify_all();
    theirs.FreeGLResources();
    other->Detach();
  });
  mine.FreeGLResources();
  output.join();
  glDeleteProgram = SlowDelete::real;
  EXPECT_TRUE(built);
  EXPECT_FALSE(SlowDelete::waitedInVain) << "the other thread's build waited for this thread's driver call";
  other.reset();
  gl->MakeCurrent();
}

// The real effect's text with a fault: the build log goes to standard output and the
// instantiation fails without leaving an instance behind.
class Broken : public FXBase {
 public:
  Broken() { FrameworkSetup("void main() { fragColor = undefinedThing; }\n", 1, 7, 0); }
};

TEST_F(SdkGl, AnEffectTextThatDoesNotCompileFailsTheInstantiation) {
  const auto d = Description([](CFFGLPlugin** out) -> FFResult {
    *out = new Broken();
    return ffgl::kSuccess;
  });
  FFGLViewportStruct viewport{0, 0, 64, 64};
  const size_t programs = ffgl::SharedProgramCount();
  testing::internal::CaptureStdout();
  FFMixed answer = Call(d, ffgl::kInstantiateGL, &viewport);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(answer.PointerValue), 0xFFFFFFFFu);
  EXPECT_EQ(printed.rfind("Fragment Shader error: ", 0), 0u) << printed;
  EXPECT_NE(printed.find("undefinedThing"), std::string::npos) << printed;
  EXPECT_EQ(ffgl::SharedProgramCount(), programs) << "nothing built is kept";
}

// A move-assignment into an object that holds GL names gives those names back: none is lost, and
// the target holds the source's objects afterwards.
TEST_F(SdkGl, MoveAssignmentReleasesWhatItOverwrites) {
  const auto freed = [](const std::function<void()>& assign) {
    const long before = vextest::LiveGlObjects();
    assign();
    return before - vextest::LiveGlObjects();
  };
  {
    ffgl::RenderTarget a, b;
    ASSERT_TRUE(a.Initialise(8, 8, GL_RGBA8) && b.Initialise(4, 4, GL_RGBA16F));
    const GLuint fbo = b.GetFBOID(), texture = b.GetTextureID();
    EXPECT_EQ(freed([&] { a = std::move(b); }), 2) << "a render target's framebuffer and texture";
    EXPECT_EQ(a.GetFBOID(), fbo);
    EXPECT_EQ(a.GetTextureID(), texture);
    EXPECT_EQ(a.Width(), 4);
    EXPECT_FALSE(b.Exists());
    a.Release();
  }
  {
    ffgl::StencilBuffer a, b;
    ASSERT_TRUE(a.Initialise(8, 8) && b.Initialise(4, 4));
    const GLuint renderbuffer = b.GetID();
    EXPECT_EQ(freed([&] { a = std::move(b); }), 1) << "a stencil buffer's renderbuffer";
    EXPECT_EQ(a.GetID(), renderbuffer);
    EXPECT_FALSE(b.Exists());
    a.Release();
  }
  {
    ffgl::ScreenQuad a, b;
    ASSERT_TRUE(a.Initialise() && b.Initialise());
    EXPECT_EQ(freed([&] { a = std::move(b); }), 2) << "a screen quad's vertex array and buffer";
    a.Release();
  }
  {
    const std::string vertex = "#version 410 core\nin vec4 vPosition;\nvoid main() { gl_Position = vPosition; }\n";
    const auto fragment = [](const char* colour) {
      return std::string("#version 410 core\nout vec4 fragColor;\nvoid main() { fragColor = ") + colour + "; }\n";
    };
    ffgl::Shader a, b;
    ASSERT_TRUE(a.Compile(vertex, fragment("vec4(1.0)")) && b.Compile(vertex, fragment("vec4(0.5)")));
    const GLuint program = b.GetGLID();
    const size_t shared = ffgl::SharedProgramCount();
    EXPECT_EQ(freed([&] { a = std::move(b); }), 1) << "a shader's program, its only user gone";
    EXPECT_EQ(ffgl::SharedProgramCount(), shared - 1);
    EXPECT_EQ(a.GetGLID(), program);
    EXPECT_FALSE(b.IsReady());
    a.FreeGLResources();
  }
}

}  // namespace
