// What every analysis pass does around its draw: its program bound, its target bound with a
// viewport over the whole target; framebuffer, program and textures given back afterwards. The
// viewport is left for the pipeline to restore once after all field passes.
#pragma once

#include "render_target.h"
#include "scoped.h"
#include "shader.h"

namespace fx {

template <typename Draw>
void RunPass(const ffgl::Shader& program, const ffgl::RenderTarget& target, Draw&& draw) {
  ffgl::ScopedFramebuffer fb(target.GetFBOID());
  glViewport(0, 0, target.Width(), target.Height());
  ffgl::ScopedProgram bound(program.GetGLID());
  draw();
}

}  // namespace fx
