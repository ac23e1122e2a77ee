// What a GL call into the plug-in sets for itself, and what it may ask of the GPU, whatever state
// the host left. The host contract names defaults, but a host may still leave the scissor test,
// rasterizer discard, face culling or another polygon mode on, and an occlusion query or a
// conditional render of its own active.
#pragma once

#include "gl.h"

namespace ffgl {

// The most pending GL errors one drain takes. The GL keeps one flag per kind of error, so a
// working implementation empties in a few calls; some keep answering an error for ever.
constexpr int kErrorDrainLimit = 16;

// Takes the pending GL errors, at most kErrorDrainLimit of them, and answers how many it took:
// 0 when none was pending, kErrorDrainLimit when the GL may still hold more.
int TakeGlErrors();

// The GL errors a host left pending when a call came in. GL errors are sticky flags, and the
// plug-in's own checks would take the host's as theirs: they are taken when the call comes in
// and raised again when it returns, after the call's own are taken, so that the host's
// glGetError finds what it left and only that. GL_OUT_OF_MEMORY is raised again by asking for a
// buffer no GL can hold. A GL that keeps answering an error gets nothing raised.
class HostErrors {
 public:
  void Take();
  void GiveBack();

 private:
  // One flag per kind of error: GL_INVALID_ENUM, _VALUE, _OPERATION, GL_OUT_OF_MEMORY and
  // GL_INVALID_FRAMEBUFFER_OPERATION; others (the stack errors of debug groups, a lost context)
  // cannot be raised again without changing the host's state, and are not.
  GLenum taken_[5] = {};
  int count_ = 0;
  bool endless_ = false;
};

// Around every GL call into the plug-in: each pass covers its whole target, so the scissor
// test, rasterizer discard and face culling are off and polygons are filled for the call; the
// host gets its own settings, its viewport and its pending errors back, also when an exception
// unwinds the call. Draws use viewport and scissor index 0 only, and the call touches no other:
// a host's viewport array keeps its other indices.
class ScopedFrameState {
 public:
  ScopedFrameState();
  ~ScopedFrameState();
  ScopedFrameState(const ScopedFrameState&) = delete;
  ScopedFrameState& operator=(const ScopedFrameState&) = delete;

 private:
  GLboolean scissor_ = GL_FALSE;
  GLboolean discard_ = GL_FALSE;
  GLboolean cull_ = GL_FALSE;
  GLint polygon_[2] = {GL_FILL, GL_FILL};  // front, back
  GLfloat viewport_[4] = {0, 0, 0, 0};
  bool indexed_ = false;  // the indexed entry points are loaded
  HostErrors errors_;
};

// Whether this frame may ask the GPU yes-or-no questions: occlusion queries that later draws are
// conditionally rendered on. GL nests neither: while the host has an occlusion query active ours
// cannot begin, and while it has a conditional render active ours would fail and our end would
// end the host's. The frame then draws what is right without the answer. Found out at the first
// question of each frame; one query object of its own, released at GL de-initialisation.
class GpuQuestions {
 public:
  GpuQuestions() = default;
  GpuQuestions(const GpuQuestions&) = delete;
  GpuQuestions& operator=(const GpuQuestions&) = delete;

  void NewFrame() { known_ = false; }
  bool Allowed();
  void Release();

 private:
  bool HostQueryActive() const;
  bool HostConditionalRenderActive();

  GLuint probe_ = 0;  // an ended occlusion query: a valid argument to glBeginConditionalRender
  bool known_ = false;
  bool allowed_ = false;
};

}  // namespace ffgl
