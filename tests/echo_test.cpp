// The example effect's own picture through its plug-in: a still, opaque disc on a transparent
// background, and its copies checked against a CPU computation of the shader's formulas; the
// body's spring swings them.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plugin_rig.h"

namespace {

using vextest::R;
using vexhost::Image;
using vexhost::Rgba;

constexpr int kW = 320, kH = 180;
constexpr float kRadius = 24;  // pixels
const Rgba kPerson{200, 120, 60, 255};
// 8-bit output: half a step of rounding, and float differences between the GPU and here.
constexpr int kTolerance = 3;

// The disc at (cx, cy) in image coordinates (0 .. 1, y up); rows of an Image run top-down.
Image Disc(float cx, float cy) {
  Image image(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - cx * kW;
      const float dy = static_cast<float>(kH - 1 - y) + 0.5f - cy * kH;
      if (dx * dx + dy * dy <= kRadius * kRadius) image.Set(x, y, kPerson);
    }
  return image;
}

// The output pixel at image coordinates p.
Rgba At(const Image& out, float px, float py) {
  return out.At(static_cast<int>(px * kW), kH - 1 - static_cast<int>(py * kH));
}

using vextest::Settings;

std::unique_ptr<vexhost::Instance> Make(const Settings& settings) { return vextest::Make(kW, kH, settings); }

// Copy k's straight colour, as echoTint in effects/echo.glsl.
float Tint(float hue, float k, int channel) {
  const float tau = 6.28318530718f;
  return 0.5f + 0.5f * std::cos(tau * (hue + 0.13f * k + static_cast<float>(channel) / 3.0f));
}

TEST(EchoPicture, CopiesOfAStillBodyFollowTheParameters) {
  struct Case {
    float echoes, spacing, hue, opacity, fade;
  };
  const Case cases[] = {
      {3, 0.2f, 0.55f, 0.8f, 0.7f},  // the defaults but wider apart
      {2, 0.2f, 0.1f, 1.0f, 0.5f},   // the third copy is gone
      {1, 0.18f, 0.9f, 0.5f, 1.0f},  // one copy, another hue
  };
  const float cx = 0.75f, cy = 0.5f;
  const vexhost::InputTexture input(Disc(cx, cy));
  const vexhost::OutputTarget out(kW, kH);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Echoes " << c.echoes << ", Hue " << c.hue);
    auto instance = Make({{"Echoes", c.echoes}, {"Spacing", c.spacing}, {"Hue", c.hue}, {"Opacity", c.opacity},
                          {"Fade", c.fade}, {"Swing", 0}, {"Render_Scale", 1}});
    ASSERT_TRUE(instance);
    Image picture;
    for (int n = 0; n < 12; ++n) {  // the mask field's smoothing settles
      ASSERT_TRUE(instance->SetTime(n / 30.0));
      out.Clear({0, 0, 0, 0});
      ASSERT_EQ(instance->Process(input, out), 0u);
    }
    picture = out.Read();

    EXPECT_EQ(At(picture, cx, cy), kPerson) << "the body itself is the input, untouched";
    EXPECT_EQ(At(picture, 0.97f, 0.1f), (Rgba{0, 0, 0, 0})) << "away from body and trail: transparent";
    // Copy k's centre: k steps of (-Spacing, 0.3 Spacing) from the body's.
    for (int k = 1; k <= 3; ++k) {
      SCOPED_TRACE("copy " + std::to_string(k));
      const float fk = static_cast<float>(k);
      const float a = k <= static_cast<int>(c.echoes + 0.5f) ? c.opacity * std::pow(c.fade, fk - 1.0f) : 0.0f;
      const Rgba got = At(picture, cx - fk * c.spacing, cy + 0.3f * fk * c.spacing);
      const int want[4] = {static_cast<int>(std::lround(Tint(c.hue, fk, 0) * a * 255)),
                           static_cast<int>(std::lround(Tint(c.hue, fk, 1) * a * 255)),
                           static_cast<int>(std::lround(Tint(c.hue, fk, 2) * a * 255)),
                           static_cast<int>(std::lround(a * 255))};
      const int have[4] = {got.r, got.g, got.b, got.a};
      for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(have[ch], want[ch], kTolerance) << "channel " << ch;
    }
    EXPECT_TRUE(instance->Deinstantiate());
  }
}

// The centre of the copy's coverage along x, in pixels: pixels a copy covers have an alpha
// between the empty background and the opaque body.
float CopyCentreX(const Image& picture) {
  double sum = 0, weight = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int a = picture.At(x, y).a;
      if (a > 2 && a < 250) {
        sum += static_cast<double>(x) * a;
        weight += a;
      }
    }
  return weight > 0 ? static_cast<float>(sum / weight) : -1.0f;
}

TEST(EchoPicture, SwingMakesTheCopyLagBehindAMove) {
  // The body stands, then sets off right at 0.3 image widths a second; one copy trails to its
  // left. With Swing the body's spring carries the copy further behind the move, so a few frames
  // into it the copy's centre lies further left than without.
  const vexhost::OutputTarget out(kW, kH);
  float centre[2] = {0, 0};
  const float swings[2] = {0.0f, 2.0f};
  for (int s = 0; s < 2; ++s) {
    auto instance = Make({{"Echoes", 1}, {"Spacing", 0.2f}, {"Swing", swings[s]}, {"Render_Scale", 1}});
    ASSERT_TRUE(instance);
    for (int n = 0; n < 14; ++n) {
      const float x = 0.4f + 0.01f * static_cast<float>(n < 8 ? 0 : n - 8);
      const vexhost::InputTexture input(Disc(x, 0.5f));
      ASSERT_TRUE(instance->SetTime(n / 30.0));
      out.Clear({0, 0, 0, 0});
      ASSERT_EQ(instance->Process(input, out), 0u);
    }
    centre[s] = CopyCentreX(out.Read());
    EXPECT_TRUE(instance->Deinstantiate());
  }
  ASSERT_GT(centre[0], 0.0f) << "the copy shows";
  std::printf("copy centre x: Swing 0 %.1f px, Swing 2 %.1f px\n", centre[0], centre[1]);
  EXPECT_LT(centre[1], centre[0] - 3.0f) << "at least 3 pixels further behind";
}

}  // namespace
