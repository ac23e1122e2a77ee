#include "sample.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

namespace vexhost {

namespace {

constexpr float kPi = 3.14159265f;

struct Vec {
  float x, y;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, float s) { return {a.x * s, a.y * s}; }
float Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
float Length(Vec a) { return std::sqrt(Dot(a, a)); }

// A limb pointing `angle` radians away from straight down, positive towards +x.
Vec Limb(Vec from, float angle, float length) { return from + Vec{std::sin(angle), -std::cos(angle)} * length; }

struct Colour {
  float r, g, b;
};
constexpr Colour kSkin{0.87f, 0.67f, 0.53f};
constexpr Colour kHair{0.24f, 0.16f, 0.11f};
constexpr Colour kShirt{0.16f, 0.43f, 0.75f};
constexpr Colour kTrousers{0.18f, 0.20f, 0.28f};
constexpr Colour kShoes{0.12f, 0.10f, 0.09f};
constexpr Colour kEyes{0.10f, 0.07f, 0.06f};

// One body part: a signed distance (negative inside, in figure units) and its straight colour.
struct Part {
  enum Kind { kCapsule, kRoundBox, kCap } kind;
  Vec a, b;  // capsule ends; box centre and half size; cap centre and (radius, lowest y)
  float radius;
  Colour colour;
  bool shaded;  // brighter towards the shoulders, so the torso is not one flat tone

  float Distance(Vec p) const {
    switch (kind) {
      case kCapsule: {
        const Vec ab = b - a, ap = p - a;
        const float t = std::clamp(Dot(ap, ab) / std::max(Dot(ab, ab), 1e-9f), 0.0f, 1.0f);
        return Length(ap - ab * t) - radius;
      }
      case kRoundBox: {
        const float qx = std::fabs(p.x - a.x) - b.x + radius;
        const float qy = std::fabs(p.y - a.y) - b.y + radius;
        return Length({std::max(qx, 0.0f), std::max(qy, 0.0f)}) + std::min(std::max(qx, qy), 0.0f) - radius;
      }
      case kCap:
        return std::max(Length(p - a) - b.x, b.y - p.y);
    }
    return 1.0f;
  }
};

Part Capsule(Vec a, Vec b, float r, Colour c) { return {Part::kCapsule, a, b, r, c, false}; }
Part Circle(Vec c, float r, Colour colour) { return Capsule(c, c, r, colour); }

// The figure in figure units: feet near y = 0, top of the head near y = 0.96, centred on x = 0.
// Frames of one step cycle of the feet and arms; a loop holds two.
constexpr int kCycle = kSampleLoop / 2;

float Ease(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// Where the figure stands and which way it faces. Over a loop: stand, step right, stop, turn,
// step back, stop, turn back. `facing` runs from 1 through 0 (side on) to -1.
struct Travel {
  float x, facing;
};
constexpr float kStepLength = 0.28f;  // figure units
Travel TravelAt(int frame) {
  const int f = ((frame % kSampleLoop) + kSampleLoop) % kSampleLoop;
  const float out = kStepLength * Ease(float(f - kStepStart) / float(kStepStop - kStepStart));
  const float back = kStepLength * Ease(float(f - 64) / 16.0f);
  const float turn = std::cos(kPi * Ease(float(f - 56) / 8.0f));
  const float turnBack = std::cos(kPi * Ease(float(f - 88) / 8.0f));
  return {out - back, f < 72 ? turn : -turnBack};
}

std::vector<Part> Pose(int frame) {
  const float phase = 2.0f * kPi * float(((frame % kCycle) + kCycle) % kCycle) / float(kCycle);
  const float sway = 0.02f * std::sin(phase);
  const float bob = 0.012f * std::fabs(std::cos(phase));
  std::vector<Part> parts;

  for (int side = -1; side <= 1; side += 2) {
    const float lift = std::max(0.0f, std::sin(phase + (side > 0 ? kPi : 0.0f)));
    const Vec hip{float(side) * 0.05f + sway, 0.52f + bob};
    // A raised knee comes towards the camera, so the thigh looks shorter.
    const Vec knee = Limb(hip, float(side) * (0.05f + 0.10f * lift), 0.24f * (1.0f - 0.35f * lift));
    const Vec ankle = Limb(knee, float(side) * (0.02f - 0.06f * lift), 0.23f);
    parts.push_back(Capsule(hip, knee, 0.048f, kTrousers));
    parts.push_back(Capsule(knee, ankle, 0.038f, kTrousers));
    parts.push_back(
        Capsule(ankle + Vec{-0.01f * float(side), -0.012f}, ankle + Vec{0.03f * float(side), -0.018f}, 0.024f, kShoes));
  }
  parts.push_back({Part::kRoundBox, {sway, 0.53f + bob}, {0.078f, 0.045f}, 0.03f, kTrousers, false});
  parts.push_back({Part::kRoundBox, {sway, 0.65f + bob}, {0.082f, 0.115f}, 0.035f, kShirt, true});
  parts.push_back(Capsule({sway, 0.765f + bob}, {sway, 0.80f + bob}, 0.028f, kSkin));
  const Vec head{sway, 0.87f + bob};
  parts.push_back(Circle(head, 0.066f, kSkin));
  parts.push_back({Part::kCap, head + Vec{0.0f, 0.012f}, {0.071f, head.y + 0.008f}, 0.0f, kHair, false});
  parts.push_back(Circle(head + Vec{-0.023f, 0.0f}, 0.008f, kEyes));
  parts.push_back(Circle(head + Vec{0.023f, 0.0f}, 0.008f, kEyes));

  // Left arm swings with the step; right arm waves above the head.
  const Vec leftShoulder{-0.10f + sway, 0.755f + bob};
  const float swing = -(0.14f + 0.2f * std::sin(phase));
  const Vec leftElbow = Limb(leftShoulder, swing, 0.15f);
  const Vec leftHand = Limb(leftElbow, swing - 0.12f, 0.14f);
  const Vec rightShoulder{0.10f + sway, 0.755f + bob};
  const Vec rightElbow = Limb(rightShoulder, 2.3f, 0.15f);
  const Vec rightHand = Limb(rightElbow, 2.95f + 0.45f * std::sin(2.0f * phase), 0.14f);
  for (const auto& [shoulder, elbow, hand] :
       {std::tuple{leftShoulder, leftElbow, leftHand}, std::tuple{rightShoulder, rightElbow, rightHand}}) {
    parts.push_back(Capsule(shoulder, elbow, 0.034f, kShirt));
    parts.push_back(Capsule(elbow, hand, 0.028f, kSkin));
    parts.push_back(Circle(hand, 0.033f, kSkin));
  }
  return parts;
}

uint8_t ToByte(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

Image SampleFrame(int width, int height, int frame) {
  Image image(width, height);
  const std::vector<Part> parts = Pose(frame);
  const Travel travel = TravelAt(frame);
  // Side on, the figure is narrow; a tiny width would only divide by nearly nothing.
  const float facing = std::fabs(travel.facing) < 0.15f ? std::copysign(0.15f, travel.facing) : travel.facing;
  const float unit = 0.8f * float(height);  // pixels per figure unit
  const float footLine = 0.06f * float(height);
  const float soft = std::max(1.2f / unit, 0.004f);  // half-width of the soft edge
  for (int py = 0; py < height; ++py) {
    const float y = (float(height - py) - 0.5f - footLine) / unit;
    if (y < -0.1f || y > 1.1f) continue;
    for (int px = 0; px < width; ++px) {
      const float x = ((float(px) + 0.5f - 0.5f * float(width)) / unit - travel.x) / facing;
      if (std::fabs(x) > 0.6f) continue;
      float r = 0, g = 0, b = 0, a = 0;  // premultiplied, parts composited back to front
      for (const Part& part : parts) {
        const float t = std::clamp((soft - part.Distance({x, y})) / (2.0f * soft), 0.0f, 1.0f);
        const float cover = t * t * (3.0f - 2.0f * t);
        if (cover <= 0.0f) continue;
        const float shade = part.shaded ? 0.8f + 1.2f * std::clamp(y - 0.55f, 0.0f, 0.25f) : 1.0f;
        r = part.colour.r * shade * cover + r * (1.0f - cover);
        g = part.colour.g * shade * cover + g * (1.0f - cover);
        b = part.colour.b * shade * cover + b * (1.0f - cover);
        a = cover + a * (1.0f - cover);
      }
      const uint8_t alpha = ToByte(a);
      auto channel = [alpha](float c) { return std::min(ToByte(c), alpha); };
      image.Set(px, py, {channel(r), channel(g), channel(b), alpha});
    }
  }
  return image;
}

}  // namespace vexhost
