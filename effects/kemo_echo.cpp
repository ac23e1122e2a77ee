#include "kemo_echo.h"

#include "echo_glsl.h"

namespace {

struct EffectParam {
  const char* name;
  float min, max, value;
};

// Host indices 0 ... 5, each also a uniform float of the effect program (effects/echo.glsl).
constexpr EffectParam kParams[] = {
    {"Echoes", 1, 5, 3},      {"Spacing", 0, 0.3f, 0.08f}, {"Swing", 0, 2, 1},
    {"Hue", 0, 1, 0.55f},     {"Opacity", 0, 1, 0.8f},     {"Fade", 0.2f, 1, 0.7f},
};

constexpr int kMake3D = 0;        // no Studio 3D stage
constexpr int kAutoMaterial = 6;  // "Light"
constexpr int kMaskDefault = 0;   // Scope "Person", Mask_Source "Alpha"

}  // namespace

Kemo_Echo::Kemo_Echo() {
  for (const EffectParam& p : kParams) AddParam(ffglqs::ParamRange::Create(p.name, p.value, {p.min, p.max}));
  FrameworkSetup(glsl::kEcho, kMake3D, kAutoMaterial, kMaskDefault);
}
