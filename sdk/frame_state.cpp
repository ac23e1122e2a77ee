#include "frame_state.h"

namespace ffgl {

int TakeGlErrors() {
  int taken = 0;
  while (taken < kErrorDrainLimit && glGetError() != GL_NO_ERROR) ++taken;
  return taken;
}

ScopedFrameState::ScopedFrameState() {
  scissor_ = glIsEnabled(GL_SCISSOR_TEST);
  discard_ = glIsEnabled(GL_RASTERIZER_DISCARD);
  cull_ = glIsEnabled(GL_CULL_FACE);
  glGetIntegerv(GL_POLYGON_MODE, polygon_);
  glGetIntegerv(GL_VIEWPORT, viewport_);
  if (scissor_) glDisable(GL_SCISSOR_TEST);
  if (discard_) glDisable(GL_RASTERIZER_DISCARD);
  if (cull_) glDisable(GL_CULL_FACE);
  if (polygon_[0] != GL_FILL || polygon_[1] != GL_FILL) glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

ScopedFrameState::~ScopedFrameState() {
  glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
  if (polygon_[0] == polygon_[1]) {
    if (polygon_[0] != GL_FILL) glPolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(polygon_[0]));
  } else {
    // Faces apart exist only in a compatibility context, which takes them so.
    glPolygonMode(GL_FRONT, static_cast<GLenum>(polygon_[0]));
    glPolygonMode(GL_BACK, static_cast<GLenum>(polygon_[1]));
  }
  if (cull_) glEnable(GL_CULL_FACE);
  if (discard_) glEnable(GL_RASTERIZER_DISCARD);
  if (scissor_) glEnable(GL_SCISSOR_TEST);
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
