// The mask field: where the person is on the field grid. r coverage (2 x 2 supersample),
// g small blur, b wide blur, a premultiplied luma; all four smoothed over time.
#pragma once

#include "framework/resources.h"

namespace fx {

struct MaskInputs {
  GLuint input = 0;  // working input texture
  float maxU = 1.0f, maxV = 1.0f;
  float maskMode = 0.0f;
  float lumaKey = 0.12f;
  float amin = 1.0f;
};

class MaskFieldPasses {
 public:
  bool BuildMask();
  bool BuildBlur();
  bool BuildSmoothing();
  void Release();
  // Mask pass, horizontal blur, vertical blur, temporal smoothing; advances the pair.
  void Run(const ffgl::ScreenQuad& quad, FieldSet& fields, const MaskInputs& in);

 private:
  ffgl::Shader mask_;
  ffgl::Shader blur_;
  ffgl::Shader smooth_;
};

}  // namespace fx
