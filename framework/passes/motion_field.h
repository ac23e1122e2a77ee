// `motionField` on the field grid: a fading, slightly spreading history of brightness changes.
#pragma once

#include "framework/resources.h"

namespace fx {

struct MotionInputs {
  GLuint input = 0;  // working input texture
  float maxU = 1.0f, maxV = 1.0f;
  float sens = 0.6f;    // "Motion_Sens"
  float decay = 0.92f;  // per-frame history decay
};

class MotionFieldPass {
 public:
  bool Build();
  void Release();
  // Writes the motion field pair's other side and makes it current.
  void Run(const ffgl::ScreenQuad& quad, FieldSet& fields, const MotionInputs& in);

 private:
  ffgl::Shader program_;
};

// pow(clamp(decay, 0, 0.999), 60 dt): the same fade per second at any frame rate.
float FrameDecay(float motionDecay, float dt);

}  // namespace fx
