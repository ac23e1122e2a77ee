// What one draw really reaches: the fragments its program runs for (those the stencil test lets
// through) and, for each texture it samples, the texels its fragments read.
#pragma once

#include <GL/glew.h>

#include <map>
#include <string>

namespace gpucost {

struct Reach {
  double fragments = 0;
  // Per sampler: the bytes of the 64-byte blocks of memory that hold the texels read, at most
  // the texture's size. Memory is read in such blocks, so a texel reached costs its block.
  std::map<std::string, double> bytes;
};

// A draw over the whole viewport with no stencil, scissor or depth test runs every fragment, and
// a texture no larger (in texels) than the viewport is charged whole: a full-screen pass reaches
// about all of such a texture, and its bytes are of the order of the pass's own writes. Any other
// draw is drawn once more, as the wrapped glDrawArrays is about to draw it, with a variant of the
// bound program that counts the fragments it runs for and marks every texel it samples of the
// textures larger than the viewport (of every texture, under a test). Nothing of the picture changes: colour, depth and stencil
// writes are off for it. False when the variant does not build.
bool MeasureReach(GLuint program, const std::string& vertex, const std::string& fragment, GLenum mode, GLint first,
                  GLsizei count, Reach& out);

// The variants, before the context goes.
void ReleaseReachPrograms();

}  // namespace gpucost
