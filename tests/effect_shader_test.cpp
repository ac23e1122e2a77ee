// The Sunwraith effect shader on small hand-made inputs and mask fields, and the assembled effect
// program as the plug-in builds it.
#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <string>

#include "sunwraith_glsl.h"
#include "effects/kemo_sunwraith.h"
#include "sdk_glsl.h"
#include "shader_harness.h"

namespace shadertest {
namespace {

constexpr int kW = 64;
constexpr int kH = 32;

float U(int x) { return (static_cast<float>(x) + 0.5f) / kW; }
float V(int y) { return (static_cast<float>(y) + 0.5f) / kH; }
float Ramp(float x) { return std::clamp(x, 0.0f, 1.0f); }

using Pattern = std::function<Vec4(float u, float v)>;

// A kW x kH float image from a pattern sampled at texel centres.
std::vector<float> Floats(const Pattern& p) {
  std::vector<float> out;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const Vec4 c = p(U(x), V(y));
      out.insert(out.end(), c.begin(), c.end());
    }
  return out;
}

std::vector<uint8_t> Bytes(const Pattern& p) {
  std::vector<uint8_t> out;
  for (const float f : Floats(p)) out.push_back(static_cast<uint8_t>(std::lround(Ramp(f) * 255)));
  return out;
}

// A person standing in the middle of the picture: mask r, soft g (full inside, 0.04 ramps), a wider
// b for the halo and streaks, and no luma.
Vec4 Person(float u, float v) {
  const float d = std::fabs(u - 0.5f);
  const float g = Ramp((0.1f - d) / 0.04f) * Ramp((0.65f - v) / 0.05f);
  const float b = Ramp((0.2f - d) / 0.1f) * Ramp((0.8f - v) / 0.1f);
  return {g > 0.5f ? 1.0f : 0.0f, g, b, 0};
}

Vec4 Transparent(float, float) { return {0, 0, 0, 0}; }

// The person keyed: opaque colour inside the mask, a half-transparent fringe, transparent outside.
Vec4 Keyed(float u, float v) {
  const float a = Ramp(Person(u, v)[1] * 1.5f - 0.25f);
  return {(0.3f + 0.5f * u) * a, (0.6f - 0.4f * v) * a, 0.4f * a, a};
}

float Side(int slot) { return (slot % 2 == 0 ? -1.0f : 1.0f) * (1.0f + 0.9f * static_cast<float>(slot / 2)); }

// Alpha and straight colour of the clone bodies alone (no glow, no jitter, no pulse, transparent
// input): each slot covers smoothstep(0.25, 0.65, g) of the person's field at its clone coordinate.
Vec4 Bodies(const std::vector<float>& field, float u, float v, int clones, float spread, float scale, float fade) {
  const float warmth = 0.8f;
  float alpha = 0;
  float rgb[3] = {0, 0, 0};
  for (int i = 0; i < clones; ++i) {
    const float cu = (u - Side(i) * spread - 0.5f) / scale + 0.5f;
    const float cv = v / scale;
    const Vec4 f = SampleLinear(field, kW, kH, Ramp(cu), Ramp(cv));
    const float a1 = SmoothStep(0.25f, 0.65f, f[1]) * fade * 0.6f;
    const float bodyF = i < 2 ? 1.0f : 0.8f;
    const float gold[3] = {0.86f + 0.09f * warmth, 0.84f + 0.01f * warmth, 0.72f - 0.24f * warmth};
    const float cream[3] = {1.0f, 0.9f, 0.6f};
    // The clone behind shows through those in front.
    for (size_t c = 0; c < 3; ++c) {
      const float body = (gold[c] + (cream[c] - gold[c]) * 0.35f) * 0.75f * bodyF;
      rgb[c] += body * a1 * 1.25f * (1 - alpha);
    }
    alpha += a1 * 0.75f * (1 - alpha);
  }
  Vec4 out{0, 0, 0, alpha};
  for (size_t c = 0; c < 3; ++c) out[c] = alpha > 1e-4f ? Ramp(rgb[c] / alpha) * alpha : 0.0f;
  return out;
}

float MaxDiff(const Image& a, const Image& b, int fromRow = 0, int toRow = kH) {
  float d = 0;
  for (int y = fromRow; y < toRow; ++y)
    for (int x = 0; x < kW; ++x)
      for (size_t c = 0; c < 4; ++c) d = std::max(d, std::fabs(a.At(x, y)[c] - b.At(x, y)[c]));
  return d;
}

class EffectShader : public ShaderTest {
 protected:
  void SetUp() override {
    ShaderTest::SetUp();
    gpu().Set("fieldTexel", 1.0f / kW, 1.0f / kH);
  }
  void Load(const Pattern& input, const Pattern& field) {
    gpu().SetTexture8("inputTexture", kW, kH, Bytes(input));
    gpu().SetTexture("maskField", kW, kH, Floats(field));
  }
  // The effect's own output: assembled without framework stages, the wrapper only calls it.
  Image Draw() {
    Image img = gpu().Render(glsl::kSunwraith, {}, kW, kH);
    EXPECT_FALSE(img.pixels.empty()) << gpu().Error();
    return img;
  }
  // Clone bodies alone, at fixed places.
  void BodiesOnly() {
    gpu().Set("Jag", 0);
    gpu().Set("Pulse", 0);
    gpu().Set("Glow", 0);
    gpu().Set("Clone_Fade", 1);
  }
};

TEST_F(EffectShader, OpaqueInputComesBackUnchanged) {
  // Clones, glow and streaks all lie behind the person layer, which covers them.
  const Pattern opaque = [](float u, float v) { return Vec4{u, v, 1 - u * v, 1}; };
  struct Row {
    const char* name;
    float clones, glow, streaks, pulse;
  };
  const Row rows[] = {{"defaults", 2, 1, 0.6f, 0.3f}, {"four clones, full glow", 4, 1.5f, 1, 1}};
  Load(opaque, [](float, float) { return Vec4{1, 1, 1, 0.5f}; });
  const std::vector<uint8_t> bytes = Bytes(opaque);
  for (const Row& r : rows) {
    gpu().Set("Clones", r.clones);
    gpu().Set("Glow", r.glow);
    gpu().Set("Streaks", r.streaks);
    gpu().Set("Pulse", r.pulse);
    gpu().Set("beatClock", 0.02f);
    const Image img = Draw();
    for (size_t i = 0; i < img.pixels.size(); ++i) {
      const Vec4 want = {bytes[i * 4] / 255.0f, bytes[i * 4 + 1] / 255.0f, bytes[i * 4 + 2] / 255.0f, 1};
      ExpectNear(img.pixels[i], want, 1e-5f, std::string(r.name) + ", pixel " + std::to_string(i));
      if (HasFailure()) return;
    }
  }
}

TEST_F(EffectShader, MixZeroGivesTheInput) {
  Load(Keyed, Person);
  const std::vector<uint8_t> bytes = Bytes(Keyed);
  for (float volume : {0.0f, 1.0f}) {
    gpu().Set("Mix", 0);
    gpu().Set("Volume_3D", volume);
    const Image img = Draw();
    for (size_t i = 0; i < img.pixels.size(); ++i) {
      Vec4 want{};
      for (size_t c = 0; c < 4; ++c) want[c] = bytes[i * 4 + c] / 255.0f;
      ExpectNear(img.pixels[i], want, 1e-5f, "Volume_3D " + std::to_string(volume) + ", pixel " + std::to_string(i));
      if (HasFailure()) return;
    }
  }
}

TEST_F(EffectShader, TransparentInputAndEmptyMaskGiveTransparentBlack) {
  Load(Transparent, Transparent);
  struct Row {
    float clones, glow, streaks, volume;
  };
  for (const Row& r : {Row{2, 1, 0.6f, 0}, Row{4, 1.5f, 1, 1}}) {
    gpu().Set("Clones", r.clones);
    gpu().Set("Glow", r.glow);
    gpu().Set("Streaks", r.streaks);
    gpu().Set("Volume_3D", r.volume);
    const Image img = Draw();
    for (size_t i = 0; i < img.pixels.size(); ++i) {
      ExpectNear(img.pixels[i], {0, 0, 0, 0}, 1e-6f, "pixel " + std::to_string(i));
      if (HasFailure()) return;
    }
  }
}

TEST_F(EffectShader, ClonesRoundToTheNearestCount) {
  // Spread 0.2 puts the slots' centres at 0.3, 0.7, 0.12 and 0.88 of the width, apart.
  Load(Transparent, Person);
  BodiesOnly();
  gpu().Set("Spread", 0.2f);
  gpu().Set("Scale", 1);
  const std::vector<float> field = Floats(Person);
  const float centres[4] = {0.3f, 0.7f, 0.12f, 0.88f};
  struct Row {
    float clones;
    int drawn;
  };
  const Row rows[] = {{1, 1}, {1.49f, 1}, {1.5f, 2}, {2.49f, 2}, {2.5f, 3}, {3, 3}, {4, 4}};
  for (const Row& r : rows) {
    gpu().Set("Clones", r.clones);
    const Image img = Draw();
    const int y = 10;
    for (int slot = 0; slot < 4; ++slot) {
      const int x = static_cast<int>(centres[slot] * kW);
      // A drawn slot shows its full body there (the outer pair 20 % darker); others nothing.
      const Vec4 want = slot < r.drawn ? Bodies(field, U(x), V(y), slot + 1, 0.2f, 1, 1) : Vec4{0, 0, 0, 0};
      if (slot < r.drawn) {
        ASSERT_NEAR(want[3], 0.45f, 1e-6f) << "the reference should see a full body";
      }
      ExpectNear(img.At(x, y), want, 1e-5f, "Clones " + std::to_string(r.clones) + ", slot " + std::to_string(slot));
    }
  }
}

TEST_F(EffectShader, ClonesAppearWhereSpreadAndScalePutThem) {
  Load(Transparent, Person);
  BodiesOnly();
  const std::vector<float> field = Floats(Person);
  struct Row {
    float spread, scale;
    int clones;
  };
  const Row rows[] = {{0.2f, 1, 2}, {0.35f, 1.3f, 2}, {0.1f, 0.85f, 3}, {0.15f, 1.5f, 4}, {0.3f, 1.2f, 1}};
  for (const Row& r : rows) {
    gpu().Set("Spread", r.spread);
    gpu().Set("Scale", r.scale);
    gpu().Set("Clones", static_cast<float>(r.clones));
    const Image img = Draw();
    int covered = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const Vec4 want = Bodies(field, U(x), V(y), r.clones, r.spread, r.scale, 1);
        covered += want[3] > 0.2f;
        ExpectNear(img.At(x, y), want, 2e-3f,
                   "Spread " + std::to_string(r.spread) + ", Scale " + std::to_string(r.scale) + ", pixel " +
                       std::to_string(x) + "," + std::to_string(y));
        if (HasFailure()) return;
      }
    EXPECT_GT(covered, 40) << "the clones should cover part of the picture";
  }
}

TEST_F(EffectShader, GlowZeroLeavesOnlyTheBodies) {
  // b reaches beyond g: with glow there is a halo (and streaks) where no body is.
  Load(Transparent, Person);
  BodiesOnly();
  gpu().Set("Streaks", 1);
  const std::vector<float> field = Floats(Person);
  for (float glow : {0.0f, 1.0f}) {
    gpu().Set("Glow", glow);
    const Image img = Draw();
    float excess = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        excess = std::max(excess, img.At(x, y)[3] - Bodies(field, U(x), V(y), 2, 0.3f, 1.08f, 1)[3]);
    if (glow == 0)
      EXPECT_LT(excess, 2e-3f) << "no halo, rim glow or streak without glow";
    else
      EXPECT_GT(excess, 0.2f) << "glow 1 should add a halo around the bodies";
  }
}

TEST_F(EffectShader, EachPartOfACloneShowsFromItsThresholdOn) {
  // A flat field over a transparent input: only the clones' glow can show. The rim starts above a
  // soft blur of 0.12, the halo at any wide blur; at neither nothing of a clone shows.
  struct Case {
    const char* name;
    float soft, wide;
    bool shows;
  };
  const Case cases[] = {{"rim of a soft blur of 0.14", 0.14f, 0, true},
                        {"halo of a wide blur of 0.01", 0, 0.01f, true},
                        {"soft blur 0.12, no wide blur", 0.12f, 0, false}};
  gpu().Set("Jag", 0);
  gpu().Set("Pulse", 0);
  gpu().Set("Streaks", 0);
  gpu().Set("Glow", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(Transparent, [&](float, float) { return Vec4{0, c.soft, c.wide, 0}; });
    const Image img = Draw();
    float most = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) most = std::max(most, img.At(x, y)[3]);
    if (c.shows)
      EXPECT_GT(most, 1e-3f);
    else
      EXPECT_LT(most, 1e-6f);
  }
}

TEST_F(EffectShader, JagZeroHoldsStillInTime) {
  // Without streaks (which flicker) and pulse, only the band jitter and its wave move with time.
  Load(Transparent, Person);
  gpu().Set("Streaks", 0);
  gpu().Set("Pulse", 0);
  for (float jag : {0.0f, 0.05f}) {
    gpu().Set("Jag", jag);
    gpu().Set("time", 0.3f);
    const Image early = Draw();
    gpu().Set("time", 5.55f);
    const Image late = Draw();
    if (jag == 0)
      EXPECT_LT(MaxDiff(early, late), 1e-6f) << "Jag 0 should not move";
    else
      EXPECT_GT(MaxDiff(early, late), 0.05f) << "Jag 0.05 should jitter";
  }
}

TEST_F(EffectShader, StreaksOnlyBelowFiftyFivePercentOfTheClone) {
  // A field whose wide channel reaches the top, so streaks could show at every height.
  const Pattern tall = [](float u, float v) {
    Vec4 p = Person(u, v);
    p[2] = Ramp((0.2f - std::fabs(u - 0.5f)) / 0.1f);
    return p;
  };
  Load(Transparent, tall);
  gpu().Set("Jag", 0);
  gpu().Set("Pulse", 0);
  for (float scale : {0.85f, 1.0f, 1.2f}) {
    gpu().Set("Scale", scale);
    gpu().Set("Streaks", 0);
    const Image without = Draw();
    gpu().Set("Streaks", 1);
    const Image with = Draw();
    // c0.y = v / Scale: no streak from the row where it reaches 0.55 upwards.
    int first = 0;
    while (first < kH && V(first) / scale < 0.55f) ++first;
    EXPECT_EQ(MaxDiff(with, without, first, kH), 0.0f) << "Scale " << scale;
    EXPECT_GT(MaxDiff(with, without, 0, first), 0.02f) << "Scale " << scale << ": streaks should show lower down";
  }
}

TEST_F(EffectShader, HaloAloneGivesTheFullLayersPicture) {
  // Where a clone can only be halo, its layer returns early; the picture must be the one the whole
  // layer gives, to the bit. Fields with soft blurs around the rim's threshold, wide blurs that
  // reach the top (floor glow above the streaks' ramp) and a glow of 1.5.
  std::string whole = glsl::kSunwraith;
  const std::string early = "if (F.g <= 0.12 && (floorGlow <= 0.05 || c0.y >= 0.55)) {";
  const size_t at = whole.find(early);
  ASSERT_NE(at, std::string::npos);
  whole.replace(at, early.size(), "if (false) {");
  const Pattern fields[] = {
      Person,
      [](float u, float v) {
        Vec4 p = Person(u, v);
        p[2] = Ramp((0.3f - std::fabs(u - 0.5f)) / 0.2f);
        return p;
      },
      [](float u, float v) { return Vec4{0, 0.11f + 0.02f * u, v, 0}; },
  };
  gpu().Set("Glow", 1.5f);
  gpu().Set("Streaks", 1);
  gpu().Set("Jag", 0.05f);
  gpu().Set("time", 1.7f);
  for (size_t k = 0; k < std::size(fields); ++k) {
    for (const Pattern& input : {Pattern(Transparent), Pattern(Keyed)}) {
      Load(input, fields[k]);
      const Image fast = Draw();
      const Image full = gpu().Render(whole, {}, kW, kH);
      ASSERT_FALSE(full.pixels.empty()) << gpu().Error();
      EXPECT_EQ(MaxDiff(fast, full), 0.0f) << "field " << k;
    }
  }
}

TEST_F(EffectShader, AssembledProgramBuildsAndDrawsValidOutput) {
  // Framework stages present: the text mentions no body motion of its own.
  const std::string text = glsl::kSunwraith;
  EXPECT_EQ(text.find("bodyVel"), std::string::npos);
  EXPECT_EQ(text.find("inertia"), std::string::npos);
  fx::AssemblyFlags all;
  all.genericInertia = all.make3D = all.motionReveal = true;

  // The harness's parameter table and text are the plug-in's own.
  const Kemo_Sunwraith effect;
  ASSERT_EQ(effect.GetNumParams(), Parameters().size());
  for (size_t i = 0; i < Parameters().size(); ++i) {
    EXPECT_EQ(effect.GetParam(i)->GetName(), Parameters()[i].name);
    EXPECT_EQ(effect.GetParam(i)->GetDefault(), Parameters()[i].value) << Parameters()[i].name;
  }
  EXPECT_EQ(FragmentSource(fx::AssembleMainCode(text, all)), effect.FragmentSource());

  std::string log;
  const GLuint program = BuildProgram(glsl::kEffectVertex, FragmentSource(fx::AssembleMainCode(text, all)), log);
  EXPECT_NE(program, 0u) << log;
  glDeleteProgram(program);

  Load(Keyed, Person);
  gpu().Set("beatClock", 3.01f);
  const Image img = gpu().Render(text, all, kW, kH);
  ASSERT_FALSE(img.pixels.empty()) << gpu().Error();
  int clonePixels = 0;
  for (const Vec4& px : img.pixels) {
    for (size_t c = 0; c < 4; ++c) ASSERT_TRUE(std::isfinite(px[c]) && px[c] >= 0 && px[c] <= 1);
    for (size_t c = 0; c < 3; ++c) ASSERT_LE(px[c], px[3] + 1e-6f) << "rgb above alpha";
    clonePixels += px[3] > 0.05f;
  }
  EXPECT_GT(clonePixels, 0);
}

}  // namespace
}  // namespace shadertest
