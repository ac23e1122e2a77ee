// A host's own GL state around a frame, through the built plug-in's plugMain: a scissor box,
// rasterizer discard, face culling, a polygon mode, viewport and scissor of another index of the
// viewport array, an occlusion query or a conditional render of the host's, a GL error of each
// kind left pending, a GL that keeps answering an error, an exception inside a frame, and the
// host's own timer query across a frame. The picture is the one drawn without that state, also
// where the state comes on after frames drawn without it; the host gets its state back, and no GL
// error is left but the host's own. Each test runs in a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gl_context.h"
#include "gl_fault.h"
#include "gl_helpers.h"
#include "host.h"
#include "plugin_rig.h"
#include "sample.h"

namespace {

using vexhost::Image;
using vextest::Make;
using vextest::R;
using vextest::Settings;

// The shader time follows the host time, so two instances fed the same times draw the same
// picture; set before the environment loads the plug-in.
const bool vaviClock = [] {
  static char setting[] = "FX_VAVI_CLOCK=1";
  return putenv(setting) == 0;
}();

constexpr int kW = 320, kH = 180;
constexpr int kFrames = 4;

// What the frame draws: the defaults, and the two that ask the GPU (the motion reveal at full
// weight, and debris); a still person, whose trail soon reveals nothing, for the reveal's other
// answer; and a render scale that draws into a pooled target and stretches it into the host's.
struct Look {
  const char* what;
  Settings settings;
  bool still = false;
};
const Look kLooks[] = {
    {"defaults", {}},
    {"motion reveal", {{"Motion_Mode", 1.0f}, {"Motion", 1.0f}}},
    {"motion reveal, still person", {{"Motion_Mode", 1.0f}, {"Motion", 1.0f}}, true},
    {"Sparks", {{"Material", 9.0f}, {"Debris", 1.0f}}},
    {"render scale 50 %", {{"Render_Scale", 3.0f}}},
};

struct Difference {
  int pixels = 0;   // pixels with any channel apart
  int largest = 0;  // largest channel difference, of 255
  int clear = 0;    // fully transparent pixels of the picture compared
};

Difference Compare(const Image& picture, const Image& reference) {
  Difference d;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const vexhost::Rgba a = picture.At(x, y), b = reference.At(x, y);
      const int apart = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b), std::abs(a.a - b.a)});
      d.pixels += apart > 0 ? 1 : 0;
      d.largest = std::max(d.largest, apart);
      d.clear += a.a == 0 ? 1 : 0;
    }
  return d;
}

// The sample clip's frames as input textures, made at first use and released before the rig's
// context goes (environments are torn down in the reverse order of their registration).
std::vector<std::unique_ptr<vexhost::InputTexture>> clip;
class ReleaseClip : public ::testing::Environment {
  void TearDown() override { clip.clear(); }
};
const ::testing::Environment* const kReleaseClip = ::testing::AddGlobalTestEnvironment(new ReleaseClip);

// The sample clip's moving person, frame n.
const vexhost::InputTexture& Input(int n) {
  while (static_cast<int>(clip.size()) <= n) {
    const int frame = static_cast<int>(clip.size());
    clip.push_back(std::make_unique<vexhost::InputTexture>(vexhost::SampleFrame(kW, kH, frame)));
  }
  return *clip[static_cast<size_t>(n)];
}

// The look's frames with nothing of the host's around them, from a fresh instance.
std::vector<Image> Reference(const Look& look) {
  auto instance = Make(kW, kH, look.settings);
  vexhost::OutputTarget out(kW, kH);
  std::vector<Image> pictures;
  for (int n = 0; n < kFrames; ++n) {
    EXPECT_TRUE(instance->SetTime(n / 30.0));
    EXPECT_EQ(instance->Process(Input(look.still ? 0 : n), out), 0u);
    pictures.push_back(out.Read());
  }
  EXPECT_TRUE(instance->Deinstantiate());
  return pictures;
}

// A query object with a result of "samples passed": a point drawn into a target of its own.
GLuint PassedQuery() {
  static const char* vertex = "#version 410 core\nvoid main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
  static const char* fragment = "#version 410 core\nout vec4 colour;\nvoid main() { colour = vec4(1.0); }\n";
  const GLuint program = glCreateProgram();
  for (const auto& [type, text] : {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    glAttachShader(program, shader);
    glDeleteShader(shader);
  }
  glLinkProgram(program);
  const vexhost::OutputTarget target(1, 1);
  target.Bind();
  GLuint vao = 0, query = 0;
  glGenVertexArrays(1, &vao);
  glGenQueries(1, &query);
  glUseProgram(program);
  glBindVertexArray(vao);
  glBeginQuery(GL_ANY_SAMPLES_PASSED, query);
  glDrawArrays(GL_POINTS, 0, 1);
  glEndQuery(GL_ANY_SAMPLES_PASSED);
  glBindVertexArray(0);
  glUseProgram(0);
  glDeleteVertexArrays(1, &vao);
  glDeleteProgram(program);
  GLuint passed = 0;
  glGetQueryObjectuiv(query, GL_QUERY_RESULT, &passed);
  EXPECT_EQ(passed, 1u);
  return query;
}

// Whether a conditional render is in progress: beginning one then fails.
bool ConditionalRenderActive(GLuint query) {
  glBeginConditionalRender(query, GL_QUERY_WAIT);
  if (glGetError() != GL_NO_ERROR) return true;
  glEndConditionalRender();
  return false;
}

GLint CurrentQuery(GLenum target) {
  GLint current = 0;
  glGetQueryiv(target, GL_CURRENT_QUERY, &current);
  return current;
}

// One frame into `out`, bound as the host left it: the host's viewport array stays as it set it
// (binding the output again would set every index of it).
FFUInt32 ProcessBound(vexhost::Instance& instance, const vexhost::InputTexture& input, const vexhost::OutputTarget& out) {
  FFGLTextureStruct texture = input.Record();
  FFGLTextureStruct* textures[] = {&texture};
  ProcessOpenGLStruct frame{1, textures, out.framebuffer()};
  return instance.Process(frame);
}

// Host state set before a frame and taken off after it; `unset` also checks what the host's own
// calls find after the frame (its end of a query must still work). A GL that keeps answering an
// error refuses every target the plug-in makes, so that state never comes on the first frame.
struct HostState {
  const char* what;
  std::function<void()> set, unset;
  bool onFirstFrame = true;
};

// Which frames the host's state is on for: every frame, or a host whose state changes mid-show
// (on from the second frame, off again for the last), after frames the instance drew without it.
struct Schedule {
  const char* what;
  bool (*on)(int frame);
};
const Schedule kSchedules[] = {
    {"every frame", [](int) { return true; }},
    {"on for the second and third frames", [](int n) { return n == 1 || n == 2; }},
};

std::vector<HostState> HostStates() {
  static GLuint passed = 0;
  if (!passed) passed = PassedQuery();
  auto query = [](const char* what, GLenum target) {
    GLuint hostQuery = 0;  // a query object keeps the target it was first begun with
    glGenQueries(1, &hostQuery);
    return HostState{what, [target, hostQuery] { glBeginQuery(target, hostQuery); },
                     [target, hostQuery] {
                       glEndQuery(target);
                       EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the host's glEndQuery";
                       GLuint result = 0;
                       glGetQueryObjectuiv(hostQuery, GL_QUERY_RESULT, &result);
                       EXPECT_GT(result, 0u) << "the host's query counts the frame's samples";
                     }};
  };
  return {
      {"scissor (1, 0, W - 1, H)",
       [] {
         glEnable(GL_SCISSOR_TEST);
         glScissor(1, 0, kW - 1, kH);
       },
       [] {
         glDisable(GL_SCISSOR_TEST);
         glScissor(0, 0, kW, kH);
       }},
      {"rasterizer discard", [] { glEnable(GL_RASTERIZER_DISCARD); }, [] { glDisable(GL_RASTERIZER_DISCARD); }},
      {"culling front and back",
       [] {
         glEnable(GL_CULL_FACE);
         glCullFace(GL_FRONT_AND_BACK);
       },
       [] {
         glDisable(GL_CULL_FACE);
         glCullFace(GL_BACK);
       }},
      {"polygon mode line", [] { glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); },
       [] { glPolygonMode(GL_FRONT_AND_BACK, GL_FILL); }},
      {"polygon mode point", [] { glPolygonMode(GL_FRONT_AND_BACK, GL_POINT); },
       [] { glPolygonMode(GL_FRONT_AND_BACK, GL_FILL); }},
      {"viewport and scissor of index 1 apart from index 0",
       [] {
         // Draws use index 0 only; a geometry stage of the host's may pick the others.
         glViewportIndexedf(1, 5, 6, 70, 80);
         glScissorIndexed(1, 2, 3, 40, 50);
         glEnablei(GL_SCISSOR_TEST, 0);
         glDisablei(GL_SCISSOR_TEST, 1);
         glScissorIndexed(0, 1, 0, kW - 1, kH);
       },
       [] {
         glDisable(GL_SCISSOR_TEST);
         glScissor(0, 0, kW, kH);
         glViewport(0, 0, kW, kH);
       }},
      query("occlusion query, any samples passed", GL_ANY_SAMPLES_PASSED),
      query("occlusion query, samples passed", GL_SAMPLES_PASSED),
      query("occlusion query, any samples passed conservative", GL_ANY_SAMPLES_PASSED_CONSERVATIVE),
      {"conditional render", [] { glBeginConditionalRender(passed, GL_QUERY_WAIT); },
       [] {
         glEndConditionalRender();
         EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the host's glEndConditionalRender";
       }},
      {"a GL that keeps answering an error", [] { glfault::AnswerErrors(1000000); },
       [] {
         // A few bounded drains a frame.
         EXPECT_LE(glfault::ErrorsAnswered(), 100) << "glGetError calls in one frame";
         glfault::AnswerErrors(0);
       },
       false},
  };
}

// Every look, every host state, on every frame and changing mid-show: the picture of each frame,
// the host's state handed back, no error left.
TEST(HostState, FramesDoNotDependOnTheHostsState) {
  const bool conservative = GLEW_VERSION_4_3 || GLEW_ARB_ES3_compatibility;
  for (const Look& look : kLooks) {
    SCOPED_TRACE(look.what);
    const std::vector<Image> reference = Reference(look);
    for (const HostState& state : HostStates()) {
      if (!conservative && std::string(state.what).find("conservative") != std::string::npos) continue;
      for (const Schedule& schedule : kSchedules) {
        if (!state.onFirstFrame && schedule.on(0)) continue;
        SCOPED_TRACE(std::string(state.what) + ", " + schedule.what);
        auto instance = Make(kW, kH, look.settings);
        ASSERT_TRUE(instance);
        vexhost::OutputTarget out(kW, kH);
        Difference all;
        for (int n = 0; n < kFrames; ++n) {
          SCOPED_TRACE("frame " + std::to_string(n));
          EXPECT_TRUE(instance->SetTime(n / 30.0));
          out.Bind();
          const bool set = schedule.on(n);
          if (set) state.set();
          const auto before = vexhost::GlStateSnapshot::Capture();
          const FFUInt32 answer = ProcessBound(*instance, Input(look.still ? 0 : n), out);
          EXPECT_EQ(before.Diff(vexhost::GlStateSnapshot::Capture()), "") << "state handed back";
          if (set) state.unset();
          EXPECT_EQ(answer, 0u);
          EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
          const Difference d = Compare(out.Read(), reference[static_cast<size_t>(n)]);
          EXPECT_LE(d.largest, 2) << d.pixels << " of " << kW * kH << " pixels differ, largest difference "
                                  << d.largest << "/255; " << d.clear << " fully transparent";
          all.pixels += d.pixels;
          all.largest = std::max(all.largest, d.largest);
        }
        std::printf("%s, %s, %s: %d of %d pixels differ over %d frames, largest difference %d/255\n", look.what,
                    state.what, schedule.what, all.pixels, kFrames * kW * kH, kFrames, all.largest);
        EXPECT_TRUE(instance->Deinstantiate());
      }
    }
  }
}

// Instantiation on a GL that keeps answering an error: a clear failure after a bounded number
// of glGetError calls, and a working instance once the GL is sane again.
TEST(HostState, InstantiationOnAGlThatKeepsAnsweringAnError) {
  std::string error;
  ASSERT_TRUE(R().host->Instantiate(kW, kH, error)) << error;  // the GL loaded first
  const auto before = vexhost::GlStateSnapshot::Capture();
  glfault::AnswerErrors(1000000);
  auto refused = R().host->Instantiate(kW, kH, error);
  const long answered = glfault::ErrorsAnswered();
  glfault::AnswerErrors(0);
  EXPECT_FALSE(refused);
  EXPECT_LE(answered, 100) << "glGetError calls in one instantiation";
  EXPECT_EQ(before.Diff(vexhost::GlStateSnapshot::Capture()), "");
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  auto instance = Make(kW, kH, {});
  ASSERT_TRUE(instance);
  vexhost::OutputTarget out(kW, kH);
  EXPECT_EQ(instance->Process(Input(0), out), 0u);
}

// Each error GL can leave pending, raised as a host's own mistaken call would raise it.
struct PendingError {
  GLenum code;
  const char* name;
  std::function<void()> raise;
};

std::vector<PendingError> PendingErrors() {
  static GLuint incomplete = 0, buffer = 0;  // a framebuffer with nothing attached; a buffer
  if (!incomplete) {
    glGenFramebuffers(1, &incomplete);
    glGenBuffers(1, &buffer);
  }
  return {
      {GL_INVALID_ENUM, "GL_INVALID_ENUM", [] { glEnable(GL_TEXTURE_2D); }},
      {GL_INVALID_VALUE, "GL_INVALID_VALUE", [] { glViewport(0, 0, -1, -1); }},
      {GL_INVALID_OPERATION, "GL_INVALID_OPERATION", [] { glBindVertexArray(0x7FFFFFF); }},
      {GL_INVALID_FRAMEBUFFER_OPERATION, "GL_INVALID_FRAMEBUFFER_OPERATION",
       [] {
         GLint bound = 0;
         glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
         glBindFramebuffer(GL_DRAW_FRAMEBUFFER, incomplete);
         glClear(GL_COLOR_BUFFER_BIT);
         glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(bound));
       }},
      {GL_OUT_OF_MEMORY, "GL_OUT_OF_MEMORY",
       [] {
         glBindBuffer(GL_ARRAY_BUFFER, buffer);
         glBufferData(GL_ARRAY_BUFFER, GLsizeiptr{1} << 46, nullptr, GL_STATIC_DRAW);
         glBindBuffer(GL_ARRAY_BUFFER, 0);
       }},
  };
}

// What glGetError answers until it answers no error, at most four times.
std::vector<GLenum> Pending() {
  std::vector<GLenum> found;
  for (GLenum e = glGetError(); e != GL_NO_ERROR && found.size() < 4; e = glGetError()) found.push_back(e);
  return found;
}

// The error a host left pending before a call is the one its glGetError finds after it, and the
// only one: in an instantiation, a frame that makes its targets (the field grid, a pooled target
// at 50 % render scale), a frame that asks the GPU (the motion reveal at full weight, debris), and
// a de-instantiation.
TEST(HostState, TheHostsPendingErrorIsGivenBack) {
  {
    auto warm = Make(kW, kH, {});  // the GL loaded, the shared programs built
    ASSERT_TRUE(warm);
  }
  for (const PendingError& error : PendingErrors()) {
    SCOPED_TRACE(error.name);
    error.raise();
    ASSERT_EQ(Pending(), std::vector<GLenum>{error.code}) << "the test's own way of raising it";
    vexhost::OutputTarget out(kW, kH);
    const auto expect = [&](const char* call) {
      EXPECT_EQ(Pending(), std::vector<GLenum>{error.code}) << "after " << call;
    };
    for (const Look& look : {kLooks[0], kLooks[1], kLooks[3], kLooks[4]}) {
      SCOPED_TRACE(look.what);
      error.raise();
      std::string failure;
      auto instance = R().host->Instantiate(kW, kH, failure);
      expect("an instantiation");
      ASSERT_TRUE(instance) << failure;
      for (const auto& [name, value] : look.settings)
        ASSERT_TRUE(instance->SetParam(vexhost::FindParam(R().params, name)->index, value)) << name;
      for (int n = 0; n < kFrames; ++n) {
        EXPECT_TRUE(instance->SetTime(n / 30.0));
        out.Bind();
        error.raise();
        EXPECT_EQ(ProcessBound(*instance, Input(n), out), 0u);
        expect(n == 0 ? "the first frame, which makes the targets" : "a later frame");
      }
      error.raise();
      EXPECT_TRUE(instance->Deinstantiate());
      expect("a de-instantiation");
    }
  }
}

// An exception inside a frame, where a conditional render or an occlusion query of the plug-in's
// is active: the call answers FF_FAIL, nothing of the plug-in's stays active or bound, and the
// next frame is right again.
TEST(HostState, ExceptionInsideAFrameLeavesNothingActive) {
  struct Case {
    const char* what;
    glfault::Inside where;
    const Look& look;
  };
  const Case cases[] = {
      {"reveal, inside a conditional render", glfault::Inside::ConditionalRender, kLooks[1]},
      {"reveal, inside a question", glfault::Inside::OcclusionQuery, kLooks[1]},
      {"debris, inside a conditional render", glfault::Inside::ConditionalRender, kLooks[3]},
      {"debris, inside a question", glfault::Inside::OcclusionQuery, kLooks[3]},
  };
  const GLuint passed = PassedQuery();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Image> reference = Reference(c.look);
    auto instance = Make(kW, kH, c.look.settings);
    ASSERT_TRUE(instance);
    vexhost::OutputTarget out(kW, kH);
    for (int n = 0; n < kFrames; ++n) {
      SCOPED_TRACE("frame " + std::to_string(n));
      EXPECT_TRUE(instance->SetTime(n / 30.0));
      out.Bind();
      if (n == 1) glfault::ThrowInside(c.where);
      const auto before = vexhost::GlStateSnapshot::Capture();
      const FFUInt32 answer = instance->Process(Input(n), out);
      EXPECT_EQ(before.Diff(vexhost::GlStateSnapshot::Capture()), "") << "state handed back";
      EXPECT_FALSE(ConditionalRenderActive(passed)) << "a conditional render left active";
      for (GLenum target : {GL_ANY_SAMPLES_PASSED, GL_SAMPLES_PASSED, GL_TIME_ELAPSED})
        EXPECT_EQ(CurrentQuery(target), 0) << "a query left active, target 0x" << std::hex << target;
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      if (n == 1) {
        EXPECT_FALSE(glfault::ThrowArmed()) << "the frame drew nothing there";
        EXPECT_EQ(answer, ffgl::kFail);
        continue;
      }
      EXPECT_EQ(answer, 0u);
      if (n == 0) {
        EXPECT_TRUE(out.Read() == reference[0]);
      }
    }
    EXPECT_TRUE(instance->Deinstantiate());
  }
}

// The host's own GL_TIME_ELAPSED query held open across frames with the pass timer on
// (FX_PASS_TIMES, read when the library loads: run by its own test with it set): no error, and it
// times the whole frame, as the host's timestamps around it do.
TEST(HostTimer, ElapsedQueryAcrossAFrameWithPassTimes) {
  if (!std::getenv("FX_PASS_TIMES")) GTEST_SKIP() << "needs FX_PASS_TIMES set when the plug-in loads";
  auto instance = Make(kW, kH, {{"Material", 9.0f}, {"Render_Scale", 3.0f}});
  ASSERT_TRUE(instance);
  vexhost::OutputTarget out(kW, kH);
  GLuint queries[3] = {};
  glGenQueries(3, queries);
  {
    // llvmpipe answers the first elapsed-time query over any drawing with its clock's reading
    // instead of the time taken (seen with a lone clear as well): one such query first.
    glBeginQuery(GL_TIME_ELAPSED, queries[0]);
    out.Clear({0, 0, 0, 0});
    glEndQuery(GL_TIME_ELAPSED);
    GLuint64 ignored = 0;
    glGetQueryObjectui64v(queries[0], GL_QUERY_RESULT, &ignored);
  }
  for (int n = 0; n < kFrames; ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    EXPECT_TRUE(instance->SetTime(n / 30.0));
    out.Bind();
    glQueryCounter(queries[1], GL_TIMESTAMP);
    glBeginQuery(GL_TIME_ELAPSED, queries[0]);
    EXPECT_EQ(instance->Process(Input(n), out), 0u);
    glEndQuery(GL_TIME_ELAPSED);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the host's glEndQuery";
    glQueryCounter(queries[2], GL_TIMESTAMP);
    GLuint64 elapsed = 0, start = 0, end = 0;
    glGetQueryObjectui64v(queries[0], GL_QUERY_RESULT, &elapsed);
    glGetQueryObjectui64v(queries[1], GL_QUERY_RESULT, &start);
    glGetQueryObjectui64v(queries[2], GL_QUERY_RESULT, &end);
    const double span = static_cast<double>(end - start), timed = static_cast<double>(elapsed);
    std::printf("frame %d: the host's elapsed query %.3f ms, its timestamps %.3f ms apart\n", n, timed / 1e6,
                span / 1e6);
    EXPECT_GT(timed, 0.5 * span);
    EXPECT_LE(timed, 1.1 * span);
  }
  glDeleteQueries(3, queries);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
