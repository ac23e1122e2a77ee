// What every analysis pass does around its draw: its program bound, its target bound with a
// viewport over the whole target; framebuffer, program and textures given back afterwards. The
// viewport is left for the pipeline to restore once after all field passes.
#pragma once

#include <string>
#include <string_view>

#include "render_target.h"
#include "scoped.h"
#include "shader.h"

namespace fx {

template <typename Draw>
void RunPass(const ffgl::Shader& program, const ffgl::RenderTarget& target, Draw&& draw) {
  ffgl::ScopedFramebuffer fb(target.GetFBOID());
  ffgl::SetViewport(0, 0, target.Width(), target.Height());
  ffgl::ScopedProgram bound(program.GetGLID());
  draw();
}

// A yes-or-no question asked of the GPU: the bound program draws one fragment that it keeps only
// when its answer equals the uniform `want`, once with want 1 counted by yes and once with want 0
// counted by no. Exactly one query passes, and later draws are rendered on it, with nothing read
// back to the CPU. Asked only when the frame's GpuQuestions allow it.
inline void AskGpu(ffgl::Shader& program, const ffgl::ScreenQuad& quad, GLuint yes, GLuint no) {
  for (int want = 1; want >= 0; --want) {
    program.Set("want", want);
    ffgl::ScopedQuery counted(GL_ANY_SAMPLES_PASSED, want ? yes : no);
    quad.Draw();
  }
}

// A pass text with define lines after its "#version" line; the "#line 2" marker that follows
// keeps a driver's line numbers right.
inline std::string WithDefines(std::string_view text, std::string_view defines) {
  std::string out(text);
  const size_t end = out.find('\n');
  out.insert(end == std::string::npos ? out.size() : end + 1, defines);
  return out;
}

}  // namespace fx
