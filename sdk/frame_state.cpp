#include "frame_state.h"

#include <limits>

#include "scoped.h"

namespace ffgl {

int TakeGlErrors() {
  int taken = 0;
  while (taken < kErrorDrainLimit && glGetError() != GL_NO_ERROR) ++taken;
  return taken;
}

void HostErrors::Take() {
  count_ = 0;
  endless_ = false;
  for (int taken = 0; taken < kErrorDrainLimit; ++taken) {
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR) return;
    bool known = false;
    for (int i = 0; i < count_; ++i) known = known || taken_[i] == error;
    if (!known && count_ < 5) taken_[count_++] = error;
  }
  endless_ = true;
}

// Each error is raised by a call the GL must refuse with it and nothing else, changing no state.
// Entry points past OpenGL 1.1 are asked for first: the call may be the one that failed to load
// them.
void HostErrors::GiveBack() {
  TakeGlErrors();
  if (endless_) return;
  for (int i = 0; i < count_; ++i) {
    switch (taken_[i]) {
      case GL_INVALID_ENUM: glIsEnabled(GL_NONE); break;
      case GL_INVALID_VALUE: {
        GLuint none = 0;
        glGenTextures(-1, &none);
        break;
      }
      case GL_INVALID_OPERATION:
        if (glGetQueryObjectuiv) {
          GLuint ignored = 0;
          glGetQueryObjectuiv(0, GL_QUERY_RESULT_AVAILABLE, &ignored);  // 0 names no query
        }
        break;
      case GL_INVALID_FRAMEBUFFER_OPERATION:
        // A framebuffer with nothing attached is incomplete; clearing it draws nothing.
        if (glGenFramebuffers && glDeleteFramebuffers) {
          GLuint empty = 0;
          glGenFramebuffers(1, &empty);
          {
            ScopedFramebuffer bound(empty);
            glClear(GL_COLOR_BUFFER_BIT);
          }
          glDeleteFramebuffers(1, &empty);
        }
        break;
      case GL_OUT_OF_MEMORY:
        if (glGenBuffers && glBindBuffer && glBufferData && glDeleteBuffers) {
          GLint bound = 0;
          glGetIntegerv(GL_COPY_WRITE_BUFFER_BINDING, &bound);
          GLuint buffer = 0;
          glGenBuffers(1, &buffer);
          glBindBuffer(GL_COPY_WRITE_BUFFER, buffer);
          glBufferData(GL_COPY_WRITE_BUFFER, std::numeric_limits<GLsizeiptr>::max(), nullptr, GL_STREAM_DRAW);
          glBindBuffer(GL_COPY_WRITE_BUFFER, static_cast<GLuint>(bound));
          glDeleteBuffers(1, &buffer);
        }
        break;
      default: break;
    }
  }
}

ScopedFrameState::ScopedFrameState() {
  errors_.Take();
  scissor_ = glIsEnabled(GL_SCISSOR_TEST);
  discard_ = glIsEnabled(GL_RASTERIZER_DISCARD);
  cull_ = glIsEnabled(GL_CULL_FACE);
  glGetIntegerv(GL_POLYGON_MODE, polygon_);
  glGetFloatv(GL_VIEWPORT, viewport_);
  // The first instantiation comes in before the GL is loaded; it draws nothing.
  indexed_ = glDisablei && glEnablei && glViewportIndexedfv;
  if (scissor_ && indexed_) glDisablei(GL_SCISSOR_TEST, 0);
  if (discard_) glDisable(GL_RASTERIZER_DISCARD);
  if (cull_) glDisable(GL_CULL_FACE);
  if (polygon_[0] != GL_FILL || polygon_[1] != GL_FILL) glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

// The errors go back while the call's own state holds: with rasterizer discard on, a clear
// might not be checked at all.
ScopedFrameState::~ScopedFrameState() {
  errors_.GiveBack();
  if (indexed_) glViewportIndexedfv(0, viewport_);
  if (polygon_[0] == polygon_[1]) {
    if (polygon_[0] != GL_FILL) glPolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(polygon_[0]));
  } else {
    // Faces apart exist only in a compatibility context, which takes them so.
    glPolygonMode(GL_FRONT, static_cast<GLenum>(polygon_[0]));
    glPolygonMode(GL_BACK, static_cast<GLenum>(polygon_[1]));
  }
  if (cull_) glEnable(GL_CULL_FACE);
  if (discard_) glEnable(GL_RASTERIZER_DISCARD);
  if (scissor_ && indexed_) glEnablei(GL_SCISSOR_TEST, 0);
}

bool GpuQuestions::Allowed() {
  if (!known_) {
    allowed_ = !HostQueryActive() && !HostConditionalRenderActive();
    known_ = true;
  }
  return allowed_;
}

void GpuQuestions::Release() {
  if (probe_) glDeleteQueries(1, &probe_);
  probe_ = 0;
  known_ = false;
}

// The occlusion targets share one binding point: any of them active keeps ours from beginning.
bool GpuQuestions::HostQueryActive() const {
  GLint current = 0;
  glGetQueryiv(GL_SAMPLES_PASSED, GL_CURRENT_QUERY, &current);
  if (current) return true;
  glGetQueryiv(GL_ANY_SAMPLES_PASSED, GL_CURRENT_QUERY, &current);
  if (current) return true;
  if (GLEW_VERSION_4_3 || GLEW_ARB_ES3_compatibility) {
    glGetQueryiv(GL_ANY_SAMPLES_PASSED_CONSERVATIVE, GL_CURRENT_QUERY, &current);
    if (current) return true;
  }
  return false;
}

// GL has no getter for a conditional render in progress. Beginning one on a query object that
// exists, has ended and counts samples fails with GL_INVALID_OPERATION for that reason alone; so
// the errors pending are taken first (a GL that keeps answering one cannot tell us, and counts as
// active), and a probe that succeeds is ended at once with nothing drawn. Called only with no
// occlusion query of the host's active (the probe's own query needs the binding point once).
bool GpuQuestions::HostConditionalRenderActive() {
  if (TakeGlErrors() == kErrorDrainLimit) return true;
  if (!probe_) {
    glGenQueries(1, &probe_);
    glBeginQuery(GL_ANY_SAMPLES_PASSED, probe_);
    glEndQuery(GL_ANY_SAMPLES_PASSED);
    if (TakeGlErrors() != 0) {
      Release();
      return true;
    }
  }
  glBeginConditionalRender(probe_, GL_QUERY_NO_WAIT);
  if (TakeGlErrors() != 0) return true;
  glEndConditionalRender();
  return false;
}

}  // namespace ffgl
