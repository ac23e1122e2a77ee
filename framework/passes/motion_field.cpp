#include "motion_field.h"

#include <algorithm>
#include <cmath>

#include "framework_glsl.h"
#include "pass.h"

namespace fx {

float FrameDecay(float motionDecay, float dt) {
  const double d = std::clamp(static_cast<double>(motionDecay), 0.0, 0.999);
  return static_cast<float>(std::pow(d, 60.0 * static_cast<double>(dt)));
}

bool MotionFieldPass::Build() { return program_.Compile(PassVertexText(), glsl::kMotionPass); }

void MotionFieldPass::Release() { program_.FreeGLResources(); }

void MotionFieldPass::Run(const ffgl::ScreenQuad& quad, FieldSet& fields, const MotionInputs& in) {
  PingPong& pair = fields.motion;
  RunPass(program_, pair.Other(), [&] {
    ffgl::ScopedTexture2D input(0, in.input);
    ffgl::ScopedTexture2D prev(1, pair.Current().GetTextureID());
    program_.Set("inputTexture", 0);
    program_.Set("prevTex", 1);
    program_.Set("maxUV", in.maxU, in.maxV);
    program_.Set("fieldTexel", 1.0f / static_cast<float>(fields.width), 1.0f / static_cast<float>(fields.height));
    program_.Set("sens", in.sens);
    program_.Set("decay", in.decay);
    program_.Set("warm", pair.Warm());
    quad.Draw();
  });
  pair.Advance();
}

}  // namespace fx
