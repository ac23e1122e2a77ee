// Makes the GL refuse texture storage on demand, for tests of how the plug-in survives a target
// it cannot create. A test executable that links this (with its symbols exported) interposes
// glTexImage2D for itself and for the plug-in it loads; the plug-in has no code path for it.
#pragma once

#include <GL/glew.h>

namespace glfault {

// From now on, texture images of `internalFormat` (0: any) with no data, as render targets are
// made, are refused: `skip` of them go through first, then `count` fail, then all go through.
void FailTextures(GLenum internalFormat, int skip, int count);
// Every later creation goes through.
void Reset();
// How many creations were refused since the last FailTextures.
int Refused();

}  // namespace glfault
