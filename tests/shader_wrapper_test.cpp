// The framework's wrapper main on llvmpipe: body-following displacement of the effect's
// coordinate (both low-pass routes), the Studio 3D stage and the motion reveal.
#include <algorithm>
#include <cmath>

#include "shader_harness.h"

namespace shadertest {
namespace {

// An effect that shows the coordinates it was given: fxUV (written i_uv, renamed at assembly)
// and the undisplaced fxUV0.
constexpr const char* kProbe = "void main() { fragColor = vec4(i_uv, fxUV0); }\n";

constexpr int kW = 48;
constexpr int kH = 32;
constexpr float kMaxU = 0.5f;
constexpr float kMaxV = 0.75f;

float Length(float x, float y) { return std::sqrt(x * x + y * y); }

// Texture coordinate of a pixel centre of the kW x kH target.
void PixelUV(int x, int y, float& u, float& v) {
  u = (static_cast<float>(x) + 0.5f) / kW * kMaxU;
  v = (static_cast<float>(y) + 0.5f) / kH * kMaxV;
}

// Length limit, dead zone and scaling of a low-passed displacement, then the displaced coordinate.
void Displace(float dx, float dy, float inertia, float& u, float& v) {
  const float dl = Length(dx, dy);
  const float limit = dl > 0.02f ? 0.02f / dl : 1.0f;
  const float k = limit * SmoothStep(0.0015f, 0.005f, dl) * inertia;
  u -= dx * k * kMaxU;
  v -= dy * k * kMaxV;
}

class WrapperMain : public ShaderTest {
 protected:
  void SetUp() override {
    ShaderTest::SetUp();
    gpu().Set("maxUV", kMaxU, kMaxV);
  }

  // Every pixel's fxUV against the CPU's, and fxUV0 against the undisplaced coordinate.
  void ExpectCoordinates(const Image& img, const std::vector<Vec4>& want, const std::string& what) {
    ASSERT_EQ(img.pixels.size(), want.size()) << gpu().Error();
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        float u = 0;
        float v = 0;
        PixelUV(x, y, u, v);
        const Vec4& w = want[static_cast<size_t>(y * kW + x)];
        ExpectNear(img.At(x, y), {w[0], w[1], u, v}, 2e-6f,
                   what + " at pixel " + std::to_string(x) + "," + std::to_string(y));
        if (HasFailure()) return;
      }
  }
};

TEST_F(WrapperMain, DisplacementLimitDeadZoneAndIdentity) {
  struct Row {
    const char* name;
    float dx, dy;      // the displacement filling the field the route reads
    float inertia;
    bool pre;          // read inertiaField instead of low-passing physField
    bool generic;      // FX_GENERIC_INERTIA
    float shiftLength; // expected length of Dm * Inertia, image units
  };
  const Row rows[] = {
      {"length 0.1 limited to 0.02", 0.06f, -0.08f, 1, false, true, 0.02f},
      {"Inertia 2 doubles the limit", 0.06f, -0.08f, 2, false, true, 0.04f},
      {"Inertia 0 is the identity", 0.06f, -0.08f, 0, false, true, 0},
      {"without generic inertia nothing moves", 0.06f, -0.08f, 1, false, false, 0},
      {"length 0.001 is in the dead zone", 0.0006f, 0.0008f, 1, false, true, 0},
      {"length 0.003 is partly let through", 0.003f, 0, 1, false, true,
       0.003f * SmoothStep(0.0015f, 0.005f, 0.003f)},
      {"length 0.0112 passes unchanged", 0.01f, 0.005f, 1.5f, false, true, 1.5f * Length(0.01f, 0.005f)},
      {"pre-blurred: limit", -0.08f, 0.06f, 1, true, true, 0.02f},
      {"pre-blurred: dead zone", 0.0008f, -0.0006f, 1, true, true, 0},
  };
  for (const Row& r : rows) {
    gpu().Reset();
    gpu().Set("maxUV", kMaxU, kMaxV);
    gpu().Set("Inertia", r.inertia);
    gpu().Set("fxInertiaPre", r.pre ? 1.0f : 0.0f);
    // The route not taken holds a displacement that must not show.
    const std::vector<float> d = {0, 0, r.dx, r.dy};
    const std::vector<float> decoy = {0, 0, 0.05f, 0.05f};
    gpu().SetTexture("physField", 1, 1, r.pre ? decoy : d);
    gpu().SetTexture("inertiaField", 1, 1, r.pre ? std::vector<float>{r.dx, r.dy, 0, 0} : decoy);
    fx::AssemblyFlags flags;
    flags.genericInertia = r.generic;
    const Image img = gpu().Render(kProbe, flags, kW, kH);

    std::vector<Vec4> want;
    const float dl = Length(r.dx, r.dy);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        float u = 0;
        float v = 0;
        PixelUV(x, y, u, v);
        // The shift is along the displacement, with the length the row names.
        want.push_back({u - r.dx / dl * r.shiftLength * kMaxU, v - r.dy / dl * r.shiftLength * kMaxV});
      }
    ExpectCoordinates(img, want, r.name);
  }
}

TEST_F(WrapperMain, PreBlurredRouteEqualsNineTaps) {
  // A displacement field that varies across the picture, from the dead zone to past the limit,
  // on a grid of its own so the taps fall between texels.
  const int pw = 20;
  const int ph = 14;
  std::vector<float> phys(static_cast<size_t>(pw * ph * 4));
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) / pw;
      const float v = (static_cast<float>(y) + 0.5f) / ph;
      float* t = &phys[static_cast<size_t>((y * pw + x) * 4)];
      t[0] = 0.3f;  // velocity: not read here
      t[1] = -0.1f;
      t[2] = 0.02f * std::sin(6 * u + 1) + 0.006f * std::cos(9 * v);
      t[3] = 0.016f * std::cos(5 * v) - 0.01f * std::sin(7 * u);
    }
  // The same nine sunflower taps on the CPU, at every pixel centre of the target.
  std::vector<float> low(static_cast<size_t>(kW * kH * 4));
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float u0 = (static_cast<float>(x) + 0.5f) / kW;
      const float v0 = (static_cast<float>(y) + 0.5f) / kH;
      float sx = 0;
      float sy = 0;
      for (int k = 0; k < 9; ++k) {
        const float ang = 2.39996f * static_cast<float>(k);
        const float r = k == 0 ? 0.0f : 0.04f * std::sqrt(static_cast<float>(k) / 8);
        const float weight = k == 0 ? 2.0f : 1.0f;
        const Vec4 s = SampleLinear(phys, pw, ph, std::clamp(u0 + std::cos(ang) * r * kH / kW, 0.0f, 1.0f),
                                    std::clamp(v0 + std::sin(ang) * r, 0.0f, 1.0f));
        sx += s[2] * weight;
        sy += s[3] * weight;
      }
      float* t = &low[static_cast<size_t>((y * kW + x) * 4)];
      t[0] = sx / 10;
      t[1] = sy / 10;
    }
  gpu().SetTexture("physField", pw, ph, phys);
  gpu().SetTexture("inertiaField", kW, kH, low);
  gpu().Set("Inertia", 1.3f);

  std::vector<Vec4> want;
  int limited = 0;
  int dead = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      float u = 0;
      float v = 0;
      PixelUV(x, y, u, v);
      const float* t = &low[static_cast<size_t>((y * kW + x) * 4)];
      limited += Length(t[0], t[1]) > 0.02f;
      dead += Length(t[0], t[1]) < 0.0015f;
      Displace(t[0], t[1], 1.3f, u, v);
      want.push_back({u, v});
    }
  ASSERT_GT(limited, 0) << "the field should reach the length limit somewhere";
  ASSERT_GT(dead, 0) << "the field should fall into the dead zone somewhere";

  fx::AssemblyFlags flags;
  flags.genericInertia = true;
  gpu().Set("fxInertiaPre", 0.0f);
  const Image taps = gpu().Render(kProbe, flags, kW, kH);
  ExpectCoordinates(taps, want, "nine taps");
  gpu().Set("fxInertiaPre", 1.0f);
  const Image pre = gpu().Render(kProbe, flags, kW, kH);
  ExpectCoordinates(pre, want, "pre-blurred");
}

TEST_F(WrapperMain, StudioThreeDStageActsAboveThreshold) {
  // The stage relights the effect's output with make3DPM at the undisplaced coordinate.
  const int fw = 24;
  const int fh = 16;
  std::vector<float> f(static_cast<size_t>(fw * fh * 4));
  for (int y = 0; y < fh; ++y)
    for (int x = 0; x < fw; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) / fw - 0.5f;
      const float v = (static_cast<float>(y) + 0.5f) / fh - 0.5f;
      const float b = std::clamp(1.0f - 2.2f * Length(u, v), 0.0f, 1.0f);
      float* t = &f[static_cast<size_t>((y * fw + x) * 4)];
      t[0] = b > 0.5f ? 1.0f : 0.0f;
      t[1] = b;
      t[2] = b;
      t[3] = 0.4f;
    }
  const char* effect = "void main() { fragColor = vec4(0.3, 0.2, 0.1, 0.6); }\n";
  const Vec4 fx = {0.3f, 0.2f, 0.1f, 0.6f};
  gpu().Set("maxUV", 1, 1);
  gpu().SetTexture("maskField", fw, fh, f);
  gpu().Set("fieldTexel", 1.0f / fw, 1.0f / fh);
  fx::AssemblyFlags flags;
  flags.make3D = true;

  for (float amount : {0.0f, 0.001f}) {
    gpu().Set("Studio_3D", amount);
    const Image img = gpu().Render(effect, flags, 8, 8);
    ASSERT_FALSE(img.pixels.empty()) << gpu().Error();
    for (const Vec4& px : img.pixels) ExpectNear(px, fx, 0, "Studio_3D " + std::to_string(amount));
  }

  gpu().Set("Studio_3D", 0.5f);
  const Image img = gpu().Render(effect, flags, 8, 8);
  std::vector<Case> cases;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      cases.push_back({"make3DPM(A, B.xy, 0.45, 0.3, 0.35)", fx,
                       {(static_cast<float>(x) + 0.5f) / 8, (static_cast<float>(y) + 0.5f) / 8}});
  gpu().Set("resolution", 8, 8);  // the tube's lumps depend on the aspect
  const std::vector<Vec4> want = gpu().Eval(cases);
  ASSERT_EQ(want.size(), img.pixels.size()) << gpu().Error();
  float change = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    ExpectNear(img.pixels[i], want[i], 1e-5f, "Studio_3D 0.5, pixel " + std::to_string(i));
    for (size_t c = 0; c < 4; ++c) change = std::max(change, std::fabs(want[i][c] - fx[c]));
  }
  EXPECT_GT(change, 0.05f) << "the stage should visibly relight the effect";
}

TEST_F(WrapperMain, MotionRevealMixesInTheInput) {
  const std::vector<uint8_t> input = {200, 40, 40, 255, 0, 0, 0, 0, 30, 60, 90, 128, 10, 200, 100, 255};
  const char* effect = "void main() { fragColor = vec4(0.1, 0.2, 0.3, 0.4); }\n";
  const Vec4 fx = {0.1f, 0.2f, 0.3f, 0.4f};
  struct Row {
    float mode;
    float motion;
    float reveal;
  };
  const Row rows[] = {
      {1, 1, 0},     {1, 1, 1},        {1, 1, 0.5f}, {1, 1, 0.2f}, {1, 0.5f, 0},
      {1, 0.3f, 0.1f}, {0, 1, 0},      {0.49f, 1, 0}, {1, 0.001f, 0},
  };
  fx::AssemblyFlags flags;
  flags.motionReveal = true;
  for (const Row& r : rows) {
    gpu().Reset();
    gpu().SetTexture8("inputTexture", 2, 2, input);
    gpu().SetTexture("revealField", 1, 1, {r.reveal, 0, 0, 0});
    gpu().Set("Motion_Mode", r.mode);
    gpu().Set("Motion", r.motion);
    const Image img = gpu().Render(effect, flags, 2, 2);
    ASSERT_EQ(img.pixels.size(), 4u) << gpu().Error();
    const bool acts = r.mode > 0.5f && r.motion > 0.001f;
    const float k = acts ? 1 + (SmoothStep(0.02f, 0.5f, r.reveal) - 1) * r.motion : 1.0f;
    for (size_t i = 0; i < 4; ++i) {
      Vec4 want{};
      for (size_t c = 0; c < 4; ++c) want[c] = input[i * 4 + c] / 255.0f * (1 - k) + fx[c] * k;
      ExpectNear(img.pixels[i], want, 2e-6f,
                 "Motion_Mode " + std::to_string(r.mode) + ", Motion " + std::to_string(r.motion) +
                     ", reveal " + std::to_string(r.reveal) + ", pixel " + std::to_string(i));
    }
  }
}

}  // namespace
}  // namespace shadertest
