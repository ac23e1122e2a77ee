// Makes the GL behave as other drivers may, for tests of how the plug-in survives them, and counts
// what chosen draws really drew. A test executable that links this (with its symbols exported)
// interposes glTexImage2D, glDrawArrays, glGetError and glXGetProcAddressARB for itself and for
// the plug-in it loads; the plug-in has no code path for it.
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
// The size asked for by the last refused creation, so a test can tell which target it hit.
struct Size {
  GLsizei width = 0, height = 0;
};
Size LastRefused();

// While on, every 2D texture image made without data starts filled with a poison pattern, as a
// driver may hand back used memory: NaN in float formats, opaque magenta in 8-bit ones. On from
// the start when the environment has VEX_POISON_TEXTURES (any value).
void PoisonTextures(bool on);
bool Poisoning();

// While on, renderbuffer storage is refused with GL_INVALID_VALUE (GLEW's entry point, as GLEW
// loads it when a context is made).
void FailRenderbuffers(bool on);
// How many renderbuffer storages were refused so far.
int RefusedRenderbuffers();

// Where an armed draw throws.
enum class Inside { ConditionalRender, OcclusionQuery };
// The next glDrawArrays made inside `where` throws std::bad_alloc, as an allocation failing
// there would (once; the GL sees no draw).
void ThrowInside(Inside where);
// Whether the armed throw has not happened yet.
bool ThrowArmed();

// The `n`th glLinkProgram from now (1: the next) throws std::bad_alloc before the GL sees it, as
// an allocation failing in the middle of a set-up would (GLEW's entry point); 0 disarms it.
void ThrowAtLink(int n);
// How many glLinkProgram calls were made since the last ThrowAtLink, the one that threw included.
int Links();

// The next `count` calls of glGetError answer GL_OUT_OF_MEMORY without asking the GL, as an
// implementation may keep doing; 0 stops it.
void AnswerErrors(long count);
// How many glGetError calls the fault answered since the last AnswerErrors.
long ErrorsAnswered();

// While on, the completeness check answers GL_FRAMEBUFFER_UNSUPPORTED for a framebuffer that has
// a renderbuffer at its stencil attachment, as a driver may for a mix of formats it cannot draw
// into (GLEW's entry point, as for the renderbuffers).
void RefuseStencilFramebuffers(bool on);
// How many completeness checks were answered so far.
int RefusedFramebuffers();

// While on, every draw made with a program that has the uniform `uniform` (one the program uses)
// is counted by a samples-passed query around it: what the GPU really drew, so a draw skipped by
// conditional rendering counts nothing. Null turns it off. Draws made inside another occlusion
// query cannot be counted and are counted apart.
void CountSamples(const char* uniform);
// Samples the counted draws wrote, and the draws that could not be counted, since CountSamples.
GLuint64 CountedSamples();
int UncountedDraws();

}  // namespace glfault
