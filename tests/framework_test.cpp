// The framework's GPU resources and frame pipeline seen from inside: size rules, target
// lifetimes, program and target sharing between instances, clean-up, the frame clock values it
// keeps, and the mask field compared with a CPU computation of the same formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "effects/kemo_sunwraith.h"
#include "gl_context_key.h"
#include "gl_environment.h"
#include "gl_fault.h"
#include "gl_helpers.h"

namespace {

// Field values are stored as half floats (11-bit mantissa: 2^-11 relative) and pass through
// three stored stages; 2e-3 covers that with room, and is far below any step the tests look for.
constexpr double kFieldTolerance = 2e-3;

const auto* const gl = ::testing::AddGlobalTestEnvironment(new vextest::GlEnvironment);

// One effect object driven the way the SDK's dispatcher drives it.
class Effect {
 public:
  explicit Effect(int width, int height) {
    ok_ = fx_.InitGL(Viewport(width, height)) == ffgl::kSuccess;
  }
  ~Effect() {
    if (ok_) fx_.DeInitGL();
  }
  bool ok() const { return ok_; }
  Kemo_Sunwraith& fx() { return fx_; }
  const fx::FieldSet& fields() const { return fx_.Fields(); }

  void Set(const char* name, float value) { ASSERT_TRUE(fx_.GetParam(std::string(name))->SetValue(value)) << name; }
  void Resize(int width, int height) { fx_.Resize(Viewport(width, height)); }
  void DeInit() {
    fx_.DeInitGL();
    ok_ = false;
  }
  bool ReInit(int width, int height) {
    ok_ = fx_.InitGL(Viewport(width, height)) == ffgl::kSuccess;
    return ok_;
  }
  FFResult Frame(const vexhost::InputTexture& input, const vexhost::OutputTarget& output, double hostTime = 0.0) {
    fx_.SetTime(hostTime);
    output.Bind();
    FFGLTextureStruct record = input.Record();
    FFGLTextureStruct* records[] = {&record};
    const ProcessOpenGLStruct frame{1, records, output.framebuffer()};
    return fx_.ProcessOpenGL(frame);
  }

 private:
  static FFGLViewportStruct Viewport(int width, int height) {
    return {0, 0, static_cast<FFUInt32>(width), static_cast<FFUInt32>(height)};
  }
  Kemo_Sunwraith fx_;
  bool ok_ = false;
};

vexhost::Image Flat(int width, int height, vexhost::Rgba colour) { return vexhost::Image(width, height, colour); }

GLuint CurrentMaskTexture(const fx::FieldSet& f) { return f.maskField.Current().GetTextureID(); }

struct Names {
  GLuint mask, scratch, field0, field1;
  bool operator==(const Names& o) const {
    return mask == o.mask && scratch == o.scratch && field0 == o.field0 && field1 == o.field1;
  }
};

Names FieldNames(const fx::FieldSet& f) {
  return {f.mask.GetTextureID(), f.scratch.GetTextureID(), f.maskField.Side(0).GetTextureID(),
          f.maskField.Side(1).GetTextureID()};
}

std::pair<GLint, GLint> TextureSize(GLuint texture) {
  GLint w = 0, h = 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  glBindTexture(GL_TEXTURE_2D, 0);
  return {w, h};
}

// ---------------------------------------------------------------- size rules

TEST(FieldGrid, HeightKeepsTheViewportAspect) {
  struct Case {
    FFUInt32 w, h;
    GLsizei fieldH;
  };
  const Case cases[] = {{1920, 1080, 270}, {1080, 1920, 853}, {0, 0, 480},
                        {20000, 100, 16},  {1280, 720, 270},  {480, 24, 24},
                        {16, 1000, 1920},  {1, 4000, 1920},   {100, 400, 1920}};
  for (const Case& c : cases) EXPECT_EQ(fx::FieldHeight(c.w, c.h), c.fieldH) << c.w << "x" << c.h;
}

TEST(FieldGrid, FieldSetFollowsTheViewportTheHostGave) {
  // The output framebuffer's size is irrelevant: the grid comes from the instance's viewport.
  struct Case {
    int w, h;
    GLint fieldH;
  };
  const vexhost::OutputTarget out(64, 36);
  const vexhost::InputTexture input(Flat(64, 36, {0, 0, 0, 0}));
  for (const Case& c : {Case{1920, 1080, 270}, Case{20000, 100, 16}, Case{0, 0, 480}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Effect e(c.w, c.h);
    ASSERT_TRUE(e.ok());
    ASSERT_EQ(e.Frame(input, out), ffgl::kSuccess);
    const fx::FieldSet& f = e.fields();
    EXPECT_EQ(f.width, 480);
    EXPECT_EQ(f.height, c.fieldH);
    for (GLuint t : {f.mask.GetTextureID(), f.scratch.GetTextureID(), f.maskField.Side(0).GetTextureID(),
                     f.maskField.Side(1).GetTextureID(), f.body.Side(1, fx::kPhysLayer).GetTextureID(),
                     f.body.Side(0, fx::kSpringLayer).GetTextureID(), f.inertia.GetTextureID()})
      EXPECT_EQ(TextureSize(t), std::make_pair(GLint{480}, c.fieldH)) << "texture " << t;
  }
}

// A still picture: nothing moves, so the motion history, the body's velocity, the spring's
// displacement and its low-pass all stay exactly 0 (no noise left above the flow's threshold).
TEST(FieldSet, AStillPictureLeavesTheMotionAndPhysicsFieldsAtZero) {
  const vexhost::OutputTarget out(64, 36);
  const vexhost::InputTexture input(Flat(64, 36, {200, 100, 50, 255}));
  Effect e(3840, 2160);  // a size at which the inertia pre-blur runs
  ASSERT_TRUE(e.ok());
  for (int i = 0; i < 6; ++i) ASSERT_EQ(e.Frame(input, out, i / 60.0), ffgl::kSuccess);
  const fx::FieldSet& f = e.fields();
  struct Probe {
    GLuint texture;
    int channels;  // leading channels that must be 0
  };
  for (const Probe& p : {Probe{f.motion.Current().GetTextureID(), 2}, Probe{f.body.Side(0, fx::kPhysLayer).GetTextureID(), 4},
                         Probe{f.body.Side(1, fx::kPhysLayer).GetTextureID(), 4},
                         Probe{f.body.Current(fx::kSpringLayer).GetTextureID(), 2}, Probe{f.inertia.GetTextureID(), 2}}) {
    std::vector<float> texels(static_cast<size_t>(f.width) * f.height * 4, -1.0f);
    glBindTexture(GL_TEXTURE_2D, p.texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    long nonZero = 0;
    for (size_t i = 0; i < texels.size(); i += 4)
      for (int c = 0; c < p.channels; ++c) nonZero += texels[i + c] != 0.0f;
    EXPECT_EQ(nonZero, 0) << "texture " << p.texture;
  }
}

// A driver that makes the stencil buffer but cannot draw into the physics framebuffer with it
// attached: the rest classes are left out (the physics then runs every texel), and the frames go
// on. Without the refusal the same set keeps its stencil, so the check is what decides.
TEST(FieldSet, AStencilTheDriverCannotDrawWithIsLeftOut) {
  const vexhost::OutputTarget out(64, 36);
  const vexhost::InputTexture input(Flat(64, 36, {200, 100, 50, 255}));
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "stencil attachment refused" : "every attachment taken");
    const int before = glfault::RefusedFramebuffers();
    glfault::RefuseStencilFramebuffers(refuse);
    Effect e(640, 360);
    ASSERT_TRUE(e.ok());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(e.Frame(input, out, i / 60.0), ffgl::kSuccess);
    glfault::RefuseStencilFramebuffers(false);
    EXPECT_EQ(glfault::RefusedFramebuffers() > before, refuse) << "the completeness check was asked";
    EXPECT_EQ(e.fields().stencil.Exists(), !refuse)
        << "a stencil buffer the physics framebuffer cannot be complete with is kept";
    EXPECT_TRUE(e.fields().body.Side(0, fx::kPhysLayer).Exists()) << "the physics runs without it";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

TEST(Stabiliser, RunsAtTheRenderSizeAndWarmsUpAgainAfterAPause) {
  // "50%" on a 1920 x 1080 viewport with a 1920 x 1080 input: the stabiliser works at 960 x 540.
  Effect e(1920, 1080);
  ASSERT_TRUE(e.ok());
  e.Set("Render_Scale", 3);
  const vexhost::OutputTarget out(1920, 1080);
  const vexhost::InputTexture input(Flat(1920, 1080, {90, 90, 90, 180}));
  const fx::InputStabiliser& stab = e.fx().Stabiliser();
  double t = 0;
  for (int n = 0; n < 3; ++n) ASSERT_EQ(e.Frame(input, out, t += 1 / 60.0), ffgl::kSuccess);
  EXPECT_TRUE(stab.Active());
  EXPECT_EQ(stab.Width(), 960);
  EXPECT_EQ(stab.Height(), 540);
  EXPECT_EQ(stab.Pair().warmup, 0);

  e.Set("Edge_Smooth", 0);  // "Scope" stays "Person"; no motion reveal: paused
  ASSERT_EQ(e.Frame(input, out, t += 1 / 60.0), ffgl::kSuccess);
  EXPECT_FALSE(stab.Active());
  e.Set("Edge_Smooth", 0.8f);
  ASSERT_EQ(e.Frame(input, out, t += 1 / 60.0), ffgl::kSuccess);
  EXPECT_TRUE(stab.Active());
  EXPECT_EQ(stab.Pair().warmup, 1) << "restarted at 2, one copying frame done";
  EXPECT_EQ(stab.Width(), 960) << "the targets were kept through the pause";
}

TEST(RenderScale, Table) {
  struct Case {
    float param;  // Render_Scale: 0 Auto, 1 Full, 2 75%, 3 50%
    GLsizei W, H;
    float scale;
    GLsizei w, h;
  };
  const Case cases[] = {
      {0, 3840, 2160, 1.0f, 3840, 2160},  {0, 4096, 2160, 1.0f, 4096, 2160}, {0, 5120, 2880, 0.75f, 3840, 2160},
      {0, 7680, 4320, 0.5f, 3840, 2160},  {0, 1920, 1080, 1.0f, 1920, 1080}, {0, 0, 0, 1.0f, 16, 16},
      {1, 7680, 4320, 1.0f, 7680, 4320},  {2, 1920, 1080, 0.75f, 1440, 810}, {3, 20, 20, 0.5f, 16, 16},
      {3, 1920, 1080, 0.5f, 960, 540},    {2.5f, 100, 100, 0.5f, 50, 50},    {1.4f, 5120, 2880, 1.0f, 5120, 2880},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.param) + " at " + std::to_string(c.W) + "x" + std::to_string(c.H));
    const float s = fx::RenderScale(c.param, c.W, c.H);
    EXPECT_EQ(s, c.scale);  // exact: 0.75 is sqrt(0.5625) with no rounding
    GLsizei w = 0, h = 0;
    fx::RenderSize(c.W, c.H, s, w, h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

TEST(RenderScale, HalfOnATinyViewportUsesAPooledTargetOfTheMinimumSize) {
  Effect e(20, 20);
  ASSERT_TRUE(e.ok());
  e.Set("Render_Scale", 3);
  const vexhost::OutputTarget out(20, 20);
  const vexhost::InputTexture input(Flat(20, 20, {90, 60, 30, 255}));
  ASSERT_EQ(e.Frame(input, out), ffgl::kSuccess);
  EXPECT_EQ(e.fx().ScaledWidth(), 16);
  EXPECT_EQ(e.fx().ScaledHeight(), 16);
  const ffgl::RenderTarget* target = fx::Target(e.fx().ScaledSlot());
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(TextureSize(target->GetTextureID()), std::make_pair(GLint{16}, GLint{16}));
}

// ---------------------------------------------------------------- target lifetimes

TEST(FieldSet, NewAspectRebuildsItRenderScaleAndSameAspectDoNot) {
  Effect e(1920, 1080);
  ASSERT_TRUE(e.ok());
  const vexhost::OutputTarget out(96, 54);
  const vexhost::InputTexture input(Flat(96, 54, {40, 80, 120, 255}));
  double t = 1.0;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(e.Frame(input, out, t += 0.02), ffgl::kSuccess);
  const Names first = FieldNames(e.fields());
  EXPECT_EQ(e.fields().maskField.warmup, 0);

  struct Step {
    const char* what;
    std::function<void()> change;
    bool rebuilds;
    GLsizei fieldH;
  };
  const Step steps[] = {
      {"render scale 50%", [&] { e.Set("Render_Scale", 3); }, false, 270},
      {"render scale 75%", [&] { e.Set("Render_Scale", 2); }, false, 270},
      {"same aspect, other size", [&] { e.Resize(1280, 720); }, false, 270},
      {"portrait", [&] { e.Resize(1080, 1920); }, true, 853},
      {"back to landscape", [&] { e.Resize(1920, 1080); }, true, 270},
  };
  Names before = first;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    ASSERT_EQ(e.Frame(input, out, t += 0.02), ffgl::kSuccess);
    const Names after = FieldNames(e.fields());
    EXPECT_EQ(e.fields().height, s.fieldH);
    if (s.rebuilds) {
      EXPECT_NE(after.mask, before.mask);
      EXPECT_NE(after.scratch, before.scratch);
      EXPECT_NE(after.field0, before.field0);
      EXPECT_NE(after.field1, before.field1);
      EXPECT_EQ(e.fields().maskField.warmup, 1) << "warm-up restarted at 2, one frame counted";
      EXPECT_NEAR(e.fx().FrameTimeStep(), 1.0f / 60, 1e-6) << "the last host time was forgotten";
    } else {
      EXPECT_TRUE(after == before);
      EXPECT_EQ(e.fields().maskField.warmup, 0);
      EXPECT_NEAR(e.fx().FrameTimeStep(), 0.02f, 1e-6);
    }
    // Settle the warm-up so the next step starts from a steady field set.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(e.Frame(input, out, t += 0.02), ffgl::kSuccess);
    before = FieldNames(e.fields());
  }
}

TEST(Sharing, TwoInstancesShareProgramsAndThePooledTarget) {
  const size_t programs = ffgl::SharedProgramCount();
  const size_t pool = fx::PoolSize();
  auto a = std::make_unique<Effect>(160, 90);
  ASSERT_TRUE(a->ok());
  const size_t perInstance = ffgl::SharedProgramCount() - programs;
  // Where the driver builds in parallel, the instantiation also starts what nothing can draw in
  // place of: six debris programs, four of the motion reveal, the blit.
  const bool early = ffgl::ParallelCompile();
  EXPECT_EQ(perInstance, early ? 24u : 13u)
      << "effect, mask (with the motion field), blur, physics in four rest classes with its mark and two rest passes, "
         "stabiliser, mask smoothing, inertia";
  auto b = std::make_unique<Effect>(160, 90);
  ASSERT_TRUE(b->ok());
  EXPECT_EQ(ffgl::SharedProgramCount(), programs + perInstance) << "the second instance links nothing";

  const vexhost::OutputTarget out(160, 90);
  const vexhost::InputTexture input(Flat(160, 90, {200, 100, 50, 255}));
  a->Set("Render_Scale", 3);
  b->Set("Render_Scale", 3);
  ASSERT_EQ(a->Frame(input, out), ffgl::kSuccess);
  ASSERT_EQ(b->Frame(input, out), ffgl::kSuccess);
  EXPECT_EQ(ffgl::SharedProgramCount(), programs + perInstance + (early ? 1 : 2))
      << "one variant of the main program for both, and the blit program unless started already";
  EXPECT_EQ(fx::PoolSize(), pool + 1);
  EXPECT_EQ(fx::Target(a->fx().ScaledSlot()), fx::Target(b->fx().ScaledSlot()));
  EXPECT_EQ(fx::PoolUsers(a->fx().ScaledSlot()), 2);

  const GLuint shared = fx::Target(b->fx().ScaledSlot())->GetTextureID();
  a.reset();  // DeInitGL
  EXPECT_EQ(fx::PoolSize(), pool + 1);
  EXPECT_EQ(fx::PoolUsers(b->fx().ScaledSlot()), 1);
  EXPECT_TRUE(glIsTexture(shared));
  ASSERT_EQ(b->Frame(input, out), ffgl::kSuccess);
  EXPECT_EQ(fx::Target(b->fx().ScaledSlot())->GetTextureID(), shared) << "still the same target";
  b.reset();
  EXPECT_EQ(fx::PoolSize(), pool);
  EXPECT_FALSE(glIsTexture(shared));
  EXPECT_EQ(ffgl::SharedProgramCount(), programs);
}

TEST(Sharing, MainProgramVariantsAreLinkedOncePerContextAndNotInSteadyFrames) {
  const vexhost::OutputTarget out(160, 90);
  const vexhost::InputTexture input(Flat(160, 90, {200, 100, 50, 128}));
  Effect a(160, 90);
  ASSERT_TRUE(a.ok());
  // Variants of the main program, and programs of any kind.
  size_t variants = fx::MainVariants::Links();
  size_t links = ffgl::ProgramLinkCount();
  const auto linked = [&](size_t& count, size_t now) {
    const size_t n = now - count;
    count = now;
    return n;
  };
  const auto variantsLinked = [&] { return linked(variants, fx::MainVariants::Links()); };
  const auto anyLinked = [&] { return linked(links, ffgl::ProgramLinkCount()); };
  ASSERT_EQ(a.Frame(input, out), ffgl::kSuccess);
  EXPECT_EQ(variantsLinked(), 1u) << "the variant the defaults need, on the first frame";
  anyLinked();
  Effect b(160, 90);
  ASSERT_TRUE(b.ok());
  ASSERT_EQ(b.Frame(input, out), ffgl::kSuccess);
  EXPECT_EQ(anyLinked(), 0u) << "a second instance links nothing";

  // Switching a stage on or off: one variant linked in the context, at the frame that first
  // needs it; nothing at all in the frames after, for the other instance, or to switch back.
  struct Row {
    const char* name;
    float value, back;
  };
  const Row rows[] = {{"Studio_3D", 1, 0}, {"Motion_Mode", 1, 0}, {"Volume_3D", 1, 0}, {"Inertia", 0, 1}};
  for (const Row& r : rows) {
    a.Set(r.name, r.value);
    ASSERT_EQ(a.Frame(input, out), ffgl::kSuccess);
    EXPECT_EQ(variantsLinked(), 1u) << r.name;
    anyLinked();  // a pass program may be built at its first use too
    for (int k = 0; k < 3; ++k) ASSERT_EQ(a.Frame(input, out), ffgl::kSuccess);
    b.Set(r.name, r.value);
    ASSERT_EQ(b.Frame(input, out), ffgl::kSuccess);
    EXPECT_EQ(anyLinked(), 0u) << r.name << ": steady frames and the second instance";
    a.Set(r.name, r.back);
    b.Set(r.name, r.back);
    ASSERT_EQ(a.Frame(input, out), ffgl::kSuccess);
    ASSERT_EQ(b.Frame(input, out), ffgl::kSuccess);
    EXPECT_EQ(anyLinked(), 0u) << r.name << ": back to the defaults";
  }
}

TEST(Sharing, AcquireAnotherSizeGivesTheOldTargetBack) {
  Effect e(160, 90);
  ASSERT_TRUE(e.ok());
  const size_t pool = fx::PoolSize();
  const vexhost::InputTexture input(Flat(160, 90, {200, 100, 50, 255}));
  e.Set("Render_Scale", 3);
  const vexhost::OutputTarget out(160, 90);
  ASSERT_EQ(e.Frame(input, out), ffgl::kSuccess);
  const GLuint half = fx::Target(e.fx().ScaledSlot())->GetTextureID();
  e.Set("Render_Scale", 2);
  ASSERT_EQ(e.Frame(input, out), ffgl::kSuccess);
  EXPECT_EQ(e.fx().ScaledWidth(), 120);
  EXPECT_EQ(fx::PoolSize(), pool + 1);
  EXPECT_FALSE(glIsTexture(half));
  // A full-size frame keeps its slot: only another size or clean-up gives it back.
  e.Set("Render_Scale", 1);
  ASSERT_EQ(e.Frame(input, out), ffgl::kSuccess);
  EXPECT_EQ(fx::PoolUsers(e.fx().ScaledSlot()), 1);
  EXPECT_EQ(fx::PoolSize(), pool + 1);
}

// ---------------------------------------------------------------- frame clock values

// A pooled target kept under a context whose last hold has gone is not handed to the context met
// later at its address, where its framebuffer name may be nothing or one of the host's.
TEST(Sharing, APooledTargetOfAContextGoneIsNotHandedToOneAtItsAddress) {
  fx::PoolSlot kept, slot;
  {
    const ffgl::ContextHold gone;
    ASSERT_TRUE(fx::Acquire(kept, 40, 30));
  }
  const ffgl::ContextHold fresh;
  ASSERT_TRUE(fx::Acquire(slot, 40, 30));
  EXPECT_NE(fx::Target(slot), fx::Target(kept));
  EXPECT_EQ(fx::PoolUsers(slot), 1);
  fx::Release(slot);
  fx::Release(kept);
}

TEST(FrameTimeStep, FollowsTheHostTimeWithinLimits) {
  struct Step {
    double hostTime;
    float dt;
  };
  // A fresh object: the first frame has no previous time.
  const Step steps[] = {
      {10.0, 1.0f / 60},         {10.0, 1.0f / 60},  // standing still
      {10.05, 0.05f},            {10.06, 0.01f},     {10.061, 1.0f / 240},  // too short
      {14.0, 1.0f / 15},                             // a pause of seconds
      {13.0, 1.0f / 60},                             // backwards
      {13.0 + 1.0 / 30, 1.0f / 30},
  };
  Effect e(64, 36);
  ASSERT_TRUE(e.ok());
  EXPECT_FLOAT_EQ(e.fx().FrameTimeStep(), 1.0f / 60);
  const vexhost::OutputTarget out(64, 36);
  const vexhost::InputTexture input(Flat(64, 36, {0, 0, 0, 0}));
  for (const Step& s : steps) {
    ASSERT_EQ(e.Frame(input, out, s.hostTime), ffgl::kSuccess);
    EXPECT_NEAR(e.fx().FrameTimeStep(), s.dt, 1e-6) << "host time " << s.hostTime;
  }
}

// The most widely used host counts its time in milliseconds, on a clock that runs with real
// time. Once half a second has shown the unit, the host time reads in seconds and the step is
// the frame's length again instead of the 1/15 s limit.
TEST(FrameTimeStep, HostsCountingInMilliseconds) {
  Effect e(64, 36);
  ASSERT_TRUE(e.ok());
  const vexhost::OutputTarget out(64, 36);
  const vexhost::InputTexture input(Flat(64, 36, {0, 0, 0, 0}));
  const auto start = std::chrono::steady_clock::now();
  double previous = 0, sent = 0;
  for (int n = 0; n < 40; ++n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
    previous = sent;
    sent = 57945.2 + std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(e.Frame(input, out, sent), ffgl::kSuccess);
  }
  EXPECT_EQ(e.fx().GetHostTime(), sent / 1000.0);
  const double step = std::clamp((sent - previous) / 1000.0, 1.0 / 240, 1.0 / 15);
  EXPECT_NEAR(e.fx().FrameTimeStep(), step, 1e-6);
}

TEST(BeatClock, CountsBarsOnAWrapOfThePhase) {
  struct Step {
    float phase;
    float beatClock;
  };
  const Step steps[] = {
      {0.2f, 0.2f}, {0.5f, 0.5f}, {0.3f, 0.3f},  // a small step back is no bar
      {0.95f, 0.95f}, {0.05f, 1.05f},            // a wrap is
      {0.6f, 1.6f}, {0.0f, 2.0f},  {0.0f, 2.0f},
  };
  Effect e(64, 36);
  ASSERT_TRUE(e.ok());
  const vexhost::OutputTarget out(64, 36);
  const vexhost::InputTexture input(Flat(64, 36, {0, 0, 0, 0}));
  for (const Step& s : steps) {
    e.fx().SetBeatInfo(120.0f, s.phase);
    ASSERT_EQ(e.Frame(input, out), ffgl::kSuccess);
    EXPECT_FLOAT_EQ(e.fx().BeatClock(), s.beatClock) << "phase " << s.phase;
  }
}

// Until the host sends beat information the bars run on the effect's own clock; the first beat
// information takes over without a jump in beatClock beyond one bar, and from then on the phase
// is the host's alone.
TEST(BeatClock, RunsOnItsOwnClockUntilTheHostSendsABeat) {
  const vexhost::OutputTarget out(64, 36);
  const vexhost::InputTexture input(Flat(64, 36, {0, 0, 0, 0}));
  for (float hostPhase : {0.0f, 0.3f, 0.6f, 0.99f}) {
    SCOPED_TRACE(hostPhase);
    Effect e(64, 36);
    ASSERT_TRUE(e.ok());
    ASSERT_EQ(e.Frame(input, out), ffgl::kSuccess);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(e.Frame(input, out), ffgl::kSuccess);
    const float own = e.fx().BeatClock();
    EXPECT_GT(own, 0.1f) << "0.3 s and more at 120 bpm";
    e.fx().SetBeatInfo(120.0f, hostPhase);
    ASSERT_EQ(e.Frame(input, out), ffgl::kSuccess);
    const float taken = e.fx().BeatClock();
    EXPECT_LE(std::fabs(taken - own), 1.0f) << "from " << own << " to " << taken;
    EXPECT_NEAR(taken - std::floor(taken), hostPhase, 1e-5) << "the host's phase";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(e.Frame(input, out), ffgl::kSuccess);
    EXPECT_EQ(e.fx().BeatClock(), taken) << "until the host sends another";
  }
}

// ---------------------------------------------------------------- mask field

// Luma of a straight colour.
double Luma(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

double Smoothstep(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

struct Texel {
  double c[4] = {0, 0, 0, 0};
};

// A picture on the GL grid: row 0 is the bottom row, premultiplied bytes.
struct Picture {
  int w = 0, h = 0;
  std::vector<vexhost::Rgba> px;
  vexhost::Rgba At(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
  // As the host uploads it: top-down rows.
  vexhost::Image Image() const {
    vexhost::Image image(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) image.Set(x, h - 1 - y, At(x, y));
    return image;
  }
};

Picture Make(int w, int h, const std::function<vexhost::Rgba(int, int)>& f) {
  Picture p{w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.px.push_back(f(x, y));
  return p;
}

using Field = std::vector<Texel>;

// The mask pass with the input exactly twice the field grid: each of the four supersamples falls
// on one input texel centre, so the texel's value is the mean over its 2 x 2 input block.
Field CpuMask(const Picture& in, int fw, int fh, int mode, double lumaKey) {
  Field out(static_cast<size_t>(fw) * fh);
  for (int j = 0; j < fh; ++j)
    for (int i = 0; i < fw; ++i) {
      double m = 0, l = 0;
      for (int k = 0; k < 4; ++k) {
        const vexhost::Rgba c = in.At(2 * i + (k & 1), 2 * j + (k >> 1));
        const double a = c.a / 255.0;
        const double y = a > 1e-4 ? Luma(c.r / 255.0, c.g / 255.0, c.b / 255.0) / a : 0.0;
        double mm = a;
        if (mode == 1) mm = a >= 1e-4 ? Smoothstep(lumaKey - 0.04, lumaKey + 0.04, y) : 0.0;
        if (mode == 2) mm = 1.0;
        m += mm;
        l += y * a;
      }
      Texel& t = out[static_cast<size_t>(j) * fw + i];
      t.c[0] = m * 0.25;
      t.c[3] = l * 0.25;
    }
  return out;
}

// One blur axis; samples past the edge repeat the edge texel.
Field CpuBlur(const Field& src, int fw, int fh, bool horizontal) {
  Field out(src.size());
  auto at = [&](int i, int j) -> const Texel& {
    return src[static_cast<size_t>(std::clamp(j, 0, fh - 1)) * fw + std::clamp(i, 0, fw - 1)];
  };
  for (int j = 0; j < fh; ++j)
    for (int i = 0; i < fw; ++i) {
      double small = 0, smallW = 0, wide = 0, wideW = 0;
      for (int k = -4; k <= 4; ++k) {
        const double w = std::exp(-k * k / 8.0);
        const Texel& s = horizontal ? at(i + k, j) : at(i, j + k);
        small += w * (horizontal ? s.c[0] : s.c[1]);
        smallW += w;
      }
      for (int k = -7; k <= 7; ++k) {
        const double w = std::exp(-k * k / 32.0);
        const Texel& s = horizontal ? at(i + 3 * k, j) : at(i, j + 3 * k);
        wide += w * (horizontal ? s.c[0] : s.c[2]);
        wideW += w;
      }
      const Texel& c = at(i, j);
      Texel& t = out[static_cast<size_t>(j) * fw + i];
      t.c[0] = c.c[0];
      t.c[1] = small / smallW;
      t.c[2] = wide / wideW;
      t.c[3] = c.c[3];
    }
  return out;
}

Field CpuMaskField(const Picture& in, int fw, int fh, int mode, double lumaKey) {
  return CpuBlur(CpuBlur(CpuMask(in, fw, fh, mode, lumaKey), fw, fh, true), fw, fh, false);
}

// The temporal smoothing of one channel value.
double Smooth(double prev, double cur, double amin, bool warm) {
  if (!warm) return cur;
  const double a = std::clamp(amin + Smoothstep(0.06, 0.35, std::abs(cur - prev)), 0.0, 1.0);
  return prev + (cur - prev) * a;
}

Field ReadField(const fx::FieldSet& f) {
  std::vector<float> raw(static_cast<size_t>(f.width) * f.height * 4);
  glBindTexture(GL_TEXTURE_2D, CurrentMaskTexture(f));
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, raw.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  Field out(raw.size() / 4);
  for (size_t i = 0; i < out.size(); ++i)
    for (int k = 0; k < 4; ++k) out[i].c[k] = raw[i * 4 + k];
  return out;
}

// Largest difference over every texel and channel, with where it is.
std::string Compare(const Field& gpu, const Field& cpu, int fw, double tolerance) {
  double worst = 0;
  size_t at = 0;
  int channel = 0;
  for (size_t i = 0; i < gpu.size(); ++i)
    for (int k = 0; k < 4; ++k) {
      const double d = std::abs(gpu[i].c[k] - cpu[i].c[k]);
      if (d > worst) {
        worst = d;
        at = i;
        channel = k;
      }
    }
  if (worst <= tolerance) return "";
  return "differs by " + std::to_string(worst) + " at (" + std::to_string(at % fw) + ", " +
         std::to_string(at / fw) + ") channel " + "rgba"[channel] + ": gpu " + std::to_string(gpu[at].c[channel]) +
         ", cpu " + std::to_string(cpu[at].c[channel]);
}

// A small field grid: a 480 x 24 viewport gives 480 x 24, and the input is 960 x 48.
constexpr int kFw = 480;
constexpr int kFh = 24;

vexhost::Rgba Straight(double r, double g, double b, int alpha) {
  auto pm = [alpha](double v) { return static_cast<uint8_t>(std::lround(v * alpha)); };
  return {pm(r), pm(g), pm(b), static_cast<uint8_t>(alpha)};
}

struct MaskCase {
  const char* name;
  float scope;       // 0 "Full Frame", 1 "Person"
  float maskSource;  // 0 alpha, 1 luma key
  std::function<vexhost::Rgba(int, int)> pixel;
  std::function<void(const Field&)> check;  // the behaviour the case is about, stated directly
};

// Bytes hashed from a position: varied colours and alphas without a pattern the blurs could hide.
uint8_t Noise(int x, int y, int salt) {
  unsigned v = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u ^
               static_cast<unsigned>(salt) * 83492791u;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  v ^= v >> 15;
  return static_cast<uint8_t>(v & 0xFF);
}

void EachTexel(const Field& f, const std::function<void(int, int, const Texel&)>& check) {
  for (size_t i = 0; i < f.size(); ++i) check(static_cast<int>(i % kFw), static_cast<int>(i / kFw), f[i]);
}

const std::vector<MaskCase>& MaskCases() {
  constexpr int kLine = 200;  // field column of the vertical line
  static const std::vector<MaskCase> cases = {
      {"opaque", 1, 0,
       [](int x, int y) { return vexhost::Rgba{Noise(x, y, 1), Noise(x, y, 2), Noise(x, y, 3), 255}; },
       [](const Field& f) {
         double luma = 0;
         EachTexel(f, [&](int, int, const Texel& t) {
           for (int k = 0; k < 3; ++k) ASSERT_NEAR(t.c[k], 1.0, kFieldTolerance);
           luma += t.c[3];
         });
         // Hashed bytes average near 127.5 in every channel.
         EXPECT_NEAR(luma / static_cast<double>(f.size()), 0.5, 0.02);
       }},
      {"transparent", 1, 0, [](int, int) { return vexhost::Rgba{0, 0, 0, 0}; },
       [](const Field& f) {
         EachTexel(f, [](int, int, const Texel& t) {
           for (double v : t.c) ASSERT_EQ(v, 0.0);
         });
       }},
      {"translucent alpha", 1, 0,
       [](int x, int y) {
         const uint8_t a = Noise(x, y, 4);
         return vexhost::Rgba{static_cast<uint8_t>(Noise(x, y, 5) * a / 255), static_cast<uint8_t>(a / 2),
                              static_cast<uint8_t>(a / 3), a};
       },
       nullptr},
      // Straight luma in bands across x: 0.05, 0.10, 0.20, 0.95 at alpha 200, then a bright colour
      // with alpha 0; the key is 0.12.
      {"luma key", 1, 1,
       [](int x, int) {
         const double levels[] = {0.05, 0.10, 0.20, 0.95};
         const int band = x / 192;
         if (band >= 4) return vexhost::Rgba{255, 255, 255, 0};
         return Straight(levels[band], levels[band], levels[band], 200);
       },
       [](const Field& f) {
         const double expected[] = {0.0, Smoothstep(0.08, 0.16, 0.1), 1.0, 1.0, 0.0};
         EachTexel(f, [&](int i, int, const Texel& t) {
           ASSERT_NEAR(t.c[0], expected[i / 96], kFieldTolerance) << i;
           if (i / 96 == 4) {
             ASSERT_NEAR(t.c[3], 0.0, kFieldTolerance) << "alpha 0 carries no brightness";
           }
         });
       }},
      {"full frame", 0, 0,
       [](int x, int y) {
         const uint8_t a = Noise(x, y, 6);
         return vexhost::Rgba{static_cast<uint8_t>(a / 2), static_cast<uint8_t>(a / 4), 0, a};
       },
       [](const Field& f) {
         double luma = 0;
         EachTexel(f, [&](int, int, const Texel& t) {
           for (int k = 0; k < 3; ++k) ASSERT_NEAR(t.c[k], 1.0, kFieldTolerance);
           luma += t.c[3];
         });
         EXPECT_GT(luma / static_cast<double>(f.size()), 0.05) << "brightness still carried";
       }},
      {"vertical line", 1, 0,
       [](int x, int) {
         const bool on = x / 2 == kLine;
         return on ? vexhost::Rgba{255, 255, 255, 255} : vexhost::Rgba{0, 0, 0, 0};
       },
       [](const Field& f) {
         double small = 0, wide = 0;
         for (int k = -4; k <= 4; ++k) small += std::exp(-k * k / 8.0);
         for (int k = -7; k <= 7; ++k) wide += std::exp(-k * k / 32.0);
         EXPECT_NEAR(1.0 / small, 0.204, 5e-4);
         EXPECT_NEAR(1.0 / wide, 0.106, 5e-4);
         EachTexel(f, [&](int i, int, const Texel& t) {
           const int d = std::abs(i - kLine);
           if (d == 0) {
             ASSERT_NEAR(t.c[1], 1.0 / small, kFieldTolerance);
             ASSERT_NEAR(t.c[2], 1.0 / wide, kFieldTolerance);
           }
           // The small kernel reaches four texels; the wide one seven taps three texels apart.
           ASSERT_EQ(t.c[1] > 1e-4, d <= 4) << i;
           ASSERT_EQ(t.c[2] > 1e-4, d <= 21 && d % 3 == 0) << i;
         });
       }},
  };
  return cases;
}

TEST(MaskField, MatchesTheCpuComputation) {
  const vexhost::OutputTarget out(kFw, kFh);
  for (const MaskCase& c : MaskCases()) {
    SCOPED_TRACE(c.name);
    Effect e(kFw, kFh);
    ASSERT_TRUE(e.ok());
    e.Set("Scope", c.scope);
    e.Set("Mask_Source", c.maskSource);
    e.Set("Luma_Key", 0.12f);
    e.Set("Edge_Smooth", 0);  // no input stabiliser: these cases are about the mask pass alone
    const Picture picture = Make(2 * kFw, 2 * kFh, c.pixel);
    const vexhost::InputTexture input(picture.Image());
    ASSERT_EQ(e.Frame(input, out), ffgl::kSuccess);
    ASSERT_EQ(e.fields().height, kFh);
    const int mode = c.scope < 0.5f ? 2 : static_cast<int>(c.maskSource);
    const Field gpu = ReadField(e.fields());
    EXPECT_EQ(Compare(gpu, CpuMaskField(picture, kFw, kFh, mode, 0.12), kFw, kFieldTolerance), "");
    if (c.check) c.check(gpu);
  }
}

TEST(MaskField, ReadsOnlyThePictureOfAPaddedInput) {
  // The same picture alone and inside a larger allocation padded with opaque white.
  const Picture picture = Make(2 * kFw, 2 * kFh, [](int x, int y) {
    const uint8_t a = static_cast<uint8_t>(x < 2 * kFw - 40 && y < 2 * kFh - 8 ? 255 : 0);
    return vexhost::Rgba{a, a, a, a};
  });
  const vexhost::OutputTarget out(kFw, kFh);
  Effect e(kFw, kFh);
  ASSERT_TRUE(e.ok());
  const vexhost::InputTexture padded(picture.Image(), 2 * kFw + 64, 2 * kFh + 16, {255, 255, 255, 255});
  ASSERT_EQ(e.Frame(padded, out), ffgl::kSuccess);
  EXPECT_EQ(Compare(ReadField(e.fields()), CpuMaskField(picture, kFw, kFh, 0, 0.12), kFw, kFieldTolerance), "");
}

// A flat input whose coverage is `alpha`: r = g = b = a = alpha / 255 everywhere.
struct FlatFrame {
  int alpha;
  double hostTime;
};

// Follows the smoothing on the CPU frame by frame. The rate of a frame uses the time step of the
// frame before it; an object's first frame, or the first after a field set rebuild, has no
// previous host time and steps 1/60. With "Edge_Smooth" on, the input stabiliser first smooths
// the alpha the same way (with its own threshold) and stores it in 8 bits.
struct Smoothing {
  double dtPrev = 1.0 / 60;
  double lastTime = -1;
  double value = 0;
  double stabilised = 0;

  void Expect(Effect& e, const std::vector<FlatFrame>& frames, int copyFrames) {
    const vexhost::OutputTarget out(kFw, kFh);
    vexhost::InputTexture input(Flat(2 * kFw, 2 * kFh, {0, 0, 0, 0}));
    const double E = e.fx().GetParam(std::string("Edge_Smooth"))->GetValue();
    for (size_t n = 0; n < frames.size(); ++n) {
      const FlatFrame& f = frames[n];
      SCOPED_TRACE("frame " + std::to_string(n) + ", alpha " + std::to_string(f.alpha));
      const auto a = static_cast<uint8_t>(f.alpha);
      input.Upload(Flat(2 * kFw, 2 * kFh, {a, a, a, a}));
      ASSERT_EQ(e.Frame(input, out, f.hostTime), ffgl::kSuccess);
      const double amin = E > 0.001 ? 1.0 - std::pow(0.9 * E, 60.0 * dtPrev) : 1.0;
      const bool warm = static_cast<int>(n) >= copyFrames;
      double coverage = f.alpha / 255.0;
      if (E > 0.001) {
        const double c = coverage, p = stabilised;
        const double k = std::clamp(amin + Smoothstep(0.1, 0.45, std::abs(c - p)), 0.0, 1.0);
        stabilised = coverage = std::round((warm ? p + (c - p) * k : c) * 255.0) / 255.0;
      }
      value = Smooth(value, coverage, amin, warm);
      const Field gpu = ReadField(e.fields());
      for (const Texel& t : {gpu.front(), gpu.back()})
        for (int k = 0; k < 4; ++k) ASSERT_NEAR(t.c[k], value, kFieldTolerance) << "channel " << "rgba"[k];
      const double dt = lastTime < 0 || lastTime >= f.hostTime ? 1.0 / 60 : f.hostTime - lastTime;
      dtPrev = std::clamp(dt, 1.0 / 240, 1.0 / 15);
      lastTime = f.hostTime;
    }
  }
};

TEST(MaskField, StepIsTakenAtOnceCreepIsFollowedAtTheRateAmin) {
  Effect e(kFw, kFh);
  ASSERT_TRUE(e.ok());
  std::vector<FlatFrame> frames;
  double t = 2.0;
  // Two warm-up frames that only copy, though the input changes between them.
  frames.push_back({128, t});
  frames.push_back({140, t += 1.0 / 60});
  // Creep by about 0.05 a frame at 60, then 30, then 120 frames a second.
  for (int n = 1; n <= 4; ++n) frames.push_back({140 + 13 * n, t += 1.0 / 60});
  for (int n = 1; n <= 3; ++n) frames.push_back({192 + 13 * n, t += 1.0 / 30});
  for (int n = 1; n <= 2; ++n) frames.push_back({231 + 12 * n, t += 1.0 / 120});
  // A person steps out and back in: taken at once.
  frames.push_back({0, t += 1.0 / 60});
  frames.push_back({255, t += 1.0 / 60});
  Smoothing cpu;
  cpu.Expect(e, frames, 2);
  EXPECT_NEAR(cpu.value, 1.0, kFieldTolerance);
}

TEST(MaskField, EdgeSmoothZeroOnlyCopies) {
  Effect e(kFw, kFh);
  ASSERT_TRUE(e.ok());
  e.Set("Edge_Smooth", 0);
  double t = 0.0;
  std::vector<FlatFrame> frames;
  for (int alpha : {100, 110, 120, 130, 140}) frames.push_back({alpha, t += 1.0 / 60});
  Smoothing cpu;
  cpu.Expect(e, frames, 2);
}

// ---------------------------------------------------------------- clean-up

TEST(CleanUp, ThenInitGLBehavesLikeAFirstFrameButKeepsTheCounters) {
  Effect e(kFw, kFh);
  ASSERT_TRUE(e.ok());
  const vexhost::OutputTarget out(kFw, kFh);
  const vexhost::InputTexture grey(Flat(2 * kFw, 2 * kFh, {100, 100, 100, 100}));
  double t = 5.0;
  for (float phase : {0.9f, 0.1f, 0.5f}) {  // one bar
    e.fx().SetBeatInfo(120, phase);
    ASSERT_EQ(e.Frame(grey, out, t += 1.0 / 30), ffgl::kSuccess);
  }
  const fx::FieldSet& f = e.fields();
  const int index = f.maskField.current;
  const float dt = e.fx().FrameTimeStep();
  const float beat = e.fx().BeatClock();
  ASSERT_EQ(index, 1);
  ASSERT_NEAR(dt, 1.0f / 30, 1e-6);
  ASSERT_FLOAT_EQ(beat, 1.5f);

  e.DeInit();
  EXPECT_FALSE(f.mask.Exists());
  EXPECT_FALSE(f.maskField.Side(0).Exists());
  EXPECT_FALSE(f.body.Side(0, fx::kPhysLayer).Exists());
  EXPECT_EQ(f.width, 0);
  EXPECT_EQ(f.maskField.current, index);
  EXPECT_EQ(e.fx().FrameTimeStep(), dt);
  EXPECT_EQ(e.fx().BeatClock(), beat);

  ASSERT_TRUE(e.ReInit(kFw, kFh));
  EXPECT_FALSE(f.mask.Exists()) << "no target before the first frame";
  // The history is gone: two copying frames again, then smoothing at the kept step's rate.
  Smoothing cpu;
  cpu.dtPrev = dt;
  std::vector<FlatFrame> frames;
  for (int alpha : {160, 170, 180, 190}) frames.push_back({alpha, t += 1.0 / 30});
  cpu.Expect(e, frames, 2);
  EXPECT_TRUE(f.mask.Exists());
  EXPECT_EQ(f.maskField.current, index) << "four more flips";
  EXPECT_FLOAT_EQ(e.fx().BeatClock(), beat) << "the phase is still 0.5";
}

}  // namespace
