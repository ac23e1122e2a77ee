/*
 * Compiles the mask, blur and smoothing programs, then chains them each frame on the field grid.
 * The mask pass fills fields.mask from the input and, with motion, also writes the motion pair's
 * other side. Two blur passes go mask to scratch and back to mask. Smoothing then blends that
 * result with the mask pair's current side into its other side.
 */
#include "mask_field.h"

#include "framework_glsl.h"
#include "pass.h"

namespace fx {

// The define follows the #version line, so one shader text serves both builds.
bool MaskFieldPasses::BuildMask(bool withMotion) {
  return mask_.Compile(PassVertexText(), WithDefines(glsl::kMaskPass, withMotion ? "#define FX_MOTION 1\n" : "#define FX_MOTION 0\n"));
}
bool MaskFieldPasses::BuildBlur() { return blur_.Compile(PassVertexText(), glsl::kBlurPass); }
bool MaskFieldPasses::BuildSmoothing() { return smooth_.Compile(PassVertexText(), glsl::kMaskSmoothPass); }

void MaskFieldPasses::Release() {
  mask_.FreeGLResources();
  blur_.FreeGLResources();
  smooth_.FreeGLResources();
}

void MaskFieldPasses::Run(const ffgl::ScreenQuad& quad, FieldSet& fields, const MaskInputs& in) {
  // One field texel in UV units: a width of 480 gives about 0.00208.
  const float texelX = 1.0f / static_cast<float>(fields.width);
  const float texelY = 1.0f / static_cast<float>(fields.height);

  RunPass(mask_, fields.mask, [&] {
    ffgl::ScopedTexture2D input(0, in.input);
    mask_.Set("inputTexture", 0);
    mask_.Set("maxUV", in.maxU, in.maxV);
    mask_.Set("fieldTexel", texelX, texelY);
    mask_.Set("maskMode", in.maskMode);
    mask_.Set("lumaKey", in.lumaKey);
    // Without motion there is one colour attachment, and the motion pair is neither read nor
    // advanced.
    if (!in.motion) {
      quad.Draw();
      return;
    }
    PingPong& pair = fields.motion;
    ffgl::ScopedTexture2D prev(1, pair.Current().GetTextureID());
    mask_.Set("prevTex", 1);
    mask_.Set("sens", in.motion->sens);
    mask_.Set("decay", in.motion->decay);
    mask_.Set("warm", pair.Warm());
    // The motion side joins the mask's framebuffer for this draw only.
    const GLenum both[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, pair.Other().GetTextureID(), 0);
    glDrawBuffers(2, both);
    quad.Draw();
    // Output goes back to attachment 0 alone, and attachment 1 is detached, before the framebuffer
    // is used again.
    glDrawBuffers(1, both);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
    // Advanced only after the draw wrote Other(), so the next frame reads it as Current().
    pair.Advance();
  });

  struct Axis {
    const ffgl::RenderTarget& src;
    const ffgl::RenderTarget& dst;
    float dx, dy, index;
  };
  // Axis index 0 is horizontal and 1 is vertical, so the blurred result ends in fields.mask.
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
  // Reads this frame's blurred mask and last frame's side; while warming up, warm 0 ignores the
  // stored side.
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
