#include "mask_field.h"

#include "framework_glsl.h"
#include "pass.h"

namespace fx {

bool MaskFieldPasses::BuildMask() { return mask_.Compile(PassVertexText(), glsl::kMaskPass); }
bool MaskFieldPasses::BuildBlur() { return blur_.Compile(PassVertexText(), glsl::kBlurPass); }
bool MaskFieldPasses::BuildSmoothing() { return smooth_.Compile(PassVertexText(), glsl::kMaskSmoothPass); }

void MaskFieldPasses::Release() {
  mask_.FreeGLResources();
  blur_.FreeGLResources();
  smooth_.FreeGLResources();
}

void MaskFieldPasses::Run(const ffgl::ScreenQuad& quad, FieldSet& fields, const MaskInputs& in) {
  const float texelX = 1.0f / static_cast<float>(fields.width);
  const float texelY = 1.0f / static_cast<float>(fields.height);

  RunPass(mask_, fields.mask, [&] {
    ffgl::ScopedTexture2D input(0, in.input);
    mask_.Set("inputTexture", 0);
    mask_.Set("maxUV", in.maxU, in.maxV);
    mask_.Set("fieldTexel", texelX, texelY);
    mask_.Set("maskMode", in.maskMode);
    mask_.Set("lumaKey", in.lumaKey);
    quad.Draw();
  });

  struct Axis {
    const ffgl::RenderTarget& src;
    const ffgl::RenderTarget& dst;
    float dx, dy, index;
  };
  const Axis axes[] = {{fields.mask, fields.scratch, texelX, 0.0f, 0.0f},
                       {fields.scratch, fields.mask, 0.0f, texelY, 1.0f}};
  for (const Axis& axis : axes) {
    RunPass(blur_, axis.dst, [&] {
      ffgl::ScopedTexture2D src(0, axis.src.GetTextureID());
      blur_.Set("src", 0);
      blur_.Set("dir", axis.dx, axis.dy);
      blur_.Set("passIndex", axis.index);
      quad.Draw();
    });
  }

  PingPong& pair = fields.maskField;
  RunPass(smooth_, pair.Other(), [&] {
    ffgl::ScopedTexture2D cur(0, fields.mask.GetTextureID());
    ffgl::ScopedTexture2D prev(1, pair.Current().GetTextureID());
    smooth_.Set("curTex", 0);
    smooth_.Set("prevTex", 1);
    smooth_.Set("amin", in.amin);
    smooth_.Set("warm", pair.Warm());
    quad.Draw();
  });
  pair.Advance();
}

}  // namespace fx
