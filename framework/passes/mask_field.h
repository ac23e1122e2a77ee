// The mask field: where the person is on the field grid. r coverage (2 x 2 supersample),
// g small blur, b wide blur, a premultiplied luma; all four smoothed over time. With motion, the
// mask pass also writes the motion field's next side.
#pragma once

#include "framework/passes/motion_field.h"
#include "framework/resources.h"

namespace fx {

struct MaskInputs {
  GLuint input = 0;  // working input texture
  float maxU = 1.0f, maxV = 1.0f;
  float maskMode = 0.0f;
  float lumaKey = 0.12f;
  float amin = 1.0f;
  const MotionInputs* motion = nullptr;  // set when the program was built with motion
};

class MaskFieldPasses {
 public:
  // withMotion: the mask pass writes the motion pair too (FieldSet made with motion).
  bool BuildMask(bool withMotion);
  bool BuildBlur();
  bool BuildSmoothing();
  void Release();
  // Mask pass (with the motion field when asked; advances its pair), horizontal blur, vertical
  // blur, temporal smoothing; advances the mask pair.
  void Run(const ffgl::ScreenQuad& quad, FieldSet& fields, const MaskInputs& in);

 private:
  ffgl::Shader mask_;
  ffgl::Shader blur_;
  ffgl::Shader smooth_;
};

}  // namespace fx
