// The debris subsystem: the material table and selection, one frame step of the pieces against a
// CPU computation of the same algorithm (same hash), the atlas and the render pass, and the
// pieces' lifecycle through the whole effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "effects/kemo_sunwraith.h"
#include "framework/debris/debris.h"
#include "gl_context.h"
#include "gl_environment.h"
#include "gl_fault.h"
#include "gl_helpers.h"
#include "sample.h"

namespace {

// ---------------------------------------------------------------- the material table

// The table as the design gives it: one row per field, one column per material, in the order
// Fragment, Solid, Leaf Paper, Water, Viscous, Gas Fire, Light, Sparks, Sand Dust, Digital.
struct Row {
  // The name printed when a value differs.
  const char* field;
  // Reads this row's field from one material record; mShape is converted to float so every row
  // compares the same way.
  std::function<float(const fx::DebrisMaterial&)> get;
  // One expected value per material, in the table order listed above.
  std::array<float, 10> values;
};

// Checks the material table three ways: every value of every record, the record's size, and the
// byte offsets of chosen fields. A field that is added, dropped or moved therefore fails here.
TEST(DebrisMaterials, TableMatchesTheDesign) {
  using M = fx::DebrisMaterial;
  const std::vector<Row> rows = {
      {"mG", [](const M& m) { return m.mG; }, {0.03f, 4.9f, 4.9f, 4.9f, 4.9f, -0.9f, 0, 2.2f, 4.9f, 3}},
      {"mTau", [](const M& m) { return m.mTau; }, {0.3f, 2.5f, 0.09f, 1.5f, 0.9f, 0.45f, 0.35f, 0.7f, 0.22f, 0.6f}},
      {"mInherit", [](const M& m) { return m.mInherit; }, {2, 1.2f, 1.4f, 1.3f, 0.9f, 0.8f, 0.7f, 1.6f, 1.1f, 1}},
      {"mPop", [](const M& m) { return m.mPop; }, {0.13f, 0.35f, 0.2f, 0.45f, 0.15f, 0.1f, 0.08f, 0.3f, 0.15f, 0.12f}},
      {"mSpin", [](const M& m) { return m.mSpin; }, {3.5f, 6, 1.5f, 0, 0, 0.8f, 0, 0, 0, 0}},
      {"mFlutA", [](const M& m) { return m.mFlutA; }, {0, 0, 0.28f, 0, 0, 0, 0, 0, 0, 0}},
      {"mFlutW", [](const M& m) { return m.mFlutW; }, {0, 0, 5, 0, 0, 0, 0, 0, 0, 0}},
      {"mStretch", [](const M& m) { return m.mStretch; }, {0, 0, 0, 0.12f, 0.25f, 0, 0, 0.35f, 0.05f, 0}},
      {"mExpand", [](const M& m) { return m.mExpand; }, {0, 0, 0, 0, 0, 2.2f, 0, 0, 0, 0}},
      {"mTwinkle", [](const M& m) { return m.mTwinkle; }, {0, 0, 0, 0, 0, 0, 1, 0.3f, 0, 0}},
      {"mAdditive", [](const M& m) { return m.mAdditive; }, {0, 0, 0, 0, 0, 0.5f, 1, 1, 0, 0}},
      {"mLife", [](const M& m) { return m.mLife; }, {1.8f, 2.2f, 3, 1.4f, 1.6f, 2, 1, 0.9f, 1.6f, 1.2f}},
      {"mSizeMin", [](const M& m) { return m.mSizeMin; },
       {0.012f, 0.012f, 0.016f, 0.004f, 0.008f, 0.02f, 0.006f, 0.004f, 0.003f, 0.008f}},
      {"mSizeMax", [](const M& m) { return m.mSizeMax; },
       {0.034f, 0.03f, 0.032f, 0.012f, 0.022f, 0.045f, 0.016f, 0.01f, 0.007f, 0.02f}},
      {"mSpawn", [](const M& m) { return m.mSpawn; }, {1, 1, 1, 2.2f, 1, 1.2f, 1.6f, 2, 3, 1.2f}},
      {"mDrip", [](const M& m) { return m.mDrip; }, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0}},
      {"mQuant", [](const M& m) { return m.mQuant; }, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"mTurb", [](const M& m) { return m.mTurb; }, {0, 0, 0, 0, 0, 0.25f, 0.05f, 0, 0.02f, 0}},
      {"mShape", [](const M& m) { return static_cast<float>(m.mShape); }, {0, 1, 2, 3, 3, 4, 5, 6, 7, 8}},
      {"mSizeBy", [](const M& m) { return m.mSizeBy; }, {0.3f, 1, 0.5f, -1, -0.5f, 1, 0, -0.3f, 0, 0.5f}},
      {"mRest", [](const M& m) { return m.mRest; }, {0.25f, 0.45f, 0.1f, 0.05f, 0, 0, 0, 0.5f, 0.2f, 0.3f}},
      {"mFric", [](const M& m) { return m.mFric; }, {0.4f, 0.3f, 0.6f, 0.25f, 0.9f, 0.05f, 0, 0.2f, 0.5f, 0.3f}},
      {"mCollide", [](const M& m) { return m.mCollide; }, {1, 1, 1, 1, 1, 1, 0, 1, 1, 1}},
  };
  // 23 fields of 32 bits each, in this order: the record is exactly the rows above.
  static_assert(sizeof(fx::DebrisMaterial) == 23 * 4, "one 32-bit field per row");
  // Together with the static_assert, this ties the rows to the struct: the record size and the row
  // count must both be 23.
  ASSERT_EQ(rows.size(), 23u);
  for (const Row& row : rows)
    for (int k = 0; k < fx::kMaterialCount; ++k)
      EXPECT_EQ(row.get(fx::kDebrisMaterials[k]), row.values[static_cast<size_t>(k)]) << row.field << " of " << k;
  // Field order: byte offset of each field follows the design's numbering.
  const fx::DebrisMaterial& first = fx::kDebrisMaterials[0];
  // Byte distance of a member from the start of the first record. For example, mTurb at 68 means
  // 17 fields of 4 bytes lie before it.
  const auto offset = [&](const void* field) {
    return static_cast<const char*>(field) - reinterpret_cast<const char*>(&first);
  };
  EXPECT_EQ(offset(&first.mG), 0);
  // Counting from 0: mTurb is field 17, mShape is 18, and mCollide is 22, the last of the 23.
  EXPECT_EQ(offset(&first.mTurb), 17 * 4);
  EXPECT_EQ(offset(&first.mShape), 18 * 4);
  EXPECT_EQ(offset(&first.mCollide), 22 * 4);
}

// The option is rounded half away from zero. A rounded 0 is None (-1) and 1 is Auto, which returns
// the auto material clamped into 0..9. An option k of 2 or more selects record k-2, clamped to 9.
TEST(DebrisMaterials, OptionSelectsARecord) {
  struct Case {
    float option;
    int autoMaterial;
    int index;
  };
  // Traces: 0.49 rounds to 0, so None. 2 gives record 0. 11 gives 9. 40 clamps to 9. -0.6 rounds
  // to -1 and is treated like Auto. An auto material of 12 clamps to 9, and -3 clamps to 0.
  const Case cases[] = {
      {0.0f, 7, -1},  {0.49f, 7, -1}, {0.5f, 7, 7},   // halves away from zero: 0.5 is Auto
      {1.0f, 7, 7},   {1.0f, 2, 2},   {2.0f, 7, 0},   {9.0f, 7, 7},  {11.0f, 7, 9},
      {12.0f, 7, 9},  {40.0f, 0, 9},  {-0.6f, 7, 7},  // -1 rounds to -1: neither None nor a record past 1
      {1.0f, 12, 9},  {1.0f, -3, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fx::SelectMaterial(c.option, c.autoMaterial), c.index) << c.option << " auto " << c.autoMaterial;

  // DebrisMaterialIndex also honours the amount: Debris at or below 0.001 turns the feature off,
  // even with a material chosen.
  fx::DebrisParams p;
  p.material = 9.0f;
  p.amount = 0.001f;
  // Option 9 would give record 7 (Sparks); the amount alone switches it off.
  EXPECT_EQ(fx::DebrisMaterialIndex(p, 7), -1) << "Debris 0.001 or below is off";
  p.amount = 0.0011f;
  EXPECT_EQ(fx::DebrisMaterialIndex(p, 7), 7);
  p.material = 0.0f;
  p.amount = 1.0f;
  EXPECT_EQ(fx::DebrisMaterialIndex(p, 7), -1) << "None";
}

// ---------------------------------------------------------------- GL rig

// Shader time from the host time, so that two instances fed the same frames draw the same.
class GlEnvironment : public vextest::GlEnvironment {
 public:
  // Sets the switch before the base set-up runs. The clock tests show the switch is read once per
  // process, so setting it after the first read would have no effect.
  void SetUp() override {
    setenv("FX_VAVI_CLOCK", "1", 1);
    vextest::GlEnvironment::SetUp();
  }
};
// Registered during static initialisation, so the environment is in place before any test runs;
// gtest takes ownership of the object.
const auto* const glEnvironment = ::testing::AddGlobalTestEnvironment(new GlEnvironment);

struct Vec2 {
  float x, y;
};
struct Vec4 {
  float x, y, z, w;
};

// An RGBA32F field texture and its values, sampled on the CPU the way GL's linear filter with
// clamp-to-edge samples it.
struct Field {
  // Size in texels. v holds RGBA floats row by row, starting with row 0, which GL stores as the
  // bottom row (v = 0). tex is the texture uploaded from v.
  int w = 0, h = 0;
  std::vector<float> v;
  GLuint tex = 0;

  // Evaluates `at` at each texel centre, (x + 0.5) / w, and uploads exactly those floats. The CPU
  // copy used by Sample therefore matches the texture bit for bit. A current GL context is
  // required.
  Field(int width, int height, const std::function<Vec4(float, float)>& at) : w(width), h(height) {
    v.resize(static_cast<size_t>(w * h * 4));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Vec4 c = at((static_cast<float>(x) + 0.5f) / static_cast<float>(w),
                          (static_cast<float>(y) + 0.5f) / static_cast<float>(h));
        float* p = &v[static_cast<size_t>((y * w + x) * 4)];
        p[0] = c.x, p[1] = c.y, p[2] = c.z, p[3] = c.w;
      }
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, v.data());
    // Linear filtering and clamp-to-edge here are what Sample and Texel reproduce on the CPU. Any
    // other setting would break the GPU and CPU comparison.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  // Owns the texture name. Copying is deleted, because two copies would delete the same name
  // twice.
  ~Field() { glDeleteTextures(1, &tex); }
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;

  // Clamping the indices into range is what clamp-to-edge does: taps outside the texture read the
  // border texel.
  Vec4 Texel(int x, int y) const {
    x = x < 0 ? 0 : (x >= w ? w - 1 : x);
    y = y < 0 ? 0 : (y >= h ? h - 1 : y);
    const float* p = &v[static_cast<size_t>((y * w + x) * 4)];
    return {p[0], p[1], p[2], p[3]};
  }
  // Reproduces GL bilinear filtering. The sample moves half a texel to the texel-centre grid,
  // takes the four neighbours and blends them with the fractional parts. For example, w = 96 and u
  // = 0.5 give fx = 47.5, an even mix of texels 47 and 48.
  Vec4 Sample(Vec2 uv) const {
    const float fx = uv.x * static_cast<float>(w) - 0.5f, fy = uv.y * static_cast<float>(h) - 0.5f;
    const float x0 = std::floor(fx), y0 = std::floor(fy);
    const float ax = fx - x0, ay = fy - y0;
    const int ix = static_cast<int>(x0), iy = static_cast<int>(y0);
    const Vec4 a = Texel(ix, iy), b = Texel(ix + 1, iy), c = Texel(ix, iy + 1), d = Texel(ix + 1, iy + 1);
    auto lerp = [](float p, float q, float t) { return p * (1 - t) + q * t; };
    auto mix4 = [&](Vec4 p, Vec4 q, float t) {
      return Vec4{lerp(p.x, q.x, t), lerp(p.y, q.y, t), lerp(p.z, q.z, t), lerp(p.w, q.w, t)};
    };
    return mix4(mix4(a, b, ax), mix4(c, d, ax), ay);
  }
};

// The sixteen floats of one piece, stage by stage.
using Piece = std::array<float, 16>;
// Index of each float in a Piece. Four floats make one stage (one state row): PX..VY, LIFE..SPIN,
// SIZE..LIFES and Z..TSPD, matching stage * 4 + c in WriteState and ReadState.
enum : size_t { PX, PY, VX, VY, LIFE, GRAV, ANG, SPIN, SIZE, SD, SPAWNED, LIFES, Z, VZ, TILT, TSPD };

// ---------------------------------------------------------------- CPU reference of one step

float Fract(float x) { return x - std::floor(x); }
// The helpers below follow GLSL's clamp, mix and smoothstep, so the reference can be written line
// for line like the shader.
float Clamp(float x, float a, float b) { return x < a ? a : (x > b ? b : x); }
float Mix(float a, float b, float t) { return a * (1 - t) + b * t; }
float Smoothstep(float e0, float e1, float x) {
  const float t = Clamp((x - e0) / (e1 - e0), 0, 1);
  return t * t * (3 - 2 * t);
}
// Two-input hash giving a value in [0, 1); the result depends on the order of operations kept in
// the shader.
float H21(float a, float b) {
  float px = Fract(a * 123.34f), py = Fract(b * 456.21f);
  const float d = px * (px + 45.32f) + py * (py + 45.32f);
  px += d;
  py += d;
  return Fract(px * py);
}

// Everything one step reads. A null motion field means no motion gate: birth then reads the motion
// value as 1.
struct StepInputs {
  const fx::DebrisMaterial* mat;
  fx::DebrisParams params;
  float dt, seed, aspect;
  const Field* scene;  // alpha read
  const Field* mask;
  const Field* phys;
  const Field* motion;  // null: no motion analysis
};

// Central difference of the wide-blur channel b, 0.004 in uv either side, left unscaled: callers
// normalise it, so only its direction matters. For BodyLeft, b = 1 - x gives a gradient pointing
// left and an outward normal of (+1, 0).
Vec2 GradB(const Field& f, Vec2 p) {
  const float e = 0.004f;
  return {f.Sample({p.x + e, p.y}).z - f.Sample({p.x - e, p.y}).z, f.Sample({p.x, p.y + e}).z - f.Sample({p.x, p.y - e}).z};
}

// CPU reference for one step of piece i. A live piece (LIFE > 0) is integrated, collided and aged;
// a free one may be born. s is taken by value and returned, so pieces never affect each other,
// matching one row texel per piece.
Piece Simulate(Piece s, int i, const StepInputs& in) {
  const fx::DebrisMaterial& m = *in.mat;
  const float mCollide = in.params.collide * m.mCollide, mFloor = in.params.ground;
  const float amount = in.params.amount, inertia = in.params.inertia;
  const float fi = static_cast<float>(i), seed = in.seed, aspect = in.aspect, dt = in.dt;
  // SPAWNED is cleared every step, so it marks only a birth in this very step; Born and the atlas
  // test rely on that.
  s[SPAWNED] = 0;
  // A stored life factor of 0.1 or less, including the 0 of a never-born piece, reads as 1 and is
  // written back. The oldLifeS case ends with LIFES 1.
  const float lifeS = s[LIFES] > 0.1f ? s[LIFES] : 1.0f;
  s[LIFES] = lifeS;
  if (s[LIFE] > 0) {
    const float sizeMid = 0.5f * (m.mSizeMin + m.mSizeMax);
    // The drag time grows with the piece's size relative to the material's middle size, clamped to
    // 0.35 .. 2.8 times mTau. Leaf Paper at size 0.001 has a middle size of 0.024, a ratio of
    // 0.042 clamped to 0.35, so tau = 0.0315 s.
    const float tau = m.mTau * Clamp(s[SIZE] / std::max(sizeMid, 1e-4f), 0.35f, 2.8f);
    // Exact solution of dv/dt = -grav - v/tau over dt. Velocity relaxes toward the terminal
    // velocity (0, -grav * tau) by k. The position adds the integral of that velocity over the
    // step, not v * dt.
    const float k = std::exp(-dt / tau);
    const Vec2 gv{0, -s[GRAV] * tau};
    const Vec2 v0{s[VX], s[VY]};
    s[VX] = gv.x + (v0.x - gv.x) * k;
    s[VY] = gv.y + (v0.y - gv.y) * k;
    // Turbulence grows with the square root of dt, like a random walk. The x kick is divided by
    // the aspect, so it covers the same screen distance as the y kick. It is added after the
    // position update, so it moves the piece only from the next step.
    const float turb = m.mTurb * std::sqrt(dt) * 4;
    s[VX] += (H21(fi, seed) - 0.5f) * turb / aspect;
    s[VY] += (H21(seed, fi + 5) - 0.5f) * turb;
    s[PX] += gv.x * dt + (v0.x - gv.x) * tau * (1 - k);
    s[PY] += gv.y * dt + (v0.y - gv.y) * tau * (1 - k);

    // Age in seconds uses mLife only, not the life factor. The 0.08 s grace lets a newborn leave
    // the body: inBodyYoung has life 0.99 with Sparks' 0.9 s, an age of 0.009 s.
    const float age = (1 - s[LIFE]) * m.mLife;
    // Body collision applies only close to the body's plane, |z| < 0.28. inBodyFar, at z = 0.3,
    // passes through.
    if (mCollide > 0 && age > 0.08f && std::fabs(s[Z]) < 0.28f) {
      const Vec4 fc = in.mask->Sample({s[PX], s[PY]});
      // Red above 0.5 means the point lies inside the body.
      if (fc.x > 0.5f) {
        const Vec2 gn = GradB(*in.mask, {s[PX], s[PY]});
        // Moves the gradient into the aspect-corrected space, where x distances are u * aspect. A
        // derivative per u becomes a derivative per screen unit by dividing by the aspect.
        const Vec2 gP{gn.x / aspect, gn.y};
        const float gl = std::sqrt(gP.x * gP.x + gP.y * gP.y);
        if (gl > 1e-6f) {
          // b falls outward, so the negated normalised gradient points out of the body.
          const Vec2 n{-gP.x / gl, -gP.y / gl};
          Vec2 vP{s[VX] * aspect, s[VY]};
          const Vec4 ph = in.phys->Sample({s[PX], s[PY]});
          // The body's velocity from the physics field, scaled as the birth code scales it. The
          // collision is solved in the body's frame, so a moving body drags the pieces it touches.
          const Vec2 bP{1.6f * ph.x * aspect, 1.6f * ph.y};
          Vec2 vr{vP.x - bP.x, vP.y - bP.y};
          const float vn = vr.x * n.x + vr.y * n.y;
          // Only when approaching the surface (vn < 0): the normal part is reflected and scaled by
          // restitution, and the tangential part shrinks by friction. The tangential slip also
          // adds spin (its 2D cross product with the normal) and tilt speed, both scaled by
          // friction.
          if (vn < 0) {
            const Vec2 vt{vr.x - vn * n.x, vr.y - vn * n.y};
            const float r = m.mRest * mCollide, fr = m.mFric * mCollide;
            vr = {-r * vn * n.x + vt.x * (1 - fr), -r * vn * n.y + vt.y * (1 - fr)};
            s[SPIN] += (vt.x * n.y - vt.y * n.x) * 40 * fr;
            s[TSPD] += std::fabs(vn) * 6 * fr;
            vP = {bP.x + vr.x, bP.y + vr.y};
            s[VX] = vP.x / aspect;
            s[VY] = vP.y;
          }
          // The push out applies whenever the piece is inside, even when it is moving away. It is
          // 0.004 plus 0.03 per unit of g above 0.5, scaled by Collide. With BodyLeft's g = 0.8,
          // that is 0.009 + 0.004 = 0.013.
          const float pen = std::max((fc.y - 0.5f) * 0.03f, 0.0f) + 0.004f;
          s[PX] += n.x / aspect * pen * mCollide;
          s[PY] += n.y * pen * mCollide;
        }
      }
    }
    // The floor needs Ground above 0.5, Collide on and gravity above 0.05. Gas Fire's negative
    // gravity and Light's small random gravity never land. The floor height is 0.03 plus half the
    // size: 0.04 for a piece of size 0.02.
    if (mFloor > 0.5f && mCollide > 0 && s[GRAV] > 0.05f) {
      const float fy = 0.03f + s[SIZE] * 0.5f;
      if (s[PY] < fy) {
        s[PY] = fy;
        // Bounces only when falling. The vertical velocity flips and is scaled by mRest; a rebound
        // under 0.06 is set to 0 so the piece settles. The impact also costs horizontal speed,
        // spin and tilt speed.
        if (s[VY] < 0) {
          s[VY] = -s[VY] * m.mRest;
          if (s[VY] < 0.06f) s[VY] = 0;
          s[VX] *= 1 - m.mFric * 0.7f;
          s[SPIN] *= 0.4f;
          s[TSPD] *= 0.3f;
        }
        // Sliding friction applies every step spent on the floor. The tilt moves a quarter of the
        // way to the nearest multiple of 3.14159, so the piece lies flat on one face. Sliding's
        // tilt of 3.5 goes to 3.5 + 0.25 * (3.14159 - 3.5) ≈ 3.41.
        s[VX] *= std::exp(-dt * 6 * m.mFric);
        s[TILT] = Mix(s[TILT], std::floor(s[TILT] / 3.14159f + 0.5f) * 3.14159f, 0.25f);
      }
    }
    // Side walls at x = 0 and x = 1 reflect only outward motion, scaled by mRest. Inward motion is
    // left alone, so a piece never sticks to a wall.
    if (mCollide > 0) {
      if (s[PX] < 0 && s[VX] < 0) s[PX] = 0, s[VX] = -s[VX] * m.mRest;
      if (s[PX] > 1 && s[VX] > 0) s[PX] = 1, s[VX] = -s[VX] * m.mRest;
    }
    // Depth velocity decays with the same factor k as the screen velocity. z is clamped to -1.1 ..
    // 3.0: deepFront, at -1.09 moving at -3, ends at -1.1.
    s[VZ] *= k;
    s[Z] = Clamp(s[Z] + s[VZ] * dt, -1.1f, 3.0f);
    // Angle and tilt integrate their speeds, which then decay with time constants of 1.5 s and 2
    // s, whatever the material.
    s[ANG] += s[SPIN] * dt;
    s[SPIN] *= std::exp(-dt / 1.5f);
    s[TILT] += s[TSPD] * dt;
    s[TSPD] *= std::exp(-dt / 2);
    // Life falls from 1 to 0 over mLife * lifeS seconds. Sparks with a life factor of 1 at 1/60 s
    // loses 1/54 ≈ 0.0185 a step, as ExpectAged uses.
    s[LIFE] -= dt / (m.mLife * lifeS);
    // Leaving -0.2 .. 1.2 across or -0.2 .. 1.35 up and down frees the piece at once.
    if (s[PX] < -0.2f || s[PX] > 1.2f || s[PY] < -0.2f || s[PY] > 1.35f) s[LIFE] = 0;
  } else if (H21(fi, seed) < std::min(amount * 0.6f * m.mSpawn, 0.95f)) {
    // Up to 24 hashed candidate points; the first that passes every gate is taken (break). If none
    // passes, the piece stays free this step.
    for (int kk = 0; kk < 24; ++kk) {
      const float fk = static_cast<float>(kk);
      const Vec2 c{H21(fi * 1.37f + fk, seed * 1.1f), H21(fk * 2.11f + fi, seed * 1.7f + 3)};
      const Vec4 ph = in.phys->Sample(c);
      const Vec2 bv{1.6f * ph.x, 1.6f * ph.y};
      const float spd = std::hypot(bv.x * aspect, bv.y);
      // edge is 1 where b = 0.5 and 0 where b is 0 or 1. The gate edge >= 0.35 keeps b within
      // 0.175 .. 0.825, the outline band.
      const float edge = 1 - std::fabs(in.mask->Sample(c).z - 0.5f) * 2;
      const float mot = in.motion ? in.motion->Sample(c).x : 1.0f;
      // Three gates: the outline band, motion of at least 0.3 (always open without a motion field)
      // and a picture alpha of at least 0.6 at the point.
      if (edge < 0.35f || mot < 0.3f || in.scene->Sample(c).w < 0.6f) continue;
      const Vec2 gn = GradB(*in.mask, c);
      const float gl = std::hypot(gn.x, gn.y);
      const Vec2 nout = gl > 1e-5f ? Vec2{-gn.x / gl, -gn.y / gl} : Vec2{0, 0};
      // A drip needs a material that drips, an outward normal pointing down (y below -0.55) and a
      // slow body. Only slow points can drip, because fast ones are born normally.
      const bool drip = m.mDrip > 0 && nout.y < -0.55f && spd < 0.15f;
      if (spd < 0.15f && !drip) continue;
      // Three in four drip candidates are skipped (hash above 0.25), which thins the drips.
      if (drip && H21(fi + 3, seed * 2.3f) > 0.25f) continue;
      // Four hashes of index and seed; they set the velocity jitter, spin, tilt speed, size, depth
      // speed, life factor and SD of the newborn.
      const Vec4 hh{H21(fi, seed + 7), H21(fi + 9, seed), H21(seed, fi * 3), H21(seed * 0.7f, fi + 11)};
      // strong is 0 at body speed 0.15 and 1 at 1.2, and scales the pop, jitter, spin and size
      // toward the target.
      const float strong = Smoothstep(0.15f, 1.2f, spd);
      s[PX] = c.x, s[PY] = c.y;
      // The piece takes over the body's velocity, scaled by the material's mInherit and by
      // Inertia.
      const Vec2 inh{bv.x * m.mInherit * inertia, bv.y * m.mInherit * inertia};
      if (drip) {
        s[VX] = 0, s[VY] = -0.05f;
      } else {
        // A pop along the outward normal plus random jitter, both growing with strength. The x
        // parts are divided by the aspect, so they are equal in screen distance.
        const float pop = m.mPop * (0.6f + 0.8f * hh.z) * (0.5f + strong) * inertia;
        s[VX] = inh.x + nout.x * pop / aspect + (hh.x - 0.5f) * (0.14f / aspect) * (0.5f + strong);
        s[VY] = inh.y + nout.y * pop + (hh.y - 0.5f) * 0.14f * (0.5f + strong);
      }
      s[Z] = 0;
      // Drips start with no depth speed; other pieces get a random one of either sign, larger for
      // materials with a larger pop.
      s[VZ] = drip ? 0 : (hh.w - 0.5f) * 2 * (m.mPop * 1.8f + 0.15f) * (0.4f + strong) * inertia;
      s[LIFE] = 1;
      // Gravity in [0, 0.5), Fragment's 0.03 and Light's 0, is replaced by a random 0.02 .. 0.14.
      // Other materials get mG within ±20 %, so Gas Fire gets -1.08 .. -0.72.
      s[GRAV] = (m.mG >= 0 && m.mG < 0.5f) ? 0.02f + 0.12f * hh.x : m.mG * (0.8f + 0.4f * hh.x);
      s[ANG] = 0;
      s[SPIN] = (hh.y - 0.5f) * 2 * m.mSpin * (0.5f + strong);
      s[TILT] = 0;
      s[TSPD] = (hh.z - 0.5f) * 2 * (m.mSpin * 1.2f + 0.4f) * (0.4f + strong);
      const float sMid = 0.5f * (m.mSizeMin + m.mSizeMax);
      const float target = m.mSizeBy >= 0 ? m.mSizeMax : m.mSizeMin;
      // The size moves from the middle size toward the maximum (mSizeBy >= 0) or the minimum by
      // strength * |mSizeBy|. A random factor and a log-normal spread follow, then a clamp to 0.4
      // × min .. 2 × max. For Sparks that is 0.0016 .. 0.02.
      float size = Mix(sMid, target, strong * std::fabs(m.mSizeBy)) * (0.65f + 0.7f * hh.z);
      size *= std::exp((hh.w - 0.5f) * 1.9f);
      s[SIZE] = Clamp(size, m.mSizeMin * 0.4f, m.mSizeMax * 2);
      // Larger pieces are heavier. The part of the velocity not inherited is divided by the square
      // root of massK (0.4 .. 2.5). The inherited part is rescaled by a random share of 0.7 ..
      // 1.3.
      const float massK = Clamp(s[SIZE] / std::max(sMid, 1e-4f), 0.4f, 2.5f);
      if (!drip) {
        const float share = 0.7f + 0.6f * Fract(hh.y * 5.3f);
        s[VX] = (s[VX] - inh.x) / std::sqrt(massK) + inh.x * share;
        s[VY] = (s[VY] - inh.y) / std::sqrt(massK) + inh.y * share;
      }
      // Life factor 0.6 .. 1.4, so pieces of one material do not all die together.
      s[LIFES] = 0.6f + 0.8f * Fract(hh.x * 7.31f + hh.w);
      s[SD] = hh.x * 97;
      s[SPAWNED] = 1;
      break;
    }
  }
  // Life is never stored below 0. shortLife, with life 0.01 and a loss of 0.062 a step, ends at
  // exactly 0.
  s[LIFE] = std::max(s[LIFE], 0.0f);
  return s;
}

// ---------------------------------------------------------------- the rig

// One debris system with fields of the test's own: the step's inputs are all under control.
class Rig {
 public:
  static constexpr GLsizei kW = 160, kH = 90;  // scene (render) size: aspect 16:9

  // Makes the full quad and debris resources at the scene size. ok_ keeps the result; the tests
  // run on even after a failed set-up, and GL errors are checked separately.
  Rig() {
    EXPECT_TRUE(quad_.Initialise());
    ok_ = debris_.EnsureDebrisResources(kW, kH);
    EXPECT_TRUE(ok_);
  }
  // Releases the debris before the quad, in the reverse order of making them.
  ~Rig() {
    debris_.Release();
    quad_.Release();
  }
  fx::Debris& debris() { return debris_; }
  // Scene width over height, 160/90 ≈ 1.78, the aspect the reference must use.
  float aspect() const { return static_cast<float>(kW) / static_cast<float>(kH); }

  // Writes the read side of the state rows.
  void WriteState(const std::vector<Piece>& pieces) {
    // Each of the four state rows holds one RGBA texel per piece, which is four floats of one
    // stage. Pieces past the list are zero, so they are free.
    for (int stage = 0; stage < 4; ++stage) {
      std::vector<float> row(fx::Debris::kPieces * 4, 0.0f);
      for (size_t i = 0; i < pieces.size(); ++i)
        for (size_t c = 0; c < 4; ++c) row[i * 4 + c] = pieces[i][static_cast<size_t>(stage) * 4 + c];
      glBindTexture(GL_TEXTURE_2D, debris_.State(debris_.ReadSide(), stage).GetTextureID());
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, fx::Debris::kPieces, 1, GL_RGBA, GL_FLOAT, row.data());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  // Reads the side ReadSide names. A step flips the sides (see FrameValues), so after Step this is
  // the state the step wrote.
  std::vector<Piece> ReadState() const {
    std::vector<Piece> pieces(fx::Debris::kPieces);
    for (int stage = 0; stage < 4; ++stage) {
      std::vector<float> row(fx::Debris::kPieces * 4);
      glBindTexture(GL_TEXTURE_2D, debris_.State(debris_.ReadSide(), stage).GetTextureID());
      glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, row.data());
      for (size_t i = 0; i < pieces.size(); ++i)
        for (size_t c = 0; c < 4; ++c) pieces[i][static_cast<size_t>(stage) * 4 + c] = row[i * 4 + c];
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return pieces;
  }
  // The main-pass picture: one premultiplied colour everywhere, or a picture of scene size.
  void WriteScene(const std::vector<uint8_t>& rgba) {
    // Expects kW * kH * 4 premultiplied bytes, row 0 at the bottom.
    glBindTexture(GL_TEXTURE_2D, debris_.Scene()->GetTextureID());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  void FillScene(vexhost::Rgba c) {
    std::vector<uint8_t> px(static_cast<size_t>(kW * kH * 4));
    for (size_t k = 0; k < px.size(); k += 4) px[k] = c.r, px[k + 1] = c.g, px[k + 2] = c.b, px[k + 3] = c.a;
    WriteScene(px);
  }
  // Fills every cell of the atlas read side with one premultiplied colour per piece.
  void WriteAtlas(const std::function<vexhost::Rgba(int)>& colourOf) {
    // The atlas is a grid of 32 × 32 cells, 12 to a row. Piece i's cell is column i % 12 and row i
    // / 12, which is the layout the atlas test reads back.
    std::vector<uint8_t> px(static_cast<size_t>(fx::Debris::kAtlasWidth * fx::Debris::kAtlasHeight * 4));
    for (int y = 0; y < fx::Debris::kAtlasHeight; ++y)
      for (int x = 0; x < fx::Debris::kAtlasWidth; ++x) {
        const vexhost::Rgba c = colourOf((y / 32) * 12 + x / 32);
        uint8_t* p = &px[static_cast<size_t>((y * fx::Debris::kAtlasWidth + x) * 4)];
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
      }
    glBindTexture(GL_TEXTURE_2D, debris_.Atlas(debris_.ReadSide()).GetTextureID());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, fx::Debris::kAtlasWidth, fx::Debris::kAtlasHeight, GL_RGBA,
                    GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  }

  // One step into a float output of the given size; returns its pixels (rows bottom-up).
  std::vector<float> Step(fx::DebrisStep step, GLsizei outW = kW, GLsizei outH = kH) {
    // A throwaway RGBA32F target, so the render pass's output is read as floats without 8-bit
    // rounding and cannot disturb the tests' fields.
    GLuint tex = 0, fbo = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, outW, outH, 0, GL_RGBA, GL_FLOAT, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    // The step draws into the whole output. The viewport is the only thing that tells it the
    // output size, which differs from the scene size in the upscale and bins tests.
    step.viewport[0] = step.viewport[1] = 0;
    step.viewport[2] = outW;
    step.viewport[3] = outH;
    debris_.RunDebrisStep(quad_, step);
    std::vector<float> out(static_cast<size_t>(outW * outH * 4));
    // glReadPixels returns rows bottom-up, which At indexes directly.
    glReadPixels(0, 0, outW, outH, GL_RGBA, GL_FLOAT, out.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return out;
  }

 private:
  ffgl::ScreenQuad quad_;
  fx::Debris debris_;
  bool ok_ = false;
};

// Fields of the tests. The body fills the left of the picture: r is 1 left of x 0.45, g (small
// blur) 0.8 there, and b (wide blur) falls from 1 at the left edge to 0 at the right, so the
// outward normal points right (+x) and the outline band (b in 0.175 ... 0.825) is wide.
Vec4 BodyLeft(float x, float) { return {x < 0.45f ? 1.0f : 0.0f, x < 0.45f ? 0.8f : 0.0f, 1.0f - x, 0.0f}; }

// The shaders keep the hash's operations in order (`precise`), so GPU and CPU differ only in the
// last bits of exp, sqrt and the filter arithmetic: measured below 3e-6 (relative to 1 + |value|).
// 2e-5 leaves room and is far below every change a branch of the update makes (the smallest
// checked here is the 0.004 push out of the body).
bool Near(float gpu, float cpu) { return std::fabs(gpu - cpu) <= 2e-5f * (1.0f + std::fabs(cpu)); }

// Compares the first `count` pieces field by field with Near. The names are in the order of the
// field enum.
void ExpectPiecesMatch(const std::vector<Piece>& gpu, const std::vector<Piece>& cpu, size_t count) {
  static const char* const names[16] = {"pos.x", "pos.y", "vel.x", "vel.y", "life", "grav", "ang", "spin",
                                        "size",  "sd",    "spawned", "lifeS", "z", "vz", "tilt", "tspd"};
  for (size_t i = 0; i < count; ++i)
    for (size_t f = 0; f < 16; ++f)
      EXPECT_TRUE(Near(gpu[i][f], cpu[i][f])) << "piece " << i << " " << names[f] << ": gpu " << gpu[i][f]
                                              << " cpu " << cpu[i][f];
}

// A step of one material with no births. The material option is set to index + 2, the option that
// selects that record, so the index and the option agree.
fx::DebrisStep StepOf(int material, float dt = 1.0f / 60.0f) {
  fx::DebrisStep step;
  step.material = material;
  step.params.amount = 0.0f;  // no births unless a case asks for them
  step.params.material = static_cast<float>(material + 2);
  step.dt = dt;
  return step;
}

// Record indices in the table's order; Sparks is 7, the record option 9 selects.
enum Material { Fragment, Solid, LeafPaper, Water, Viscous, GasFire, Light, Sparks, SandDust, Digital };

// A live piece: position, velocity, gravity, size; life 0.8 (age past the grace time) and life
// factor 1 unless changed.
Piece Live(float x, float y, float vx, float vy, float grav, float size) {
  // Life 0.8 puts the age at 0.2 × mLife, at least 0.18 s for the shortest life, Sparks' 0.9 s.
  // That is past the 0.08 s grace, so body collision applies. The life factor of 1 keeps the
  // ageing plain.
  Piece p{};
  p[PX] = x, p[PY] = y, p[VX] = vx, p[VY] = vy, p[LIFE] = 0.8f, p[GRAV] = grav, p[SIZE] = size, p[SD] = 12.0f,
  p[LIFES] = 1.0f;
  return p;
}

// ---------------------------------------------------------------- one step of live pieces

struct LiveCase {
  const char* what;
  int material;
  fx::DebrisParams params;
  Piece piece;
  std::function<void(const Piece& before, const Piece& after)> check;  // the branch really ran
};

// Collide, Ground and Inertia at 1 switch the collision branches on; an amount of 0 keeps the free
// pieces from being born.
fx::DebrisParams Params(float collide = 1.0f, float ground = 1.0f, float inertia = 1.0f) {
  fx::DebrisParams p;
  p.amount = 0.0f;
  p.collide = collide;
  p.ground = ground;
  p.inertia = inertia;
  return p;
}

// One live piece at a time through the step, compared with Simulate. Each case also runs a check
// that proves the branch it names was really taken.
TEST(DebrisStep, LivePiecesFollowTheReference) {
  // A 1/30 s step makes each branch's change large next to the tolerance.
  const float dt = 1.0f / 30.0f;
  Piece spinning = Live(0.6f, 0.7f, 0.1f, 0.2f, 2.0f, 0.02f);
  spinning[SPIN] = 3.0f, spinning[TSPD] = -2.0f, spinning[ANG] = 0.5f, spinning[TILT] = 1.0f;
  spinning[Z] = 0.5f, spinning[VZ] = 0.7f;
  // deepFront at -1.09 with a speed of -3 would pass -1.1 within the step; deepBack at 2.99 with 4
  // would pass 3.0.
  Piece deepFront = Live(0.6f, 0.7f, 0.0f, 0.0f, 2.0f, 0.02f);
  deepFront[Z] = -1.09f, deepFront[VZ] = -3.0f;
  Piece deepBack = deepFront;
  deepBack[Z] = 2.99f, deepBack[VZ] = 4.0f;
  Piece inBodyYoung = Live(0.3f, 0.5f, -0.5f, 0.0f, 2.0f, 0.02f);
  inBodyYoung[LIFE] = 0.99f;  // age 0.009 s of Sparks' 0.9: within the grace time
  Piece inBodyFar = Live(0.3f, 0.5f, -0.5f, 0.0f, 2.0f, 0.02f);
  inBodyFar[Z] = 0.3f;
  // Just above the floor of 0.04 and falling fast with strong gravity, so it lands, and with
  // Solid's mRest 0.45 it rebounds above 0.06.
  Piece landing = Live(0.5f, 0.035f, 0.4f, -1.5f, 4.0f, 0.02f);
  landing[TILT] = 2.9f, landing[SPIN] = 2.0f, landing[TSPD] = 1.0f;
  // Just above the floor, slow and with weak gravity of 0.1, still above the floor's 0.05 limit.
  // Its rebound falls below 0.06 and is set to 0.
  Piece settling = Live(0.5f, 0.036f, 0.4f, -0.08f, 0.1f, 0.02f);
  settling[TILT] = -0.4f;
  Piece sliding = Live(0.5f, 0.03f, 0.4f, 0.2f, 4.9f, 0.02f);  // below the floor height, not falling
  sliding[TILT] = 3.5f;
  Piece oldLifeS = Live(0.6f, 0.6f, 0.0f, 0.0f, 2.0f, 0.01f);
  oldLifeS[LIFES] = 0.05f;  // reads as 1
  // Life 0.01 with a life factor of 0.6: Sparks loses (1/30) / (0.9 × 0.6) ≈ 0.062, more than it
  // has left.
  Piece shortLife = Live(0.6f, 0.6f, 0.0f, 0.0f, 2.0f, 0.01f);
  shortLife[LIFE] = 0.01f, shortLife[LIFES] = 0.6f;

  const std::vector<LiveCase> cases = {
      {"drag toward the terminal velocity, exact integral", Solid, Params(), Live(0.6f, 0.7f, 0.3f, 0.5f, 4.9f, 0.05f),
       [](const Piece& b, const Piece& a) { EXPECT_LT(a[VY], b[VY]); }},
      {"small pieces: short drag time (clamped 0.35)", LeafPaper, Params(), Live(0.6f, 0.7f, 0.3f, 0.5f, 4.9f, 0.001f),
       nullptr},
      {"turbulence", GasFire, Params(), Live(0.6f, 0.7f, 0.0f, 0.0f, -0.9f, 0.03f), nullptr},
      {"turbulence, light", Light, Params(), Live(0.6f, 0.7f, 0.0f, 0.0f, 0.05f, 0.01f), nullptr},
      {"rotation, tilt and depth", Fragment, Params(), spinning, nullptr},
      {"depth clamp toward the camera", Solid, Params(), deepFront,
       [](const Piece&, const Piece& a) { EXPECT_FLOAT_EQ(a[Z], -1.1f); }},
      {"depth clamp away", Solid, Params(), deepBack, [](const Piece&, const Piece& a) { EXPECT_FLOAT_EQ(a[Z], 3.0f); }},
      {"body collision: restitution, friction, spin, push out", Sparks, Params(), Live(0.3f, 0.5f, -0.5f, 0.2f, 2.0f, 0.01f),
       [](const Piece& b, const Piece& a) {
         EXPECT_GT(a[VX], 0.0f) << "bounced outward";
         EXPECT_NE(a[TSPD], b[TSPD]);
       }},
      {"body collision, Collide 0.5", Solid, Params(0.5f), Live(0.3f, 0.5f, -0.5f, 0.2f, 2.0f, 0.02f), nullptr},
      {"Collide 0: through the body", Sparks, Params(0.0f), Live(0.3f, 0.5f, -0.5f, 0.2f, 2.0f, 0.01f),
       [](const Piece&, const Piece& a) { EXPECT_LT(a[VX], 0.0f); }},
      {"Light ignores the body", Light, Params(1.0f), Live(0.3f, 0.5f, -0.5f, 0.2f, 0.05f, 0.01f),
       [](const Piece&, const Piece& a) { EXPECT_LT(a[VX], 0.0f); }},
      {"just born: passes through the body", Sparks, Params(), inBodyYoung,
       [](const Piece&, const Piece& a) { EXPECT_LT(a[VX], 0.0f); }},
      {"far behind the body: passes through", Sparks, Params(), inBodyFar,
       [](const Piece&, const Piece& a) { EXPECT_LT(a[VX], 0.0f); }},
      {"floor landing and bounce", Solid, Params(), landing,
       [](const Piece&, const Piece& a) {
         // The floor height is 0.03 plus half the size of 0.02.
         EXPECT_FLOAT_EQ(a[PY], 0.03f + 0.02f * 0.5f);
         EXPECT_GT(a[VY], 0.06f);
       }},
      {"floor: settles below 0.06 and lies flat", Solid, Params(), settling,
       [](const Piece& b, const Piece& a) {
         EXPECT_EQ(a[VY], 0.0f);
         EXPECT_LT(std::fabs(a[TILT]), std::fabs(b[TILT]));
       }},
      {"floor: sliding friction, flat face down", SandDust, Params(), sliding,
       [](const Piece& b, const Piece& a) {
         EXPECT_GT(a[VY], 0.0f);
         EXPECT_LT(std::fabs(a[TILT] - 3.14159f), std::fabs(b[TILT] - 3.14159f));
       }},
      {"Ground 0.5: no floor", Solid, Params(1.0f, 0.5f), landing,
       [](const Piece&, const Piece& a) { EXPECT_LT(a[PY], 0.03f); }},
      {"Collide 0: no floor", Solid, Params(0.0f), landing, [](const Piece&, const Piece& a) { EXPECT_LT(a[PY], 0.03f); }},
      {"Gas Fire never meets the floor", GasFire, Params(), Live(0.5f, 0.02f, 0.0f, -0.2f, -0.9f, 0.03f),
       [](const Piece&, const Piece& a) { EXPECT_LT(a[PY], 0.03f); }},
      {"left wall", Solid, Params(), Live(0.001f, 0.5f, -0.8f, 0.0f, 4.9f, 0.02f),
       [](const Piece&, const Piece& a) {
         EXPECT_EQ(a[PX], 0.0f);
         EXPECT_GT(a[VX], 0.0f);
       }},
      {"right wall", Digital, Params(), Live(0.999f, 0.5f, 0.8f, 0.0f, 3.0f, 0.02f),
       [](const Piece&, const Piece& a) {
         EXPECT_EQ(a[PX], 1.0f);
         EXPECT_LT(a[VX], 0.0f);
       }},
      {"Collide 0: out through the side", Solid, Params(0.0f), Live(0.999f, 0.5f, 0.8f, 0.0f, 4.9f, 0.02f),
       [](const Piece&, const Piece& a) { EXPECT_GT(a[PX], 1.0f); }},
      {"leaves the side beyond 1.2", Solid, Params(0.0f), Live(1.199f, 0.5f, 3.0f, 0.0f, 4.9f, 0.02f),
       [](const Piece&, const Piece& a) { EXPECT_EQ(a[LIFE], 0.0f); }},
      {"leaves the top beyond 1.35", GasFire, Params(), Live(0.7f, 1.349f, 0.0f, 2.0f, -0.9f, 0.03f),
       [](const Piece&, const Piece& a) { EXPECT_EQ(a[LIFE], 0.0f); }},
      {"falls out of the bottom without a floor", Solid, Params(1.0f, 0.0f), Live(0.7f, -0.19f, 0.0f, -2.0f, 4.9f, 0.02f),
       [](const Piece&, const Piece& a) { EXPECT_EQ(a[LIFE], 0.0f); }},
      {"ageing with a stored life factor of 0.1 or less", Sparks, Params(), oldLifeS,
       [](const Piece&, const Piece& a) { EXPECT_EQ(a[LIFES], 1.0f); }},
      {"ageing to the end: stored never below 0", Sparks, Params(), shortLife,
       [](const Piece&, const Piece& a) { EXPECT_EQ(a[LIFE], 0.0f); }},
  };

  // The mask has the body on the left. The physics field is one uniform slow velocity, so
  // collisions are solved in a moving frame. The scene is opaque.
  Rig rig;
  const Field mask(96, 54, BodyLeft);
  const Field phys(96, 54, [](float, float) { return Vec4{0.05f, -0.02f, 0, 0}; });
  const Field scene(8, 8, [](float, float) { return Vec4{0, 0, 0, 1}; });
  rig.FillScene({0, 0, 0, 255});
  // Every case once per material group: one step of all of them, each piece its own case.
  for (const LiveCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Only piece 0 is written; the rest are zeroed and, with an amount of 0, cannot be born.
    rig.WriteState({c.piece});
    fx::DebrisStep step = StepOf(c.material, dt);
    // The case's parameters replace the ones StepOf set, so an amount of 0 comes from Params.
    step.params = c.params;
    step.maskField = mask.tex;
    step.physField = phys.tex;
    rig.Step(step);
    const std::vector<Piece> gpu = rig.ReadState();
    // The seed is taken from the counter after the step; the reference must use the seed the step
    // used, and FrameValues shows a step advances the counter by one.
    const StepInputs in{&fx::kDebrisMaterials[c.material], c.params, dt,    fx::Debris::Seed(rig.debris().Counter()),
                        rig.aspect(),                      &scene,   &mask, &phys, nullptr};
    // Index 0, the piece's position in the row, feeds the hash just as it does on the GPU.
    const Piece cpu = Simulate(c.piece, 0, in);
    ExpectPiecesMatch(gpu, {cpu}, 1);
    if (c.check) c.check(c.piece, gpu[0]);
    EXPECT_EQ(gpu[1][LIFE], 0.0f) << "the other pieces stay free";
  }
}


// ---------------------------------------------------------------- birth

// All 96 pieces free, one step; every piece compared with the reference.
struct BirthCase {
  const char* what;
  int material;
  float amount, inertia;
  std::function<Vec4(float, float)> mask, phys, motion;  // motion null: no motion analysis
  uint8_t sceneAlpha;
  std::function<void(const std::vector<Piece>&, float seed)> check;
};

// Counts pieces born in the last step; SPAWNED is exactly 1 only then.
int Born(const std::vector<Piece>& pieces) {
  int n = 0;
  for (const Piece& p : pieces) n += p[SPAWNED] == 1.0f ? 1 : 0;
  return n;
}

// Body velocity 1.6 × (0.3, 0.1) = (0.48, 0.16). In the aspect-corrected space that is a speed of
// hypot(0.853, 0.16) ≈ 0.87, well over the 0.15 birth threshold.
Vec4 Moving(float, float) { return {0.3f, 0.1f, 0, 0}; }
// No body motion, so only a drip can be born.
Vec4 Still(float, float) { return {0, 0, 0, 0}; }
// b rises with y: the body lies above, so its outline faces down (an underside).
Vec4 BodyAbove(float, float y) { return {y > 0.5f ? 1.0f : 0.0f, 0.0f, y, 0.0f}; }
Vec4 Outline(float, float) { return {1.0f, 0.5f, 0.5f, 0.0f}; }  // every point qualifies, no normal
// b = 0 gives edge 0, under 0.35. Used as a motion field, 0 is under the 0.3 gate.
Vec4 Empty(float, float) { return {0, 0, 0, 0}; }

// All 96 pieces start free and take one step. Every piece is compared with the reference, and each
// case also checks the outcome its name describes.
TEST(DebrisStep, BirthFollowsTheReference) {
  // Returns a check that more than five pieces were born and that each newborn's gravity lies in
  // lo .. hi.
  const auto bornBetween = [](float lo, float hi) {
    return [lo, hi](const std::vector<Piece>& pieces, float) {
      EXPECT_GT(Born(pieces), 5);
      for (const Piece& p : pieces)
        if (p[SPAWNED] == 1.0f) {
          EXPECT_GE(p[GRAV], lo);
          EXPECT_LE(p[GRAV], hi);
        }
    };
  };
  const auto none = [](const std::vector<Piece>& pieces, float) { EXPECT_EQ(Born(pieces), 0); };
  const auto some = [](const std::vector<Piece>& pieces, float) { EXPECT_GT(Born(pieces), 5); };
  const std::vector<BirthCase> cases = {
      {"moving edge", Sparks, 0.5f, 1.0f, BodyLeft, Moving, nullptr, 255,
       [](const std::vector<Piece>& pieces, float) {
         EXPECT_GT(Born(pieces), 5);
         for (const Piece& p : pieces) {
           if (p[SPAWNED] != 1.0f) continue;
           // BodyLeft's band of b in 0.175 .. 0.825 is x in 0.175 .. 0.825; the bounds allow for
           // the filter.
           EXPECT_GE(p[PX], 0.17f) << "on the outline band";
           EXPECT_LE(p[PX], 0.83f);
           EXPECT_EQ(p[LIFE], 1.0f);
           EXPECT_EQ(p[Z], 0.0f);
           // Sparks' sizes of 0.004 .. 0.01 give the clamp 0.0016 .. 0.02.
           EXPECT_GE(p[SIZE], 0.004f * 0.4f);
           EXPECT_LE(p[SIZE], 0.01f * 2.0f);
           EXPECT_GE(p[LIFES], 0.6f);
           EXPECT_LE(p[LIFES], 1.4f);
         }
       }},
      {"size grows with speed (Solid), inertia 0.5", Solid, 0.8f, 0.5f, BodyLeft, Moving, nullptr, 255,
       bornBetween(4.9f * 0.8f, 4.9f * 1.2f)},
      {"weightless Light: random small gravity", Light, 0.8f, 1.0f, BodyLeft, Moving, nullptr, 255,
       bornBetween(0.02f, 0.14f)},
      {"weightless Fragment: not its 0.03", Fragment, 0.8f, 1.0f, BodyLeft, Moving, nullptr, 255,
       bornBetween(0.02f, 0.14f)},
      {"Gas Fire rises", GasFire, 0.8f, 1.0f, BodyLeft, Moving, nullptr, 255, bornBetween(-0.9f * 1.2f, -0.9f * 0.8f)},
      {"Sand Dust at Debris 1: the 0.95 cap", SandDust, 1.0f, 1.0f, Outline, Moving, nullptr, 255,
       [](const std::vector<Piece>& pieces, float seed) {
         // The chance is min(1 × 0.6 × 3, 0.95) = 0.95. With Outline and Moving, every candidate
         // passes, so a piece is born exactly when its hash is under 0.95.
         int capped = 0;
         for (size_t i = 0; i < pieces.size(); ++i) {
           const bool tries = H21(static_cast<float>(i), seed) < 0.95f;
           capped += tries ? 0 : 1;
           EXPECT_EQ(pieces[i][SPAWNED], tries ? 1.0f : 0.0f) << "piece " << i << ": every try succeeds here";
         }
         EXPECT_GT(capped, 0) << "the seed leaves some pieces above the cap";
       }},
      {"empty mask: no edge", Sparks, 1.0f, 1.0f, Empty, Moving, nullptr, 255, none},
      {"transparent picture: below alpha 0.6", Sparks, 1.0f, 1.0f, BodyLeft, Moving, nullptr, 150, none},
      {"motion gate closed", Sparks, 1.0f, 1.0f, BodyLeft, Moving, Empty, 255, none},
      {"motion gate open", Sparks, 1.0f, 1.0f, BodyLeft, Moving, [](float, float) { return Vec4{0.5f, 0, 0, 0}; }, 255,
       some},
      {"motion gate: 0.25 is below it", Sparks, 1.0f, 1.0f, BodyLeft, Moving,
       [](float, float) { return Vec4{0.25f, 0, 0, 0}; }, 255, none},
      {"motion gate: 0.35 is above it", Sparks, 1.0f, 1.0f, BodyLeft, Moving,
       [](float, float) { return Vec4{0.35f, 0, 0, 0}; }, 255, some},
      {"still body: nothing", Sparks, 1.0f, 1.0f, BodyAbove, Still, nullptr, 255, none},
      {"still body: Viscous drips from the underside", Viscous, 1.0f, 1.0f, BodyAbove, Still, nullptr, 255,
       [](const std::vector<Piece>& pieces, float) {
         EXPECT_GT(Born(pieces), 2);
         for (const Piece& p : pieces) {
           if (p[SPAWNED] != 1.0f) continue;
           EXPECT_EQ(p[VX], 0.0f);
           EXPECT_EQ(p[VY], -0.05f);
           EXPECT_EQ(p[VZ], 0.0f);
         }
       }},
      {"still body: Water drips from the underside", Water, 1.0f, 1.0f, BodyAbove, Still, nullptr, 255,
       [](const std::vector<Piece>& pieces, float) {
         EXPECT_GT(Born(pieces), 2);
         for (const Piece& p : pieces) {
           if (p[SPAWNED] == 1.0f) {
             EXPECT_EQ(p[VY], -0.05f);
           }
         }
       }},
      {"still body, Water: no drips from a side", Water, 1.0f, 1.0f, BodyLeft, Still, nullptr, 255, none},
  };

  // One rig for all cases; each case rewrites the scene, the state and the fields, so no case
  // depends on another.
  Rig rig;
  const float dt = 1.0f / 60.0f;
  for (const BirthCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Field mask(96, 54, c.mask), phys(96, 54, c.phys);
    std::unique_ptr<Field> motion;
    if (c.motion) motion = std::make_unique<Field>(96, 54, c.motion);
    // The CPU copy of the picture's alpha, matching the value FillScene writes to the rig's scene
    // texture. For example, 150/255 ≈ 0.588 is under the 0.6 gate.
    const Field scene(8, 8, [&](float, float) { return Vec4{0, 0, 0, static_cast<float>(c.sceneAlpha) / 255.0f}; });
    rig.FillScene({0, 0, 0, c.sceneAlpha});
    // An empty list zeroes every state row: all pieces are free.
    rig.WriteState({});
    fx::DebrisStep step = StepOf(c.material, dt);
    step.params.amount = c.amount;
    step.params.inertia = c.inertia;
    step.maskField = mask.tex;
    step.physField = phys.tex;
    // Texture 0 tells the step there is no motion analysis; the reference gets a null field.
    step.motionField = motion ? motion->tex : 0;
    rig.Step(step);
    const std::vector<Piece> gpu = rig.ReadState();
    const float seed = fx::Debris::Seed(rig.debris().Counter());
    const StepInputs in{&fx::kDebrisMaterials[c.material], step.params, dt, seed, rig.aspect(), &scene, &mask, &phys,
                        motion.get()};
    std::vector<Piece> cpu(fx::Debris::kPieces);
    // Each piece starts from an all-zero state with its own index, as the GPU row does.
    for (int i = 0; i < fx::Debris::kPieces; ++i) cpu[static_cast<size_t>(i)] = Simulate(Piece{}, i, in);
    ExpectPiecesMatch(gpu, cpu, cpu.size());
    c.check(gpu, seed);
  }
}

// Checks the values one step advances: the counter by 1, the clock by dt modulo 4096, and the read
// side flipped.
TEST(DebrisStep, FrameValues) {
  Rig rig;
  const Field mask(16, 9, Empty), phys(16, 9, Still);
  fx::DebrisStep step = StepOf(Sparks, 0.05f);
  step.maskField = mask.tex;
  step.physField = phys.tex;
  const uint32_t counter = rig.debris().Counter();
  const float clock = rig.debris().Clock();
  const int side = rig.debris().ReadSide();
  rig.Step(step);
  EXPECT_EQ(rig.debris().Counter(), counter + 1);
  EXPECT_FLOAT_EQ(rig.debris().Clock(), std::fmod(clock + 0.05f, 4096.0f));
  EXPECT_EQ(rig.debris().ReadSide(), 1 - side) << "state rows and atlas flip together";
  // The three seeds fit (counter modulo 9973) × 0.61803 + 1: 1 gives 1.61803, 9973 gives 1, and
  // 9972 gives 9972 × 0.61803 + 1.
  EXPECT_FLOAT_EQ(fx::Debris::Seed(1), 1.61803f);
  EXPECT_FLOAT_EQ(fx::Debris::Seed(9973), 1.0f);
  EXPECT_FLOAT_EQ(fx::Debris::Seed(9972), 9972 * 0.61803f + 1.0f);
}

// ---------------------------------------------------------------- atlas and render pass

// A piece at rest in mid-air that a step barely moves: gravity 0, life just under 1.
Piece Resting(float x, float y, float z, float size) {
  // No velocity and no gravity, and the fixture's steps of 1/240 s leave it almost where it was
  // put.
  Piece p{};
  p[PX] = x, p[PY] = y, p[LIFE] = 0.999f, p[SIZE] = size, p[SD] = 10.0f, p[LIFES] = 1.0f, p[Z] = z;
  return p;
}

struct Pixel {
  float r, g, b, a;
};
// Reads pixel (x, y) of a float read-back of width w, rows bottom-up as glReadPixels gave them.
Pixel At(const std::vector<float>& px, GLsizei w, int x, int y) {
  const float* p = &px[static_cast<size_t>((y * w + x) * 4)];
  return {p[0], p[1], p[2], p[3]};
}

// An empty mask (no body, no outline, so no births and no collision) and a still body. Each test
// sees the render pass of one short step.
class RenderPass : public ::testing::Test {
 protected:
  Rig rig;
  const Field mask{16, 9, Empty};
  const Field phys{16, 9, Still};
  // Steps of 1/240 s barely move resting pieces, so each drawn piece sits where it was placed.
  std::vector<float> Step(int material, GLsizei w = Rig::kW, GLsizei h = Rig::kH) {
    fx::DebrisStep step = StepOf(material, 1.0f / 240.0f);
    step.maskField = mask.tex;
    step.physField = phys.tex;
    return rig.Step(step, w, h);
  }
};

TEST_F(RenderPass, NoLivePieceGivesTheSceneBackAtAnySize) {
  // A premultiplied picture: a gradient with alpha across and colour within it.
  std::vector<uint8_t> px(static_cast<size_t>(Rig::kW * Rig::kH * 4));
  for (int y = 0; y < Rig::kH; ++y)
    for (int x = 0; x < Rig::kW; ++x) {
      uint8_t* p = &px[static_cast<size_t>((y * Rig::kW + x) * 4)];
      const auto a = static_cast<uint8_t>(x * 255 / (Rig::kW - 1));
      // Premultiplied: r = a × y / (H-1) and g = a / 2 never exceed a.
      p[0] = static_cast<uint8_t>(a * y / (Rig::kH - 1)), p[1] = static_cast<uint8_t>(a / 2), p[2] = 0, p[3] = a;
    }
  rig.WriteScene(px);
  rig.WriteState({});
  const std::vector<float> same = Step(Sparks);
  // At the scene's own size, with no live piece, the output is the scene itself, to within float
  // rounding.
  for (size_t k = 0; k < same.size(); ++k) ASSERT_NEAR(same[k], px[k] / 255.0f, 1e-6) << "at " << k / 4;

  // Twice the size: the render pass is the upscale, through the scene texture's linear filter.
  const std::vector<float> up = Step(Sparks, Rig::kW * 2, Rig::kH * 2);
  // Built from px with a lookup at each texel centre, this field holds px exactly; its Sample then
  // gives the linear upscale to compare with.
  const Field scene(Rig::kW, Rig::kH, [&](float u, float v) {
    const int x = static_cast<int>(u * Rig::kW), y = static_cast<int>(v * Rig::kH);
    const uint8_t* p = &px[static_cast<size_t>((y * Rig::kW + x) * 4)];
    return Vec4{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
  });
  // Every 7th row and 5th column: enough pixels to catch a wrong filter without checking them all.
  for (int y = 0; y < Rig::kH * 2; y += 7)
    for (int x = 0; x < Rig::kW * 2; x += 5) {
      const Vec4 want = scene.Sample({(static_cast<float>(x) + 0.5f) / (2.0f * Rig::kW), (static_cast<float>(y) + 0.5f) / (2.0f * Rig::kH)});
      const Pixel got = At(up, Rig::kW * 2, x, y);
      // 8-bit texels, filter weights of llvmpipe's fixed-point lerp: within 2 / 255.
      ASSERT_NEAR(got.a, want.w, 2.0 / 255) << x << "," << y;
      ASSERT_NEAR(got.r, want.x, 2.0 / 255) << x << "," << y;
    }
}

// An opaque body hides a piece at z 0 or -0.04 and shows one at -0.2, which brackets the depth at
// which a piece comes in front. A transparent scene hides nothing.
TEST_F(RenderPass, DepthDecidesWhetherTheBodyHidesAPiece) {
  struct Case {
    const char* what;
    vexhost::Rgba scene;
    float z;
    bool visible;
  };
  // The cases differ only in z or in the scene's alpha, so the outcome is the depth test alone.
  const Case cases[] = {
      {"z 0 behind an opaque body: hidden", {100, 100, 100, 255}, 0.0f, false},
      {"z -0.04: still behind", {100, 100, 100, 255}, -0.04f, false},
      {"z -0.2: in front", {100, 100, 100, 255}, -0.2f, true},
      {"z 0 over a transparent scene: seen", {0, 0, 0, 0}, 0.0f, true},
  };
  const int cx = Rig::kW / 2, cy = Rig::kH / 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig.FillScene(c.scene);
    rig.WriteAtlas([](int) { return vexhost::Rgba{255, 0, 0, 255}; });
    rig.WriteState({Resting(0.5f, 0.5f, c.z, 0.06f)});
    const Pixel p = At(Step(SandDust), Rig::kW, cx, cy);  // grain: a dot of the captured colour
    if (c.visible) {
      EXPECT_GT(p.r, p.g + 0.2f);
      EXPECT_GT(p.a, 0.5f);
    } else {
      EXPECT_NEAR(p.r, 100 / 255.0f, 1e-6);
      EXPECT_NEAR(p.g, 100 / 255.0f, 1e-6);
      EXPECT_NEAR(p.a, 1.0f, 1e-6);
    }
  }
}

// Two pieces on the same spot and at the same depth: the higher index must be on top, both in the
// body's plane and in front of it.
TEST_F(RenderPass, HigherIndexLiesOverLowerWithinALayer) {
  const int cx = Rig::kW / 2, cy = Rig::kH / 2;
  for (float z : {0.0f, -0.3f}) {
    for (bool greenOnTop : {true, false}) {
      SCOPED_TRACE(std::string(z < 0 ? "front" : "behind") + (greenOnTop ? ", green index 40" : ", red index 40"));
      rig.FillScene({0, 0, 0, 0});
      rig.WriteAtlas([&](int i) {
        const bool green = (i == 40) == greenOnTop;
        return green ? vexhost::Rgba{0, 255, 0, 255} : vexhost::Rgba{255, 0, 0, 255};
      });
      // 41 pieces so that index 40 exists; the others between them are zeroed and therefore free.
      std::vector<Piece> pieces(41);
      pieces[5] = Resting(0.5f, 0.5f, z, 0.06f);
      pieces[40] = Resting(0.5f, 0.5f, z, 0.06f);
      rig.WriteState(pieces);
      const Pixel p = At(Step(SandDust), Rig::kW, cx, cy);
      EXPECT_GT(p.a, 0.9f);
      // Out of the body's plane a piece loses a little coverage (depth of field), so the lower
      // one shows through by a few per cent.
      const float top = greenOnTop ? p.g : p.r, under = greenOnTop ? p.r : p.g;
      EXPECT_GT(top, 0.2f);
      // In the plane the lower piece must be almost fully covered (1 %). In front, depth of field
      // lets 10 % through.
      EXPECT_LT(under, top * (z == 0.0f ? 0.01f : 0.1f));
    }
  }
}

// The GPU decides whether a frame has a live piece at all before it draws any: one piece alone,
// at the first index and at the last, must be found and drawn.
TEST_F(RenderPass, ALonePieceAtEitherEndOfTheRowIsDrawn) {
  const int cx = Rig::kW / 2, cy = Rig::kH / 2;
  // Index 0 and kPieces - 1 are the row's ends, where a search that skips the first or last texel
  // would miss the piece.
  for (int index : {0, fx::Debris::kPieces - 1}) {
    SCOPED_TRACE("the piece at index " + std::to_string(index));
    rig.FillScene({0, 0, 0, 0});
    rig.WriteAtlas([](int) { return vexhost::Rgba{255, 0, 0, 255}; });
    std::vector<Piece> pieces(fx::Debris::kPieces);
    pieces[static_cast<size_t>(index)] = Resting(0.5f, 0.5f, 0.0f, 0.06f);
    rig.WriteState(pieces);
    const Pixel p = At(Step(SandDust), Rig::kW, cx, cy);
    EXPECT_GT(p.a, 0.5f) << "no piece drawn over the empty scene";
    EXPECT_GT(p.r, p.g + 0.2f);
  }
}

// Valid premultiplied colour means 0 <= c <= a <= 1 in every pixel, for every material, with
// pieces in front of and behind a half-transparent scene.
TEST_F(RenderPass, OutputIsAlwaysValidPremultipliedColour) {
  // Many glowing pieces over a half-transparent scene, in front and behind, every shape kind.
  std::vector<Piece> pieces(fx::Debris::kPieces);
  for (int i = 0; i < fx::Debris::kPieces; ++i) {
    const float u = H21(static_cast<float>(i), 1.0f), v = H21(2.0f, static_cast<float>(i));
    // Every third piece lies in front (z -0.5) and the others behind (0.3), so both depth paths
    // draw.
    Piece p = Resting(0.2f + 0.6f * u, 0.05f + 0.9f * v, (i % 3 == 0) ? -0.5f : 0.3f, 0.03f);
    p[VX] = (u - 0.5f) * 2.0f, p[VY] = (v - 0.5f) * 2.0f;
    // Lives between 0.2 and 1, so fading pieces are drawn too.
    p[LIFE] = 0.2f + 0.8f * H21(static_cast<float>(i), 5.0f);
    p[SD] = 97.0f * u;
    pieces[static_cast<size_t>(i)] = p;
  }
  for (int material = 0; material < fx::kMaterialCount; ++material) {
    SCOPED_TRACE(material);
    rig.FillScene({90, 60, 30, 128});
    rig.WriteAtlas([](int i) { return vexhost::Rgba{255, static_cast<uint8_t>(i * 2), 40, 255}; });
    rig.WriteState(pieces);
    const std::vector<float> out = Step(material);
    int changed = 0;
    for (size_t k = 0; k < out.size(); k += 4) {
      const float a = out[k + 3];
      ASSERT_GE(a, 0.0f);
      ASSERT_LE(a, 1.0f);
      for (size_t c = 0; c < 3; ++c) {
        ASSERT_GE(out[k + c], 0.0f);
        ASSERT_LE(out[k + c], a) << "pixel " << k / 4;
      }
      // A pixel counts as changed when its alpha moved more than 0.01 from the scene's 128/255.
      changed += std::fabs(a - 128 / 255.0f) > 0.01f ? 1 : 0;
    }
    EXPECT_GT(changed, 50) << "the pieces were drawn";
  }
}

// A newborn piece's atlas cell must take the scene's colour where it was born; the other cells
// carry over. A green atlas makes a stale cell easy to spot.
TEST_F(RenderPass, AtlasCapturesANewbornPieceAndCarriesTheRest) {
  // The left half of the scene red, the right half blue; a piece born on each side.
  std::vector<uint8_t> px(static_cast<size_t>(Rig::kW * Rig::kH * 4));
  for (int y = 0; y < Rig::kH; ++y)
    for (int x = 0; x < Rig::kW; ++x) {
      uint8_t* p = &px[static_cast<size_t>((y * Rig::kW + x) * 4)];
      p[0] = x < Rig::kW / 2 ? 255 : 0, p[1] = 0, p[2] = x < Rig::kW / 2 ? 0 : 255, p[3] = 255;
    }
  rig.WriteScene(px);
  rig.WriteAtlas([](int) { return vexhost::Rgba{0, 255, 0, 255}; });
  // All four gates open everywhere, so the pieces that try are born at once.
  const Field outline(16, 9, Outline), moving(16, 9, Moving);
  // All pieces free and the amount at 1. Outline and Moving open every gate, and with no motion
  // field the motion gate is open too, so each piece that tries is born at its first candidate.
  rig.WriteState({});
  fx::DebrisStep step = StepOf(SandDust, 1.0f / 60.0f);
  step.params.amount = 1.0f;
  step.maskField = outline.tex;
  step.physField = moving.tex;
  rig.Step(step);
  const std::vector<Piece> state = rig.ReadState();
  // The atlas of the side the step wrote: ReadSide after the flip.
  std::vector<uint8_t> atlas(static_cast<size_t>(fx::Debris::kAtlasWidth * fx::Debris::kAtlasHeight * 4));
  glBindTexture(GL_TEXTURE_2D, rig.debris().Atlas(rig.debris().ReadSide()).GetTextureID());
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, atlas.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  int born = 0, kept = 0;
  for (int i = 0; i < fx::Debris::kPieces; ++i) {
    const Piece& p = state[static_cast<size_t>(i)];
    const int x = (i % 12) * 32 + 16, y = (i / 12) * 32 + 16;  // the middle of its cell
    const uint8_t* c = &atlas[static_cast<size_t>((y * fx::Debris::kAtlasWidth + x) * 4)];
    if (p[SPAWNED] == 1.0f) {
      ++born;
      if (std::fabs(p[PX] - 0.5f) < 0.05f) continue;  // the cell straddles both halves
      // The old green cell was overwritten by the capture.
      EXPECT_EQ(c[1], 0) << "piece " << i << " captured, the old cell is gone";
      EXPECT_EQ(c[0] > 128, p[PX] < 0.5f) << "piece " << i << " at " << p[PX];
    } else {
      ++kept;
      // A piece that was not born keeps its cell as it was, green.
      EXPECT_EQ(c[1], 255) << "piece " << i << " carried over";
    }
  }
  // Both outcomes must occur, or one of the two checks above would have checked nothing.
  EXPECT_GT(born, 10);
  EXPECT_GT(kept, 0);
}

// ---------------------------------------------------------------- bins

// Where the render pass can draw piece i: the projected centre and the reach around it (a pixel
// farther away skips the piece), and the projected size that sets its contact shadow.
struct Seen {
  // Centre in the aspect-corrected space, the reach around it, and the projected size that sets
  // the shadow.
  float cx, cy, ext, sz0;
};
// Perspective 2 / max(2 + z, 0.35): z = 0 keeps the scale at 1, -1.1 magnifies by 2.22 and 3
// shrinks to 0.4. The centre is scaled about the picture's middle. The reach grows with stretch,
// expansion, flutter and the distance moved in one step.
Seen Project(const Piece& p, const fx::DebrisMaterial& m, float aspect, float dt) {
  const float persp = 2.0f / std::max(2.0f + p[Z], 0.35f);
  const float vx = p[VX] * aspect * persp, vy = p[VY] * persp, spd = std::sqrt(vx * vx + vy * vy);
  const float sz0 = p[SIZE] * persp;
  return {aspect * 0.5f + (p[PX] * aspect - aspect * 0.5f) * persp, 0.5f + (p[PY] - 0.5f) * persp,
          sz0 * (1 + m.mStretch * spd * 8) * (1 + m.mExpand) * 1.7f + m.mFlutA * 0.2f + spd * dt * 1.5f, sz0};
}

// The pieces each tile of the output visits: the column's and the row's masks in common.
struct Bins {
  // cols is the number of tile columns. width is the bins texture's width: the tile columns
  // followed by the tile rows.
  int cols = 0, width = 0;
  // The bins texture as floats. Texel (t, k) holds, in its first channel, the mask for pieces 24k
  // .. 24k+23 in tile column t, or in tile row t - cols.
  std::vector<float> texels;
  // Piece i is in tile (tx, ty) when bit i % 24 is set in both the column's and the row's word k =
  // i / 24. For example, piece 30 is bit 6 of word 1. The 24 bits fit a float exactly.
  bool Has(int tx, int ty, int i) const {
    const auto bits = [&](int t) {
      return static_cast<uint32_t>(texels[static_cast<size_t>(((i / 24) * width + t) * 4)]);
    };
    return ((bits(tx) & bits(cols + ty)) >> (i % 24) & 1u) != 0;
  }
};

// Every pixel a live piece can reach, or its contact shadow can darken, must fall in a tile whose
// bins hold that piece. A pixel outside would leave the piece out of that pixel.
TEST_F(RenderPass, BinsHoldEveryPieceAPixelCanDraw) {
  // Pieces at tile corners and across the edges of the output, fast and slow, near the camera
  // and far, large and small, near the floor (contact shadow) and dying; an output whose sides
  // are no multiple of the tile.
  const GLsizei W = 163, H = 97;
  // Pixel corners in uv, so pieces sit exactly on tile boundaries when kTile divides the offsets.
  const auto cornerX = [&](int px) { return static_cast<float>(px) / static_cast<float>(W); };
  const auto cornerY = [&](int py) { return static_cast<float>(py) / static_cast<float>(H); };
  std::vector<Piece> pieces;
  // Adds a piece at the next index; its SD is its index, so every piece differs.
  const auto add = [&](float x, float y, float z, float size, float vx, float vy, float life) {
    Piece p = Resting(x, y, z, size);
    p[VX] = vx, p[VY] = vy, p[LIFE] = life, p[SD] = static_cast<float>(pieces.size());
    pieces.push_back(p);
  };
  // The cases that follow, one per line, cover: size, depth, speed, the floor, dying, the edges,
  // and a free piece.
  add(cornerX(40), cornerY(40), 0.0f, 0.05f, 0.0f, 0.0f, 0.9f);
  add(cornerX(80), cornerY(48), -1.1f, 0.09f, 0.0f, 0.0f, 0.9f);   // nearest and largest
  add(cornerX(24), cornerY(72), 3.0f, 0.004f, 0.0f, 0.0f, 0.9f);   // far and small
  add(cornerX(120), cornerY(24), -0.5f, 0.02f, 2.5f, -1.5f, 0.6f); // fast: stretched, blurred
  add(cornerX(64), cornerY(8), 0.0f, 0.03f, 0.3f, 0.0f, 0.5f);     // on the floor: a shadow
  add(cornerX(16), 0.15f, 0.0f, 0.02f, 0.0f, 0.0f, 0.4f);          // above the floor: a faint one
  add(cornerX(144), 0.05f, 0.0f, 0.01f, 0.0f, 0.0f, 0.01f);        // dying
  add(0.999f, 0.5f, 0.0f, 0.04f, 0.5f, 0.0f, 0.9f);                // across the right edge
  add(0.001f, 0.999f, -0.3f, 0.04f, -0.5f, 0.5f, 0.9f);            // across the top left corner
  add(0.5f, 0.5f, 0.0f, 0.05f, 0.0f, 0.0f, 0.0f);                  // free: drawn nowhere
  // The fixture's step length; Project needs it for the motion-blur part of the reach.
  const float dt = 1.0f / 240.0f;
  int left = 0, pairs = 0;  // pixel and piece pairs the bins leave out, of all
  for (int material = 0; material < fx::kMaterialCount; ++material) {
    SCOPED_TRACE(material);
    const fx::DebrisMaterial& m = fx::kDebrisMaterials[material];
    rig.FillScene({0, 0, 0, 0});
    rig.WriteState(pieces);
    Step(material, W, H);
    const std::vector<Piece> now = rig.ReadState();  // what the bins and the render pass saw
    Bins bins;
    // Tile columns, rounded up, so the last column partly outside the output still exists.
    bins.cols = (W + fx::Debris::kTile - 1) / fx::Debris::kTile;
    const fx::Debris& debris = rig.debris();
    // The width is one texel per tile column plus one per tile row, and the height is one row per
    // 24-piece word.
    ASSERT_EQ(debris.Bins().Width(), bins.cols + (H + fx::Debris::kTile - 1) / fx::Debris::kTile);
    ASSERT_EQ(debris.Bins().Height(), fx::Debris::kBinWords);
    bins.width = debris.Bins().Width();
    bins.texels.resize(static_cast<size_t>(bins.width * fx::Debris::kBinWords * 4));
    glBindTexture(GL_TEXTURE_2D, debris.Bins().GetTextureID());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, bins.texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // For each piece and each pixel: compute what it can draw, compare with the bins, and count
    // the pixels left out.
    for (size_t i = 0; i < pieces.size(); ++i) {
      const Piece& p = now[i];
      // Uses the state after the step, the positions the bins and the render pass were built from.
      const Seen s = Project(p, m, rig.aspect(), dt);
      // Only the first miss of each piece is reported, so one wrong piece does not flood the
      // output.
      int misses = 0;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(W);
          const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(H);
          // Pixel centre minus the piece's centre, with x measured in aspect units like Project's
          // centre.
          const float dx = u * rig.aspect() - s.cx, dy = v - s.cy;
          // A free piece reaches nothing; a live one reaches every pixel within ext of its centre.
          const bool reached = p[LIFE] > 0.0f && dx * dx + dy * dy <= s.ext * s.ext;
          // The contact shadow; one fainter than 1e-4 (1/40 of an 8-bit step) may be left out.
          const float hgt = p[PY] - 0.03f, sy = (v - 0.03f) * 5.0f;
          // The shadow is on the bottom 0.08 of the picture, only for a piece under 0.2 above the
          // floor at 0.03. It is squashed vertically by 5 and fades with height as exp(-12 h).
          // Below 1e-4 it is ignored.
          const bool shadow = v < 0.08f && hgt < 0.2f && p[LIFE] >= 0.001f &&
                              std::exp(-(dx * dx + sy * sy) / std::max(s.sz0 * s.sz0 * 2.0f, 1e-6f)) *
                                      std::exp(-std::max(hgt, 0.0f) * 12.0f) * 0.5f >=
                                  1e-4f;
          // Pixel coordinates divided by the tile size give the tile the pixel belongs to.
          const bool kept = bins.Has(x / fx::Debris::kTile, y / fx::Debris::kTile, static_cast<int>(i));
          if ((reached || shadow) && !kept && misses++ == 0)
            ADD_FAILURE() << "piece " << i << " left out at pixel " << x << "," << y
                          << (reached ? " within its reach" : " under its shadow");
          // Counts every pair the bins skip, needed or not; the final check uses it to show the
          // bins cut most of the work.
          left += kept ? 0 : 1;
          ++pairs;
        }
    }
  }
  // And the bins do leave most of the work out.
  EXPECT_GT(left, pairs / 2);
}

// ---------------------------------------------------------------- through the whole effect

// One effect object driven the way the SDK's dispatcher drives it.
class Effect {
 public:
  // ok_ records whether InitGL succeeded, so the destructor calls DeInitGL only on an object that
  // was initialised.
  Effect(int width, int height) { ok_ = fx_.InitGL(Viewport(width, height)) == ffgl::kSuccess; }
  ~Effect() {
    if (ok_) fx_.DeInitGL();
  }
  bool ok() const { return ok_; }
  const fx::Debris& debris() const { return fx_.DebrisSystem(); }
  Kemo_Sunwraith& fx() { return fx_; }
  // GetParam looks the parameter up by name. An ASSERT inside a void helper ends only this call,
  // not the test.
  void Set(const char* name, float value) { ASSERT_TRUE(fx_.GetParam(std::string(name))->SetValue(value)) << name; }
  void DeInit() {
    fx_.DeInitGL();
    ok_ = false;
  }
  // InitGL again after DeInit, as a host does on a new GL context.
  bool ReInit(int width, int height) { return ok_ = fx_.InitGL(Viewport(width, height)) == ffgl::kSuccess; }
  // One frame as a host gives it: the host time, then one input texture record and the output
  // framebuffer.
  FFResult Frame(const vexhost::InputTexture& input, const vexhost::OutputTarget& output, double hostTime) {
    fx_.SetTime(hostTime);
    // Magenta is cleared in first, so any pixel the effect leaves unwritten shows.
    output.Clear({255, 0, 255, 255});
    output.Bind();
    FFGLTextureStruct record = input.Record();
    FFGLTextureStruct* records[] = {&record};
    const ProcessOpenGLStruct frame{1, records, output.framebuffer()};
    return fx_.ProcessOpenGL(frame);
  }
  // Writes pieces into the read side of the state rows: pieces in flight, whatever the fields.
  void Inject(const std::vector<Piece>& pieces) {
    // Reads each row first and overwrites only the listed pieces, so the pieces after them keep
    // their state. Rig::WriteState zeroes them instead.
    for (int stage = 0; stage < 4; ++stage) {
      std::vector<float> row(fx::Debris::kPieces * 4, 0.0f);
      glBindTexture(GL_TEXTURE_2D, debris().State(debris().ReadSide(), stage).GetTextureID());
      glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, row.data());
      for (size_t i = 0; i < pieces.size(); ++i)
        for (size_t c = 0; c < 4; ++c) row[i * 4 + c] = pieces[i][static_cast<size_t>(stage) * 4 + c];
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, fx::Debris::kPieces, 1, GL_RGBA, GL_FLOAT, row.data());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  // The read side: after a frame, the pieces the last step produced.
  std::vector<Piece> State() const {
    std::vector<Piece> pieces(fx::Debris::kPieces);
    for (int stage = 0; stage < 4; ++stage) {
      std::vector<float> row(fx::Debris::kPieces * 4);
      glBindTexture(GL_TEXTURE_2D, debris().State(debris().ReadSide(), stage).GetTextureID());
      glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, row.data());
      for (size_t i = 0; i < pieces.size(); ++i)
        for (size_t c = 0; c < 4; ++c) pieces[i][static_cast<size_t>(stage) * 4 + c] = row[i * 4 + c];
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return pieces;
  }

 private:
  static FFGLViewportStruct Viewport(int width, int height) {
    return {0, 0, static_cast<FFUInt32>(width), static_cast<FFUInt32>(height)};
  }
  Kemo_Sunwraith fx_;
  bool ok_ = false;
};

// Ten pieces in mid-air, well behind the body's plane (no collision), slowly falling.
std::vector<Piece> InFlight() {
  // Ten pieces across x 0.2 .. 0.74, at height 0.7, with z = 1. That depth is well past the 0.28
  // collision band, and they fall slowly, so a few frames only age and move them.
  std::vector<Piece> pieces;
  for (int i = 0; i < 10; ++i) {
    Piece p = Live(0.2f + 0.06f * static_cast<float>(i), 0.7f, 0.05f, 0.0f, 0.1f, 0.03f);
    p[Z] = 1.0f;
    p[LIFE] = 0.9f;
    pieces.push_back(p);
  }
  return pieces;
}

constexpr double kFrame = 1.0 / 60.0;

// Each injected piece has aged by exactly `frames` steps of 1/60 s (Sparks: life 0.9 s).
void ExpectAged(const std::vector<Piece>& now, const std::vector<Piece>& before, int frames) {
  // Each frame removes 1/60 / 0.9 ≈ 0.0185 of life, Sparks' rate with a life factor of 1. The
  // position must change too, showing the pieces were stepped and not just carried over.
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_NEAR(now[i][LIFE], before[i][LIFE] - static_cast<float>(frames) * (1.0f / 60.0f) / 0.9f, 1e-5) << "piece " << i;
    EXPECT_NE(now[i][PX], before[i][PX]) << "piece " << i << " moved";
  }
}

// The output size and render scale change with pieces in flight: the scene follows, while the
// state rows and atlas stay the same textures. A GL re-initialisation instead frees every piece.
TEST(DebrisLifecycle, ResizeKeepsPiecesReinitialisationClearsThem) {
  Effect e(160, 90);
  ASSERT_TRUE(e.ok());
  e.Set("Material", 9);
  e.Set("Debris", 1.0f);
  // Render_Scale 1, so the first frames render at the output size.
  e.Set("Render_Scale", 1);
  const vexhost::InputTexture input(vexhost::SampleFrame(160, 90, 3));
  const vexhost::OutputTarget out(160, 90), big(320, 180);
  double t = 2.0;
  // The first frame makes the debris resources; Inject needs them.
  ASSERT_EQ(e.Frame(input, out, t), ffgl::kSuccess);
  ASSERT_TRUE(e.debris().Ready());
  e.Inject(InFlight());
  const std::vector<Piece> start = e.State();
  // The texture names now; if a resize made these textures anew, the names would differ.
  const GLuint row0 = e.debris().State(0, 0).GetTextureID(), atlas1 = e.debris().Atlas(1).GetTextureID();

  // A new output size, then a new render scale: the scene target follows, the pieces fly on.
  ASSERT_EQ(e.Frame(input, big, t += kFrame), ffgl::kSuccess);
  // The scene target follows the 320 × 180 output.
  EXPECT_EQ(fx::Target(e.debris().SceneSlot())->Width(), 320);
  e.Set("Render_Scale", 3);
  ASSERT_EQ(e.Frame(input, big, t += kFrame), ffgl::kSuccess);
  // Render_Scale 3 halves the scene to 160 × 90 for the 320 × 180 output.
  EXPECT_EQ(fx::Target(e.debris().SceneSlot())->Width(), 160);
  EXPECT_EQ(fx::Target(e.debris().SceneSlot())->Height(), 90);
  // In a debris frame the scene target serves the scaled render, so no scaled target is kept.
  EXPECT_EQ(e.fx().ScaledWidth(), 0) << "a debris frame needs no scaled target";
  EXPECT_EQ(e.debris().State(0, 0).GetTextureID(), row0);
  EXPECT_EQ(e.debris().Atlas(1).GetTextureID(), atlas1);
  // The pieces flew on through both changes: exactly two steps of ageing.
  ExpectAged(e.State(), start, 2);
  // The render pass wrote every pixel of the host's framebuffer (cleared to magenta before).
  const vexhost::Image picture = big.Read();
  // Counts pixels still magenta; the render pass must have covered the whole framebuffer.
  int magenta = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const vexhost::Rgba c = picture.At(x, y);
      magenta += (c.r == 255 && c.g == 0 && c.b == 255) ? 1 : 0;
    }
  EXPECT_EQ(magenta, 0);

  // A GL re-initialisation: everything made anew, every piece free (or born this very frame).
  const uint32_t counter = e.debris().Counter();
  // DeInitGL releases everything; Ready turns false and the scene slot is empty.
  e.DeInit();
  EXPECT_FALSE(e.debris().Ready());
  EXPECT_EQ(fx::Target(e.debris().SceneSlot()), nullptr);
  ASSERT_TRUE(e.ReInit(160, 90));
  ASSERT_EQ(e.Frame(input, out, t += kFrame), ffgl::kSuccess);
  // The counter is kept across the re-initialisation, so seeds do not start over.
  EXPECT_EQ(e.debris().Counter(), counter + 1) << "the counter runs on";
  // Only newborns may be alive after the first frame: the injected pieces are gone.
  for (const Piece& p : e.State()) {
    if (p[LIFE] > 0.0f) {
      EXPECT_EQ(p[LIFE], 1.0f);
      EXPECT_EQ(p[SPAWNED], 1.0f);
    }
  }
}

// Material None must leave the pieces, counter and clock frozen and draw like an instance with
// Debris 0. Choosing a material again resumes exactly where it stopped.
TEST(DebrisLifecycle, NoneFreezesThePiecesAndDrawsAsWithoutDebris) {
  Effect on(160, 90), off(160, 90);
  ASSERT_TRUE(on.ok());
  ASSERT_TRUE(off.ok());
  on.Set("Material", 9);
  on.Set("Debris", 1.0f);
  off.Set("Material", 9);
  off.Set("Debris", 0.0f);  // the feature off by amount
  const vexhost::OutputTarget outOn(160, 90), outOff(160, 90);
  double t = 3.0;
  // Both instances get the same times and input frames, so any difference in output comes from the
  // debris.
  int n = 0;
  // One frame for both instances with a new input and the next time.
  auto both = [&] {
    const vexhost::InputTexture input(vexhost::SampleFrame(160, 90, n++));
    t += kFrame;
    EXPECT_EQ(on.Frame(input, outOn, t), ffgl::kSuccess);
    EXPECT_EQ(off.Frame(input, outOff, t), ffgl::kSuccess);
  };
  both();
  // Pieces are injected into "on" only, so its output must differ from "off".
  on.Inject(InFlight());
  both();
  const std::vector<Piece> frozen = on.State();
  const uint32_t counter = on.debris().Counter();
  const float clock = on.debris().Clock();
  EXPECT_FALSE(outOn.Read() == outOff.Read()) << "the pieces show";

  // Option 0 is None.
  on.Set("Material", 0);
  for (int k = 0; k < 3; ++k) {
    both();
    EXPECT_TRUE(outOn.Read() == outOff.Read()) << "frame " << k << " with None";
  }
  // No step ran: the counter and clock are as they were.
  EXPECT_EQ(on.debris().Counter(), counter);
  EXPECT_EQ(on.debris().Clock(), clock);
  const std::vector<Piece> still = on.State();
  for (size_t i = 0; i < still.size(); ++i)
    for (size_t f = 0; f < 16; ++f) EXPECT_EQ(still[i][f], frozen[i][f]) << "piece " << i << " field " << f;

  // Back to Sparks: the next frame is exactly one step on from the frozen state.
  on.Set("Material", 9);
  both();
  EXPECT_EQ(on.debris().Counter(), counter + 1);
  ExpectAged(on.State(), frozen, 1);
}

// Auto (option 1) and Sparks (option 9) fed the same frames must give identical pictures and
// states, bit for bit.
TEST(DebrisLifecycle, AutoIsExactlySparks) {
  Effect a(160, 90), b(160, 90);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  a.Set("Material", 1);
  b.Set("Material", 9);
  for (Effect* e : {&a, &b}) e->Set("Debris", 0.7f);
  const vexhost::OutputTarget outA(160, 90), outB(160, 90);
  double t = 1.0;
  for (int n = 0; n < 4; ++n) {
    const vexhost::InputTexture input(vexhost::SampleFrame(160, 90, n));
    t += kFrame;
    ASSERT_EQ(a.Frame(input, outA, t), ffgl::kSuccess);
    ASSERT_EQ(b.Frame(input, outB, t), ffgl::kSuccess);
    // Injected after the first frame, once both have resources, so both carry the same pieces from
    // then on.
    if (n == 0) {
      a.Inject(InFlight());
      b.Inject(InFlight());
    }
    EXPECT_TRUE(outA.Read() == outB.Read()) << "frame " << n;
  }
  const std::vector<Piece> sa = a.State(), sb = b.State();
  for (size_t i = 0; i < sa.size(); ++i)
    for (size_t f = 0; f < 16; ++f) EXPECT_EQ(sa[i][f], sb[i][f]) << "piece " << i << " field " << f;
}

// Sizes at which the scene cannot be made leave the debris not ready, without marking it failed; a
// later frame at a workable size succeeds.
TEST(DebrisLifecycle, ASceneThatCannotBeMadeLeavesTheDebrisOff) {
  ffgl::ScreenQuad quad;
  ASSERT_TRUE(quad.Initialise());
  fx::Debris d;
  // A width of 0 cannot be made.
  EXPECT_FALSE(d.EnsureDebrisResources(0, 90));
  EXPECT_FALSE(d.EnsureDebrisResources(1 << 20, 16)) << "beyond any texture size";
  EXPECT_EQ(d.Scene(), nullptr);
  EXPECT_FALSE(d.Ready());
  EXPECT_FALSE(d.Failed()) << "the programs built";
  // Failed texture creations leave GL errors; they are drained so the next checks start clean.
  while (glGetError() != GL_NO_ERROR) {
  }
  // The same object succeeds once the size is workable.
  EXPECT_TRUE(d.EnsureDebrisResources(64, 36)) << "a later frame at a sane size";
  EXPECT_TRUE(d.Ready());
  d.Release();
  quad.Release();
}

// A state row or an atlas side that cannot be made: what was made of the set is given back, so no
// pass runs on a part of it (a missing target's framebuffer is 0, the host's when it draws to a
// window); the next try makes the whole set.
TEST(DebrisLifecycle, ATargetThatCannotBeMadeLeavesNoneOfTheSet) {
  // One refused texture: its format, how many of that format are made before it, and its size.
  struct Case {
    const char* what;
    GLenum format;
    int skip;
    GLsizei width, height;  // of the target refused, so a count that drifts is seen
  };
  // Counted per format in the order they are made: the scene and the 1 x 1 flag, then per side
  // four state rows and the atlas.
  constexpr GLsizei kRow = fx::Debris::kPieces, kAtlasW = fx::Debris::kAtlasWidth, kAtlasH = fx::Debris::kAtlasHeight;
  // RGBA8 is made in the order scene 0, flag 1, atlas of side 0 as 2, atlas of side 1 as 3.
  // RGBA32F: side 0's rows 0..3, then side 1's rows 4..7, so skip 7 is the last row of side 1.
  const Case cases[] = {{"flag", GL_RGBA8, 1, 1, 1},
                        {"first state row", GL_RGBA32F, 0, kRow, 1},
                        {"last state row of side 1", GL_RGBA32F, 7, kRow, 1},
                        {"atlas of side 0", GL_RGBA8, 2, kAtlasW, kAtlasH},
                        {"atlas of side 1", GL_RGBA8, 3, kAtlasW, kAtlasH}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::Debris d;
    // Refuses one texture of the format after passing `skip` of them.
    glfault::FailTextures(c.format, c.skip, 1);
    EXPECT_FALSE(d.EnsureDebrisResources(72, 40));
    // Exactly one refusal, so the set-up stopped at the first failure or went on without making
    // the same target again.
    EXPECT_EQ(glfault::Refused(), 1);
    // The refused size shows which target it was: if the order of creation changed, the skip count
    // would hit a texture of another size.
    EXPECT_EQ(glfault::LastRefused().width, c.width);
    EXPECT_EQ(glfault::LastRefused().height, c.height);
    glfault::Reset();
    EXPECT_FALSE(d.Ready()) << "no step may run";
    // None of the set may survive, so no step or render pass can run on a partial set.
    for (int side = 0; side < 2; ++side) {
      for (int stage = 0; stage < 4; ++stage)
        EXPECT_FALSE(d.State(side, stage).Exists()) << "state row " << stage << " of side " << side << " kept";
      EXPECT_FALSE(d.Atlas(side).Exists()) << "atlas of side " << side << " kept";
    }
    // The failure must leave no GL error behind.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The next call makes the whole set, with nothing left over from the failed one in the way.
    EXPECT_TRUE(d.EnsureDebrisResources(72, 40)) << "the next try";
    EXPECT_TRUE(d.Ready());
    for (int side = 0; side < 2; ++side) {
      for (int stage = 0; stage < 4; ++stage) EXPECT_TRUE(d.State(side, stage).Exists());
      EXPECT_TRUE(d.Atlas(side).Exists());
    }
    d.Release();
  }
}

}  // namespace
