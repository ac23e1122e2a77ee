// The analysis passes that keep history (input stabiliser, motion reveal, motion field, body
// physics and the inertia pre-blur), run on small grids and compared with CPU computations of
// the same formulas, step by step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/passes/body_physics.h"
#include "framework/passes/mask_field.h"
#include "framework/passes/stabiliser.h"
#include "scoped.h"
#include "gl_environment.h"
#include "gl_helpers.h"

namespace {

const auto* const gl = ::testing::AddGlobalTestEnvironment(new vextest::GlEnvironment);

double Smoothstep(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

struct Px {
  double c[4] = {0, 0, 0, 0};
};

// An RGBA float grid, row 0 at the bottom as GL stores it, sampled as a GL sampler with linear
// filtering and clamp to edge does.
struct Grid {
  int w = 0, h = 0;
  std::vector<Px> px;
  Grid() = default;
  Grid(int width, int height) : w(width), h(height), px(static_cast<size_t>(width) * height) {}
  Px& At(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
  const Px& At(int x, int y) const {
    return px[static_cast<size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)];
  }
  Px Sample(double u, double v) const {
    const double fx = u * w - 0.5, fy = v * h - 0.5;
    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    const double tx = fx - x0, ty = fy - y0;
    Px out;
    for (int k = 0; k < 4; ++k) {
      const double bottom = At(x0, y0).c[k] * (1 - tx) + At(x0 + 1, y0).c[k] * tx;
      const double top = At(x0, y0 + 1).c[k] * (1 - tx) + At(x0 + 1, y0 + 1).c[k] * tx;
      out.c[k] = bottom * (1 - ty) + top * ty;
    }
    return out;
  }
};

void Upload(const ffgl::RenderTarget& target, const Grid& g) {
  std::vector<float> data;
  for (const Px& p : g.px)
    for (double v : p.c) data.push_back(static_cast<float>(v));
  glBindTexture(GL_TEXTURE_2D, target.GetTextureID());
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, g.w, g.h, GL_RGBA, GL_FLOAT, data.data());
  glBindTexture(GL_TEXTURE_2D, 0);
}

Grid Read(GLuint texture, int w, int h) {
  std::vector<float> data(static_cast<size_t>(w) * h * 4);
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, data.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  Grid g(w, h);
  for (size_t i = 0; i < g.px.size(); ++i)
    for (int k = 0; k < 4; ++k) g.px[i].c[k] = data[i * 4 + k];
  return g;
}
Grid Read(const ffgl::RenderTarget& t) { return Read(t.GetTextureID(), t.Width(), t.Height()); }

// Largest difference beyond abs + rel * |cpu| over the given channels, with where it is; empty
// when within.
std::string Compare(const Grid& gpu, const Grid& cpu, int channels, double abs, double rel) {
  double worst = 0;
  std::string where;
  for (size_t i = 0; i < gpu.px.size(); ++i)
    for (int k = 0; k < channels; ++k) {
      const double excess = std::abs(gpu.px[i].c[k] - cpu.px[i].c[k]) - (abs + rel * std::abs(cpu.px[i].c[k]));
      if (excess > worst) {
        worst = excess;
        where = "(" + std::to_string(i % gpu.w) + ", " + std::to_string(i / gpu.w) + ") channel " + "rgba"[k] +
                ": gpu " + std::to_string(gpu.px[i].c[k]) + ", cpu " + std::to_string(cpu.px[i].c[k]);
      }
    }
  return where;
}

fx::FieldSet MakeFields(int w, int h) {
  fx::FieldSet f;
  EXPECT_TRUE(f.Create(w, h, true, true));
  return f;
}

// ---------------------------------------------------------------- body physics

struct PhysicsOut {
  Grid spring, phys;
};

// The physics program on the CPU: F mask field, P physics side, V spring side.
PhysicsOut CpuPhysics(const Grid& F, const Grid& P, const Grid& V, double dt, double warm, double inertia) {
  const int w = F.w, h = F.h;
  const double ex = 1.0 / w, ey = 1.0 / h;
  auto sig = [&](double u, double v) {
    const Px f = F.Sample(u, v);
    return 0.75 * f.c[1] + 0.25 * f.c[3];
  };
  PhysicsOut out{Grid(w, h), Grid(w, h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = (x + 0.5) * ex, v = (y + 0.5) * ey;
      const Px f = F.Sample(u, v), p = P.Sample(u, v), vv = V.Sample(u, v);
      double sxx = 0, sxy = 0, syy = 0, sxt = 0, syt = 0;
      for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) {
          const double qu = u + i * ex * 1.5, qv = v + j * ey * 1.5;
          const double gx = (sig(qu + ex, qv) - sig(qu - ex, qv)) / (2 * ex);
          const double gy = (sig(qu, qv + ey) - sig(qu, qv - ey)) / (2 * ey);
          const Px wq = V.Sample(qu, qv);
          const double t = (sig(qu, qv) - (0.75 * wq.c[2] + 0.25 * wq.c[3])) / dt;
          const double wt = std::exp(-(i * i + j * j) * 0.25);
          sxx += gx * gx * wt;
          sxy += gx * gy * wt;
          syy += gy * gy * wt;
          sxt += gx * t * wt;
          syt += gy * t * wt;
        }
      const double tr = sxx + syy, lambda = 0.02 * tr + 1e-3;
      const double det = (sxx + lambda) * (syy + lambda) - sxy * sxy;
      double vn[2] = {-((syy + lambda) * sxt - sxy * syt) / std::max(det, 1e-6),
                      -((sxx + lambda) * syt - sxy * sxt) / std::max(det, 1e-6)};
      for (double& c : vn) c = std::clamp(c, -4.0, 4.0);
      const double gate = Smoothstep(0.03, 0.09, std::hypot(vn[0], vn[1]));
      const double trust = Smoothstep(20, 200, tr) * warm;
      double nbr[2] = {0, 0}, nw = 0;
      for (int k = 0; k < 8; ++k) {
        const double a = 6.2831853 * k / 8.0;
        const double qu = u + std::cos(a) * ex * 2.5, qv = v + std::sin(a) * ey * 2.5;
        const double wk = 0.3 + F.Sample(qu, qv).c[1];
        const Px pq = P.Sample(qu, qv);
        nbr[0] += pq.c[0] * wk;
        nbr[1] += pq.c[1] * wk;
        nw += wk;
      }
      const double keep = std::exp(-dt * (4.0 + (1.5 - 4.0) * Smoothstep(0.3, 0.7, f.c[1])));
      Px& s = out.spring.At(x, y);
      Px& o = out.phys.At(x, y);
      const double stiff = 101.0, damp = 2.0 * 0.35 * std::sqrt(stiff);
      for (int c = 0; c < 2; ++c) {
        const double held = (nbr[c] / nw + (p.c[c] - nbr[c] / nw) * 0.35) * keep;
        const double vel = (held + (vn[c] * gate - held) * 0.6 * trust) * warm;
        const double acc = std::clamp((vel - p.c[c]) / dt, -6.0, 6.0);
        const double sv = vv.c[c] + (-stiff * p.c[2 + c] - damp * vv.c[c] - 3.0 * inertia * acc) * dt;
        s.c[c] = sv * warm;
        o.c[c] = vel;
        o.c[2 + c] = std::clamp(p.c[2 + c] + sv * dt, -0.08, 0.08) * warm;
      }
      s.c[2] = f.c[1];
      s.c[3] = f.c[3];
    }
  return out;
}

// A soft round body on the field grid: g and a carry it (r and b are not read by the physics).
Grid Blob(int w, int h, double cx, double cy, double radius) {
  Grid g(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      const double m = 1.0 - Smoothstep(radius - 3, radius + 3, d);
      g.At(x, y).c[1] = m;
      g.At(x, y).c[3] = 0.5 * m;
    }
  return g;
}

class Physics : public ::testing::Test {
 protected:
  static constexpr int kW = 64, kH = 36;
  void SetUp() override {
    ASSERT_TRUE(physics_.BuildPhysics());
    ASSERT_TRUE(physics_.BuildInertia());
    ASSERT_TRUE(quad_.Initialise());
    fields_ = MakeFields(kW, kH);
  }
  void TearDown() override {
    physics_.Release();
    quad_.Release();
    fields_.Release();
  }
  // One frame with `mask` as this frame's mask field; returns what the CPU expects of it.
  PhysicsOut Step(const Grid& mask, double dt, double inertia) {
    Upload(fields_.maskField.Current(), mask);
    const Grid F = Read(fields_.maskField.Current());
    const Grid P = Read(fields_.body.Current(fx::kPhysLayer));
    const Grid V = Read(fields_.body.Current(fx::kSpringLayer));
    const double warm = fields_.body.Warm();
    fx::PhysicsInputs in;
    in.dt = static_cast<float>(dt);
    in.inertia = static_cast<float>(inertia);
    physics_.Run(quad(), fields_, in);
    return CpuPhysics(F, P, V, in.dt, warm, in.inertia);
  }
  Grid Phys() { return Read(fields_.body.Current(fx::kPhysLayer)); }
  Grid Spring() { return Read(fields_.body.Current(fx::kSpringLayer)); }
  const ffgl::ScreenQuad& quad() const { return quad_; }

  fx::BodyPhysics physics_;
  ffgl::ScreenQuad quad_;
  fx::FieldSet fields_;
};

// Half floats keep 11 bits; the flow divides small differences, so 1 % and 2e-3 absolute.
constexpr double kPhysAbs = 2e-3, kPhysRel = 1e-2;

TEST_F(Physics, EachStepMatchesTheCpuForAMovingBodyAndArbitraryStates) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> vel(-4, 4), disp(-0.08, 0.08), springV(-1, 1);
  // Overwrite the stored history first: nothing, arbitrary values everywhere, or arbitrary values
  // in a 3 x 3 patch in the empty corner with the rest at 0 (the pass skips reads where the
  // neighbourhood is at rest; the patch's neighbours must still see it), also with a patch that
  // moves only up or down.
  enum class State { Kept, Arbitrary, Patch, Vertical };
  struct Frame {
    double cx, dt, inertia;
    State state = State::Kept;
  };
  const Frame frames[] = {{20, 1 / 60.0, 1},
                          {21, 1 / 60.0, 1},
                          {22, 1 / 60.0, 1},
                          {23, 1 / 60.0, 1},
                          {24, 1 / 30.0, 2},
                          {26, 1 / 240.0, 1},
                          {26, 1 / 15.0, 0.5},
                          {27, 1 / 60.0, 1, State::Arbitrary},
                          {27, 1 / 240.0, 1, State::Arbitrary},
                          {27, 1 / 60.0, 1, State::Patch},
                          {27, 1 / 60.0, 1, State::Vertical}};
  for (size_t n = 0; n < std::size(frames); ++n) {
    const Frame& f = frames[n];
    SCOPED_TRACE("frame " + std::to_string(n));
    if (f.state != State::Kept) {
      Grid P(kW, kH), V = Spring();
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const bool patch = x >= 52 && x < 55 && y >= 4 && y < 7;
          if (f.state != State::Arbitrary && !patch) continue;
          Px& p = P.At(x, y);
          p.c[0] = vel(rng), p.c[1] = vel(rng), p.c[2] = disp(rng), p.c[3] = disp(rng);
          if (f.state == State::Vertical) p.c[0] = 0;
        }
      for (Px& p : V.px) p.c[0] = springV(rng), p.c[1] = springV(rng);
      Upload(fields_.body.Current(fx::kPhysLayer), P);
      Upload(fields_.body.Current(fx::kSpringLayer), V);
    }
    const PhysicsOut cpu = Step(Blob(kW, kH, f.cx, 18, 9), f.dt, f.inertia);
    EXPECT_EQ(Compare(Spring(), cpu.spring, 4, kPhysAbs, kPhysRel), "") << "spring layer";
    EXPECT_EQ(Compare(Phys(), cpu.phys, 4, kPhysAbs, kPhysRel), "") << "physics layer";
  }
}

// The rest map keeps only zero or not, so the faintest change a half float holds must still mark
// its box: a velocity or a mask step far below one 8-bit step.
TEST_F(Physics, TheRestMapMarksTheFaintestChangeAroundIt) {
  struct Case {
    const char* name;
    int channel;   // of the rest map
    bool velocity;  // else a step of the mask field's soft blur
  };
  const Case cases[] = {{"velocity 1e-4", 1, true}, {"mask step 1e-3", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fields_.Release();
    fields_ = MakeFields(kW, kH);
    Grid mask(kW, kH), P(kW, kH);
    (c.velocity ? P.At(20, 10).c[0] : mask.At(20, 10).c[1]) = c.velocity ? 1e-4 : 1e-3;
    Upload(fields_.body.Current(fx::kPhysLayer), P);
    Step(mask, 1 / 60.0, 1);
    const Grid rest = Read(fields_.rest);
    for (int d : {-4, 0, 4})
      EXPECT_GT(rest.At(20 + d, 10 + d).c[c.channel], 0.0) << "offset " << d;
    EXPECT_EQ(rest.At(34, 10).c[c.channel], 0.0) << "far from it";
  }
}

TEST_F(Physics, WarmUpWritesZerosButRecordsTheSignal) {
  for (int n = 0; n < 2; ++n) {
    Step(Blob(kW, kH, 20 + n, 18, 9), 1 / 60.0, 1);
    for (const Px& p : Phys().px)
      for (double v : p.c) ASSERT_EQ(v, 0.0);
    const Grid s = Spring();
    EXPECT_GT(s.At(20, 18).c[2], 0.9) << "this frame's coverage kept for the next derivative";
  }
}

// Velocity at the body's centre, averaged over a few texels.
double CentreVel(const Grid& g, int cx, int cy, int c) {
  double sum = 0;
  for (int y = cy - 2; y <= cy + 2; ++y)
    for (int x = cx - 2; x <= cx + 2; ++x) sum += g.At(x, y).c[c];
  return sum / 25;
}

TEST_F(Physics, AMovingBodyGivesItsVelocityLagsThenOvershootsAndRestsAtZero) {
  // One texel per frame at 60 frames a second across a 64-texel grid: 60 / 64 image widths
  // per second, straight to the right.
  const double truth = 60.0 / kW;
  double minD = 0, maxD = 0;
  double cx = 16;
  for (int n = 0; n < 24; ++n) {
    Step(Blob(kW, kH, cx += 1, 18, 9), 1 / 60.0, 1);
    const Grid g = Phys();
    if (n >= 8) {
      SCOPED_TRACE("frame " + std::to_string(n));
      EXPECT_GT(CentreVel(g, static_cast<int>(cx), 18, 0), 0.5 * truth);
      EXPECT_LT(CentreVel(g, static_cast<int>(cx), 18, 0), 1.3 * truth);
      EXPECT_LT(std::abs(CentreVel(g, static_cast<int>(cx), 18, 1)), 0.1 * truth);
    }
    minD = std::min(minD, CentreVel(g, static_cast<int>(cx), 18, 2));
  }
  EXPECT_LT(minD, -2e-3) << "the displacement trails a body that starts moving";
  for (int n = 0; n < 240; ++n) {
    Step(Blob(kW, kH, cx, 18, 9), 1 / 60.0, 1);
    if (n < 60) maxD = std::max(maxD, CentreVel(Phys(), static_cast<int>(cx), 18, 2));
  }
  EXPECT_GT(maxD, 2e-3) << "and swings past when it stops";
  const Grid rest = Phys();
  for (const Px& p : rest.px)
    for (double v : p.c) ASSERT_LT(std::abs(v), 1e-3) << "four seconds at rest";
}

TEST_F(Physics, InertiaZeroNeverPushesTheSpring) {
  double cx = 16;
  for (int n = 0; n < 30; ++n) {
    Step(Blob(kW, kH, cx += (n < 20 ? 1 : 0), 18, 9), 1 / 60.0, 0);
    for (const Px& p : Phys().px) ASSERT_EQ(p.c[2] == 0.0 && p.c[3] == 0.0, true) << "frame " << n;
  }
  EXPECT_GT(CentreVel(Phys(), 30, 18, 0), 0.0) << "the velocity is still measured";
}

TEST_F(Physics, AUniformMaskGivesNoFlowVelocitiesOnlyDecay) {
  Grid full(kW, kH);
  for (Px& p : full.px) p.c[1] = p.c[3] = 1;
  for (int n = 0; n < 3; ++n) Step(full, 1 / 60.0, 1);
  Grid P(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) P.At(x, y).c[0] = P.At(x, y).c[1] = 0.5 * std::sin(x * 0.3) * std::cos(y * 0.2);
  Upload(fields_.body.Current(fx::kPhysLayer), P);
  const PhysicsOut cpu = Step(full, 1 / 60.0, 1);
  EXPECT_EQ(Compare(Phys(), cpu.phys, 4, kPhysAbs, kPhysRel), "");
  const double keep = std::exp(-1.5 / 60.0);  // everything is inside the body
  for (const Px& p : Phys().px) {
    ASSERT_LE(std::abs(p.c[0]), 0.5 * keep + kPhysAbs);
    ASSERT_LE(std::abs(p.c[1]), 0.5 * keep + kPhysAbs);
  }
}

// The spring as the physics pass runs it, on a body that covers the grid: no flow, and every
// neighbour alike, so this frame's velocity is the stored one times the decay and the stored
// velocity sets the acceleration the spring feels. The test stores -10 once (an acceleration of
// about 15 image widths per second squared, beyond the clamp), then 0 every frame: the velocity
// holds still.
TEST_F(Physics, SpringAfterAVelocityJumpIsClampedThenLagsPassesZeroAndOvershoots) {
  Grid full(kW, kH);
  for (Px& p : full.px) p.c[1] = p.c[3] = 1;
  for (int n = 0; n < 2; ++n) Step(full, 1 / 60.0, 1);  // past the warm-up
  const fx::PhysicsInputs in;  // 1/60 s, "Inertia" 1
  auto step = [&](double lastVelocity) {
    Grid P = Phys();
    for (Px& p : P.px) p.c[0] = lastVelocity, p.c[1] = 0;
    Upload(fields_.body.Current(fx::kPhysLayer), P);
    physics_.Run(quad(), fields_, in);
  };
  step(-10);
  // Half floats: 1e-3 of the spring's velocity, 1e-5 of the displacement.
  EXPECT_NEAR(Spring().At(32, 18).c[0], -0.3, 1e-3) << "acceleration clamped to 6";
  EXPECT_NEAR(Phys().At(32, 18).c[2], -0.005, 1e-5) << "lagging";
  EXPECT_EQ(Phys().At(32, 18).c[3], 0.0) << "no push across";
  double most = 0;
  int crossed = -1;
  for (int n = 1; n < 300; ++n) {
    step(0);
    const double d = Phys().At(32, 18).c[2];
    if (crossed < 0 && d > 0) crossed = n;
    most = std::max(most, d);
  }
  EXPECT_GT(crossed, 0) << "returns through 0";
  EXPECT_GT(most, 0.001) << "and overshoots";
  for (const Px& p : Phys().px) ASSERT_LT(std::abs(p.c[2]), 1e-5) << "settled after five seconds";
}

TEST_F(Physics, PreBlurMatchesTheNineTapsOfThePerPixelRoute) {
  for (int n = 0; n < 2; ++n) Step(Grid(kW, kH), 1 / 60.0, 1);  // past the warm-up
  Grid P(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      P.At(x, y).c[2] = 0.05 * std::sin(x * 0.4) * std::cos(y * 0.3);
      P.At(x, y).c[3] = (x > 30 ? 0.06 : -0.02);
    }
  const double aspYX = 1080.0 / 1920.0;  // a 16:9 viewport: the disc is round in pixels
  // The pre-blur reads what the physics pass just wrote; the CPU takes the same side back.
  Upload(fields_.body.Current(fx::kPhysLayer), P);
  fx::PhysicsInputs in;
  in.preblur = true;
  in.aspYX = static_cast<float>(aspYX);
  physics_.Run(quad(), fields_, in);
  const Grid phys = Phys();
  Grid cpu(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const double u = (x + 0.5) / kW, v = (y + 0.5) / kH;
      double dm[2] = {0, 0};
      for (int k = 0; k < 9; ++k) {
        const double a = 2.39996 * k, r = k == 0 ? 0.0 : 0.04 * std::sqrt(k / 8.0);
        const double wk = k == 0 ? 2.0 : 1.0;
        const Px s = phys.Sample(std::clamp(u + std::cos(a) * r * aspYX, 0.0, 1.0),
                                 std::clamp(v + std::sin(a) * r, 0.0, 1.0));
        dm[0] += wk * s.c[2];
        dm[1] += wk * s.c[3];
      }
      cpu.At(x, y).c[0] = dm[0] / 10;
      cpu.At(x, y).c[1] = dm[1] / 10;
      cpu.At(x, y).c[3] = 1;
    }
  EXPECT_GT(std::abs(phys.At(40, 10).c[3]), 0.01) << "a displacement to blur";
  EXPECT_EQ(Compare(Read(fields_.inertia), cpu, 4, 1e-3, 1e-2), "");
}

TEST_F(Physics, PreBlurSkippedWhenInertiaIsZero) {
  Upload(fields_.inertia, Grid(kW, kH));
  Grid P(kW, kH);
  for (Px& p : P.px) p.c[3] = 0.05;
  Upload(fields_.body.Current(fx::kPhysLayer), P);
  fx::PhysicsInputs in;
  in.preblur = true;
  in.inertia = 0;
  physics_.Run(quad(), fields_, in);
  for (const Px& p : Read(fields_.inertia).px) ASSERT_EQ(p.c[1], 0.0);
}

// The motion field as a frame makes it: written by the mask pass from the same reads.
struct MotionIn {
  GLuint input = 0;
  float maxU = 1.0f, maxV = 1.0f;
  float sens = 0.6f;
  float decay = 0.92f;
};

struct MotionPass {
  fx::MaskFieldPasses passes;
  bool Build() { return passes.BuildMask(true) && passes.BuildBlur() && passes.BuildSmoothing(); }
  void Run(const ffgl::ScreenQuad& quad, fx::FieldSet& f, const MotionIn& in) {
    fx::MotionInputs motion;
    motion.sens = in.sens;
    motion.decay = in.decay;
    fx::MaskInputs mask;
    mask.input = in.input;
    mask.maxU = in.maxU;
    mask.maxV = in.maxV;
    mask.motion = &motion;
    passes.Run(quad, f, mask);
  }
  void Release() { passes.Release(); }
};

// ---------------------------------------------------------------- stabiliser and reveal

// Flat RGBA8 inputs of one premultiplied colour, or with a region changed.
vexhost::Image Flat(int w, int h, vexhost::Rgba c) { return vexhost::Image(w, h, c); }

struct Stab {
  fx::InputStabiliser stab;
  ffgl::ScreenQuad quad;
  Stab() {
    EXPECT_TRUE(stab.Build());
    EXPECT_TRUE(quad.Initialise());
  }
  ~Stab() {
    stab.Release();
    quad.Release();
  }
  // Runs one frame; returns the working input's pixels (8-bit, GL rows).
  std::vector<uint8_t> Run(const vexhost::InputTexture& input, const fx::StabiliserInputs& base) {
    fx::StabiliserInputs in = base;
    in.input = input.handle();
    in.allocW = in.usedW = input.width();
    in.allocH = in.usedH = input.height();
    const GLuint out = stab.Run(quad, in);
    std::vector<uint8_t> px(static_cast<size_t>(input.width()) * input.height() * 4);
    glBindTexture(GL_TEXTURE_2D, out);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return px;
  }
  Grid Reveal(int w, int h) { return Read(stab.RevealTexture(), w, h); }
};

fx::StabiliserInputs Person(float edgeSmooth, double dt = 1 / 60.0) {
  fx::StabiliserInputs in;
  in.scope = true;
  in.edgeSmooth = edgeSmooth;
  in.amin = static_cast<float>(1.0 - std::pow(0.9 * edgeSmooth, 60.0 * dt));
  return in;
}

TEST(Stabiliser, DampsAFlickerPassesAJumpKeepsTheColourOfAFadingEdge) {
  struct Case {
    const char* name;
    int from;             // alpha in bytes, on white (premultiplied: r = g = b = alpha)
    vexhost::Rgba to;     // the next frame
    double alpha, white;  // expected alpha and red after the change, 0 .. 1
  };
  const double amin = 1.0 - 0.72;  // "Edge_Smooth" 0.8 at 60 frames a second
  const double partly = 100 / 255.0 + std::clamp(amin + Smoothstep(0.1, 0.45, 51 / 255.0), 0.0, 1.0) * 51 / 255.0;
  const Case cases[] = {
      {"flicker of 0.05", 200, {213, 213, 213, 213}, 200 / 255.0 + amin * 13 / 255.0, 200 / 255.0 + amin * 13 / 255.0},
      {"jump of 0.45", 100, {215, 215, 215, 215}, 215 / 255.0, 215 / 255.0},
      {"a smaller jump is partly smoothed", 100, {151, 151, 151, 151}, partly, partly},
      // Alpha 0.5 to 0.016 (a jump, taken at once) with a black colour that means nothing at that
      // alpha: last frame's white is kept, not darkened.
      {"fading edge", 128, {0, 0, 0, 4}, 4 / 255.0, 4 / 255.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stab s;
    const auto from = static_cast<uint8_t>(c.from);
    vexhost::InputTexture input(Flat(8, 8, {from, from, from, from}));
    for (int n = 0; n < 3; ++n) s.Run(input, Person(0.8f));
    input.Upload(Flat(8, 8, c.to));
    const std::vector<uint8_t> px = s.Run(input, Person(0.8f));
    EXPECT_NEAR(px[3], c.alpha * 255, 1.0) << "alpha";
    EXPECT_NEAR(px[0], c.white * 255, 1.0) << "colour";
  }
}

TEST(Stabiliser, AfterAPauseTwoFramesCopyBeforeSmoothingResumes) {
  Stab s;
  vexhost::InputTexture input(Flat(8, 8, {100, 100, 100, 100}));
  for (int n = 0; n < 3; ++n) s.Run(input, Person(0.8f));
  EXPECT_TRUE(s.stab.Active());
  s.Run(input, Person(0.0f));  // "Edge_Smooth" 0 and no reveal: paused
  EXPECT_FALSE(s.stab.Active());
  for (int alpha : {140, 180}) {
    const auto a = static_cast<uint8_t>(alpha);
    input.Upload(Flat(8, 8, {a, a, a, a}));
    EXPECT_EQ(s.Run(input, Person(0.8f))[3], a) << "warm-up copies";
  }
  EXPECT_EQ(s.stab.Pair().warmup, 0);
  input.Upload(Flat(8, 8, {190, 190, 190, 190}));
  EXPECT_NEAR(s.Run(input, Person(0.8f))[3], 180 + 0.28 * 10, 1.0) << "smoothing again";
}

TEST(Stabiliser, SizeIsTheAllocationLimitedToTheRenderSize) {
  struct Case {
    GLsizei allocW, allocH, usedW, usedH;
    bool scaled;
    GLsizei renderW, renderH, w, h;
  };
  const Case cases[] = {
      {1920, 1080, 1920, 1080, true, 960, 540, 960, 540},    // "50%" on a 1920 x 1080 viewport
      {1920, 1080, 1920, 1080, false, 1920, 1080, 1920, 1080},
      {512, 256, 320, 180, true, 160, 90, 256, 128},         // padding keeps the picture's scale
      {512, 256, 320, 180, false, 320, 180, 512, 256},
      {0, 0, 0, 0, false, 16, 16, 1, 1},
      {100, 100, 100, 100, true, 400, 400, 100, 100},        // never larger than the input
  };
  for (const Case& c : cases) {
    fx::StabiliserInputs in;
    in.allocW = c.allocW;
    in.allocH = c.allocH;
    in.usedW = c.usedW;
    in.usedH = c.usedH;
    in.scaled = c.scaled;
    in.renderW = c.renderW;
    in.renderH = c.renderH;
    GLsizei w = 0, h = 0;
    fx::StabiliserSize(in, w, h);
    EXPECT_EQ(w, c.w) << c.allocW << "x" << c.allocH << " render " << c.renderW;
    EXPECT_EQ(h, c.h) << c.allocW << "x" << c.allocH << " render " << c.renderW;
  }
}

fx::StabiliserInputs RevealOnly(float sens, float decay = 0.92f) {
  fx::StabiliserInputs in;
  in.reveal = true;
  in.amin = 1.0f;  // "Edge_Smooth" 0: the stabiliser copies
  in.sens = sens;
  in.decay = decay;
  return in;
}

vexhost::Rgba Grey(uint8_t v) { return {v, v, v, 255}; }

// A picture of one colour with a square of another.
vexhost::Image Square(int w, int h, vexhost::Rgba ground, vexhost::Rgba square, int x0, int y0, int size) {
  vexhost::Image img(w, h, ground);
  for (int y = y0; y < y0 + size; ++y)
    for (int x = x0; x < x0 + size; ++x) img.Set(x, y, square);
  return img;
}

TEST(Reveal, CountsBlocksIgnoresSinglePixelsAndHonoursTheThreshold) {
  struct Case {
    const char* name;
    float sens;
    int size;      // side of the changed square
    uint8_t to;    // its new grey, from 100
    double centre;  // expected raw motion at its centre
    bool clear = false;  // instead: a black opaque square appears on transparency
  };
  const Case cases[] = {
      {"single pixel", 1, 1, 200, 0},
      {"3 x 3 block", 1, 3, 200, 1},
      {"sens 1, below 0.03", 1, 3, 106, 0},
      {"sens 1, above 0.03", 1, 3, 109, 1},
      {"sens 0, below 0.14", 0, 3, 133, 0},
      {"sens 0, above 0.14", 0, 3, 137, 1},
      {"black square on transparency: alpha alone counts", 0, 3, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stab s;
    const vexhost::Rgba ground = c.clear ? vexhost::Rgba{0, 0, 0, 0} : Grey(100);
    vexhost::InputTexture input(Square(16, 16, ground, ground, 6, 6, c.size));
    for (int n = 0; n < 2; ++n) s.Run(input, RevealOnly(c.sens));
    input.Upload(Square(16, 16, ground, Grey(c.to), 6, 6, c.size));
    s.Run(input, RevealOnly(c.sens));
    const Grid r = s.Reveal(16, 16);
    // Image rows are top-down; the square's centre is 6 + size / 2 from the top.
    const int cx = 6 + c.size / 2, cy = 15 - cx;
    EXPECT_NEAR(r.At(cx, cy).c[0], c.centre, 1.0 / 255);
    double most = 0;
    for (const Px& p : r.px) most = std::max(most, p.c[0]);
    EXPECT_NEAR(most, c.centre, 1.0 / 255) << "nowhere more than at the centre";
  }
}

// The change is that of the stabilised pictures as they are stored: an alpha step that the edge
// smoothing damps below the threshold reveals nothing, the same step unsmoothed does.
TEST(Reveal, ComparesTheStabilisedPictures) {
  struct Case {
    const char* name;
    fx::StabiliserInputs in;
    double centre;  // expected raw motion at the square's centre
  };
  fx::StabiliserInputs smoothed = Person(0.8f);
  smoothed.reveal = true;
  const Case cases[] = {{"smoothed: 0.055 of 0.157 passes", smoothed, 0}, {"unsmoothed", RevealOnly(0.6f), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stab s;
    const vexhost::Rgba white{255, 255, 255, 255}, faded{215, 215, 215, 215};
    vexhost::InputTexture input(Flat(16, 16, white));
    for (int n = 0; n < 3; ++n) s.Run(input, c.in);
    input.Upload(Square(16, 16, white, faded, 5, 5, 5));
    s.Run(input, c.in);
    EXPECT_NEAR(s.Reveal(16, 16).At(7, 8).c[0], c.centre, 1.0 / 255);
  }
}

// A pass that writes a second target adds it to its framebuffer for its draw only: a later pass
// into the same target must not write the second one too.
TEST(Reveal, SecondTargetsLeaveTheirFramebuffers) {
  auto second = [](GLuint fbo) {
    ffgl::ScopedFramebuffer bound(fbo);
    GLint type = GL_NONE, buffer = GL_NONE;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                          &type);
    glGetIntegerv(GL_DRAW_BUFFER1, &buffer);
    return std::to_string(type) + " " + std::to_string(buffer);
  };
  const std::string none = std::to_string(GL_NONE) + " " + std::to_string(GL_NONE);
  Stab s;
  vexhost::InputTexture input(Flat(16, 16, Grey(100)));
  for (int n = 0; n < 3; ++n) s.Run(input, RevealOnly(1));
  for (int k = 0; k < 2; ++k) EXPECT_EQ(second(s.stab.Pair().Side(k).GetFBOID()), none) << "stabiliser side " << k;

  MotionPass motion;
  ASSERT_TRUE(motion.Build());
  fx::FieldSet f = MakeFields(16, 8);
  MotionIn in;
  in.input = input.handle();
  for (int n = 0; n < 2; ++n) motion.Run(s.quad, f, in);
  EXPECT_EQ(second(f.mask.GetFBOID()), none) << "mask";
  f.Release();
  motion.Release();
}

TEST(Reveal, CountsEveryNeighbourhoodOfAScatteredChangeLikeTheCpu) {
  // Scattered changed pixels give counts of every size, borders included (a neighbour
  // outside the picture is the edge pixel again). The count is taken from per-pixel flags with
  // linear reads, so it must come out whole.
  constexpr int kN = 16;
  std::mt19937 rng(3);
  std::bernoulli_distribution flip(0.45);
  vexhost::Image before(kN, kN, {100, 100, 100, 255}), after = before;
  bool changed[kN][kN] = {};
  for (int y = 0; y < kN; ++y)
    for (int x = 0; x < kN; ++x)
      if ((changed[y][x] = flip(rng))) after.Set(x, y, {200, 200, 200, 255});
  Stab s;
  vexhost::InputTexture input(before);
  for (int n = 0; n < 2; ++n) s.Run(input, RevealOnly(1));
  input.Upload(after);
  s.Run(input, RevealOnly(1));
  const Grid r = s.Reveal(kN, kN);
  for (int y = 0; y < kN; ++y)
    for (int x = 0; x < kN; ++x) {
      int n = 0;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) n += changed[std::clamp(y + j, 0, kN - 1)][std::clamp(x + i, 0, kN - 1)];
      // Image rows are top-down, the trail's rows bottom-up.
      EXPECT_NEAR(r.At(x, kN - 1 - y).c[0], Smoothstep(2.5, 5.0, n), 1.0 / 255) << x << ", " << y << ": " << n;
    }
}

TEST(Reveal, TrailFadesByTheDecayEachFrame) {
  Stab s;
  vexhost::InputTexture input(Flat(16, 16, {100, 100, 100, 255}));
  for (int n = 0; n < 2; ++n) s.Run(input, RevealOnly(1, 0.8f));
  input.Upload(Flat(16, 16, {200, 200, 200, 255}));
  s.Run(input, RevealOnly(1, 0.8f));
  double trail = s.Reveal(16, 16).At(8, 8).c[0];
  EXPECT_NEAR(trail, 1.0, 1.0 / 255);
  for (int n = 0; n < 4; ++n) {
    s.Run(input, RevealOnly(1, 0.8f));
    const Grid r = s.Reveal(16, 16);
    EXPECT_NEAR(r.At(8, 8).c[0], trail * 0.8, 1.5 / 255) << "frame " << n;
    trail = r.At(8, 8).c[0];
  }
}

// Writes a trail into the reveal history the next frame reads: a square of `size` texels of
// `value` from (x, y), nothing elsewhere; by default one hot texel.
void HotTrail(const Stab& s, int w, int h, int x, int y, int size = 1, uint8_t value = 255) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, 0);
  for (int j = y; j < y + size; ++j)
    for (int i = x; i < x + size; ++i) px[(static_cast<size_t>(j) * w + i) * 4] = value;
  glBindTexture(GL_TEXTURE_2D, s.stab.RevealTexture());
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glBindTexture(GL_TEXTURE_2D, 0);
}

TEST(Reveal, TrailSpreadsTwoTexelsEachWay) {
  Stab s;
  vexhost::InputTexture input(Flat(16, 16, {100, 100, 100, 255}));
  for (int n = 0; n < 3; ++n) s.Run(input, RevealOnly(1, 1.0f));
  HotTrail(s, 16, 16, 8, 8);
  s.Run(input, RevealOnly(1, 1.0f));
  // Half stays, an eighth reaches each texel two away along the axes; nothing moves.
  Grid cpu(16, 16);
  cpu.At(8, 8).c[0] = 0.5;
  for (const auto& [x, y] : {std::pair{6, 8}, {10, 8}, {8, 6}, {8, 10}}) cpu.At(x, y).c[0] = 0.125;
  EXPECT_EQ(Compare(s.Reveal(16, 16), cpu, 2, 1.0 / 255, 0), "");
}

// The GPU's answer to "anything revealed?" for the frame just run: which of its two queries
// passed. Exactly one does.
bool Revealed(const Stab& s) {
  GLuint yes = 0, no = 0;
  glGetQueryObjectuiv(s.stab.RevealQuery(0), GL_QUERY_RESULT, &yes);
  glGetQueryObjectuiv(s.stab.RevealQuery(1), GL_QUERY_RESULT, &no);
  EXPECT_NE(yes != 0, no != 0) << "exactly one of the two queries passes";
  return yes != 0;
}

// The main pass's reveal weight is above 0 wherever the trail is above 0.02, so the question must
// answer yes for one such texel anywhere, however faint and small. 75 x 83 leaves a partial last
// column and row of 8 x 8 blocks at both levels of maxima (10 x 11, then 2 x 2). A trail 700 x 60
// is down to 8 rows after one level but 88 columns wide, so it takes three levels (88 x 8, 11 x 1,
// 2 x 1); one 480 high has a last level of exactly 8 rows (60, then 8). The picture is still and
// the decay 1, so the trail is the written history spread: half of it stays (5/8 on an edge, 3/4
// in a corner, where the clamped read counts the texel again), an eighth reaches two texels away.
// Rows count from the bottom, as GL's do.
TEST(Reveal, TheQuestionFindsOneFaintTexelAnywhere) {
  struct Case {
    const char* name;
    int x, y, size;
    uint8_t history;
    bool revealed;
    int w = 75, h = 83;
  };
  const Case cases[] = {
      {"nothing", 0, 0, 0, 0, false},
      {"one texel at 5/255, below 0.02", 20, 30, 1, 10, false},
      {"one texel at 6/255, just above 0.02", 20, 30, 1, 12, true},
      {"a faded 2 x 2 patch inside a block", 33, 41, 2, 12, true},
      {"the last column of a block", 23, 30, 1, 12, true},
      {"last column, in the first level's partial blocks", 74, 30, 1, 12, true},
      {"last row, in the first level's partial blocks", 20, 82, 1, 12, true},
      {"last corner", 74, 82, 1, 12, true},
      {"a column only the second level's partial block holds", 66, 30, 1, 12, true},
      {"a row only the second level's partial block holds", 20, 70, 1, 12, true},
      {"wide and low: nothing", 0, 0, 0, 0, false, 700, 60},
      {"wide and low: the middle", 350, 30, 1, 12, true, 700, 60},
      {"wide and low: near the right edge", 690, 30, 1, 12, true, 700, 60},
      {"480 high: the last level's last row", 20, 470, 1, 12, true, 75, 480},
  };
  std::unique_ptr<Stab> s;
  std::unique_ptr<vexhost::InputTexture> input;
  fx::StabiliserInputs in = RevealOnly(1, 1.0f);
  in.askReveal = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << ", " << c.w << " x " << c.h);
    if (!input || input->width() != c.w || input->height() != c.h) {
      s.reset();
      s = std::make_unique<Stab>();
      input = std::make_unique<vexhost::InputTexture>(Flat(c.w, c.h, {100, 100, 100, 255}));
      for (int n = 0; n < 3; ++n) s->Run(*input, in);
    }
    HotTrail(*s, c.w, c.h, c.x, c.y, c.size, c.history);
    s->Run(*input, in);
    ASSERT_NE(s->stab.RevealQuery(0), 0u) << "asked";
    double peak = 0;
    for (const Px& p : s->Reveal(c.w, c.h).px) peak = std::max(peak, p.c[0]);
    ASSERT_EQ(peak > 0.02, c.revealed) << "the trail's peak " << std::lround(peak * 255) << "/255";
    if (c.revealed) {
      ASSERT_LT(peak, 0.05) << "the fixture is just above 0.02";
    }
    EXPECT_EQ(Revealed(*s), c.revealed) << "the trail's peak is " << std::lround(peak * 255) << "/255";
  }
}

// After a pause the stored frames are stale: a picture that differs from them everywhere counts
// as no motion until both the frames and the trail are past their warm-up. A decay of 0 keeps
// the trail to this frame's motion, so every texel of it was written before the pause.
TEST(Reveal, NothingCountsDuringTheWarmUpAfterAPause) {
  Stab s;
  vexhost::InputTexture input(Flat(16, 16, {100, 100, 100, 255}));
  for (int n = 0; n < 3; ++n) s.Run(input, RevealOnly(1, 0.0f));
  s.Run(input, fx::StabiliserInputs{});
  ASSERT_FALSE(s.stab.Active()) << "paused";
  input.Upload(Flat(16, 16, {200, 200, 200, 255}));
  for (int n = 0; n < 2; ++n) {
    s.Run(input, RevealOnly(1, 0.0f));
    EXPECT_EQ(Compare(s.Reveal(16, 16), Grid(16, 16), 2, 0, 0), "") << "warm-up frame " << n;
  }
  input.Upload(Flat(16, 16, {100, 100, 100, 255}));
  s.Run(input, RevealOnly(1, 0.0f));
  EXPECT_NEAR(s.Reveal(16, 16).At(8, 8).c[0], 1.0, 1.0 / 255) << "then a change counts";
}

// An input of another size while the reveal runs: the trail is made at the new size and starts
// again, so the frames of the old size are never compared with the new.
TEST(Reveal, AnInputOfANewSizeStartsTheTrailAfresh) {
  Stab s;
  vexhost::InputTexture small(Flat(16, 16, {100, 100, 100, 255}));
  for (int n = 0; n < 3; ++n) s.Run(small, RevealOnly(1, 0.0f));
  vexhost::InputTexture big(Flat(24, 20, {200, 200, 200, 255}));
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE("frame " + std::to_string(n) + " at the new size");
    s.Run(big, RevealOnly(1, 0.0f));
    GLint w = 0, h = 0;
    glBindTexture(GL_TEXTURE_2D, s.stab.RevealTexture());
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    glBindTexture(GL_TEXTURE_2D, 0);
    ASSERT_EQ(std::pair(w, h), std::pair(24, 20)) << "the trail's size";
    EXPECT_EQ(Compare(s.Reveal(24, 20), Grid(24, 20), 2, 0, 0), "");
  }
  big.Upload(Flat(24, 20, {100, 100, 100, 255}));
  s.Run(big, RevealOnly(1, 0.0f));
  EXPECT_NEAR(s.Reveal(24, 20).At(12, 10).c[0], 1.0, 1.0 / 255) << "then a change counts";
}

// ---------------------------------------------------------------- motion field

TEST(MotionField, DecayIsTheSamePerSecondAtAnyFrameRate) {
  EXPECT_NEAR(fx::FrameDecay(0.92f, 1 / 60.0f), 0.92, 1e-6);
  EXPECT_NEAR(fx::FrameDecay(0.92f, 1 / 30.0f), 0.92 * 0.92, 1e-6);
  EXPECT_NEAR(fx::FrameDecay(1.5f, 1 / 60.0f), 0.999, 1e-6) << "clamped below 1: trails never stick";
  EXPECT_EQ(fx::FrameDecay(-1.0f, 1 / 60.0f), 0.0f);
}

TEST(MotionField, ThresholdsFollowSensAndHistoryFadesWhileSpreading) {
  struct Case {
    const char* name;
    float sens;
    int from, to;     // grey levels of a flat input, premultiplied
    int alpha = 255;  // its alpha
  };
  const Case cases[] = {
      {"sens 1, 0.008 is noise", 1, 100, 102},   {"sens 1, 0.031 counts part", 1, 100, 108},
      {"sens 1, 0.055 counts fully", 1, 100, 114}, {"sens 0, 0.13 is noise", 0, 100, 133},
      {"sens 0, 0.2 counts part", 0, 100, 151},  {"sens 0, 0.4 counts fully", 0, 100, 202},
      {"half transparent: luma of the premultiplied colour", 1, 50, 64, 128},
  };
  ffgl::ScreenQuad quad;
  ASSERT_TRUE(quad.Initialise());
  MotionPass pass;
  ASSERT_TRUE(pass.Build());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::FieldSet f = MakeFields(16, 8);
    const auto from = static_cast<uint8_t>(c.from), to = static_cast<uint8_t>(c.to);
    const auto alpha = static_cast<uint8_t>(c.alpha);
    vexhost::InputTexture input(Flat(32, 16, {from, from, from, alpha}));
    MotionIn in;
    in.input = input.handle();
    in.sens = c.sens;
    in.decay = 0.9f;
    for (int n = 0; n < 2; ++n) pass.Run(quad, f, in);
    // Last frame's luma as stored (a half float), as the pass compares with it.
    const double before = Read(f.motion.Current()).At(5, 4).c[2];
    EXPECT_NEAR(before, c.from / 255.0, 1e-3);
    input.Upload(Flat(32, 16, {to, to, to, alpha}));
    pass.Run(quad, f, in);
    const double thr = 0.14 + (0.012 - 0.14) * c.sens;
    const double raw = Smoothstep(thr, 2.5 * thr + 0.02, std::abs(c.to / 255.0 - before));
    Grid g = Read(f.motion.Current());
    EXPECT_NEAR(g.At(5, 4).c[1], raw, 2e-3);
    EXPECT_NEAR(g.At(5, 4).c[0], raw, 2e-3);
    EXPECT_NEAR(g.At(5, 4).c[2], c.to / 255.0, 2e-3) << "luma kept for the next frame";
    // Still from now on: the history fades by the decay per frame, raw motion is 0.
    double history = raw;
    for (int n = 0; n < 3; ++n) {
      pass.Run(quad, f, in);
      g = Read(f.motion.Current());
      history *= 0.9;
      EXPECT_NEAR(g.At(5, 4).c[0], history, 2e-3);
      EXPECT_EQ(g.At(5, 4).c[1], 0.0);
    }
    f.Release();
  }
  pass.Release();
  quad.Release();
}

TEST(MotionField, HistorySpreadsToItsNeighbours) {
  ffgl::ScreenQuad quad;
  ASSERT_TRUE(quad.Initialise());
  MotionPass pass;
  ASSERT_TRUE(pass.Build());
  fx::FieldSet f = MakeFields(16, 8);
  vexhost::InputTexture input(Flat(32, 16, {100, 100, 100, 255}));
  MotionIn in;
  in.input = input.handle();
  in.decay = 1.0f;
  for (int n = 0; n < 3; ++n) pass.Run(quad, f, in);
  Grid hot = Read(f.motion.Current());
  for (Px& p : hot.px) p.c[0] = 0;
  hot.At(8, 4).c[0] = 1;
  Upload(f.motion.Current(), hot);
  pass.Run(quad, f, in);
  const Grid g = Read(f.motion.Current());
  EXPECT_NEAR(g.At(8, 4).c[0], 0.5, 2e-3) << "mix(1, 0, 0.5)";
  EXPECT_NEAR(g.At(7, 4).c[0], 0.125, 2e-3) << "mix(0, 0.25, 0.5)";
  EXPECT_NEAR(g.At(8, 5).c[0], 0.125, 2e-3);
  EXPECT_EQ(g.At(6, 4).c[0], 0.0);
  f.Release();
  pass.Release();
  quad.Release();
}

// A 20 x 10 picture in a 32 x 16 allocation with white padding, on a 16 x 8 field grid: at the
// picture's right and top edges the field's samples fall between its last pixels and the padding.
TEST(MotionField, APaddedInputIsReadOnlyInsideItsPicture) {
  ffgl::ScreenQuad quad;
  ASSERT_TRUE(quad.Initialise());
  MotionPass pass;
  ASSERT_TRUE(pass.Build());
  fx::FieldSet f = MakeFields(16, 8);
  vexhost::InputTexture input(Flat(20, 10, {100, 100, 100, 255}), 32, 16, {255, 255, 255, 255});
  MotionIn in;
  in.input = input.handle();
  in.maxU = 20.0f / 32.0f;
  in.maxV = 10.0f / 16.0f;
  pass.Run(quad, f, in);
  Grid cpu(16, 8);
  for (Px& p : cpu.px) p.c[2] = 100 / 255.0;
  EXPECT_EQ(Compare(Read(f.motion.Current()), cpu, 3, 1e-3, 0), "") << "the picture's luma, no padding in it";
  f.Release();
  pass.Release();
  quad.Release();
}

}  // namespace
