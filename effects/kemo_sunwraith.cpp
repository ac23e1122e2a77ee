/*
 * Registers the fourteen ranged parameters in table order, names "Volume_3D" as the stage switch,
 * then passes the shader text to the framework setup with the 3D stage on.
 */
#include "kemo_sunwraith.h"

#include "sunwraith_glsl.h"

namespace {

struct EffectParam {
  const char* name;
  float min, max, value;
};

// Host indices 0 ... 13, each also a uniform float of the effect program.
constexpr EffectParam kParams[] = {
    {"Clones", 1, 4, 2},        {"Spread", 0, 0.6f, 0.3f},    {"Scale", 0.8f, 1.5f, 1.08f},
    {"Jag", 0, 0.1f, 0.035f},   {"Bands", 5, 120, 38},        {"Jag_Speed", 0, 30, 8},
    {"Clone_Fade", 0, 1, 0.8f}, {"Blur", 0, 20, 11},          {"Glow", 0, 1.5f, 1.0f},
    {"Streaks", 0, 1, 0.6f},    {"Warmth", 0, 1, 0.8f},       {"Pulse", 0, 1, 0.3f},
    {"Volume_3D", 0, 1, 0.0f},  {"Mix", 0, 1, 1.0f},
};

constexpr int kMake3D = 1;
constexpr int kAutoMaterial = 7;  // "Sparks"
constexpr int kMaskDefault = 0;

}  // namespace

Kemo_Sunwraith::Kemo_Sunwraith() {
  for (const EffectParam& p : kParams) AddParam(ffglqs::ParamRange::Create(p.name, p.value, {p.min, p.max}));
  // At the default 0, or any value at or below 0.001, the chosen program variant leaves the
  // effect's stage out.
  SetStageParam("Volume_3D");  // the volume lighting in finish()
  FrameworkSetup(glsl::kSunwraith, kMake3D, kAutoMaterial, kMaskDefault);
}
