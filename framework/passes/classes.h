// Texel classes in the stencil, for a pass whose program variants each leave out work that
// cannot change a texel outside its class. llvmpipe runs both sides of every branch for every
// block of pixels, but it does not shade a block that the stencil test rejects whole; so each
// variant is drawn only where its class is marked.
#pragma once

#include "render_target.h"

namespace fx {

// For its lifetime the bound framebuffer carries `stencil`, cleared to 0; the stencil and
// colour-mask state it finds is given back afterwards, and the buffer is detached.
class StencilClasses {
 public:
  explicit StencilClasses(const ffgl::StencilBuffer& stencil);
  ~StencilClasses();
  StencilClasses(const StencilClasses&) = delete;
  StencilClasses& operator=(const StencilClasses&) = delete;

  // The next draws set `bit` wherever their fragment shader keeps the fragment; they write no
  // colour.
  void Mark(GLuint bit);
  // The next draws touch only the texels whose marks are exactly `value`, and write colour.
  void Select(GLuint value);

 private:
  struct Face {
    GLint func, ref, valueMask, writeMask, fail, depthFail, depthPass;
  };
  static Face Saved(GLenum face);
  static void Restore(GLenum face, const Face& f);

  GLboolean enabled_ = GL_FALSE;
  GLint clearValue_ = 0;
  GLboolean colourMask_[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  Face front_{}, back_{};
  GLuint bits_ = 0;  // every bit marked so far
};

}  // namespace fx
