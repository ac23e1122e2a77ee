// Scoped GL bindings. Each leaves the state the way the host contract wants it afterwards:
// framebuffers as they were, no program, no texture, active unit 0, viewport and clear colour as
// they were; no vertex array, query or conditional render of ours left active, also when an
// exception unwinds the scope.
#pragma once

#include "gl.h"

namespace ffgl {

class ScopedFramebuffer {
 public:
  explicit ScopedFramebuffer(GLuint fbo) {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  }
  ~ScopedFramebuffer() {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_));
  }
  ScopedFramebuffer(const ScopedFramebuffer&) = delete;
  ScopedFramebuffer& operator=(const ScopedFramebuffer&) = delete;

 private:
  GLint draw_ = 0;
  GLint read_ = 0;
};

class ScopedProgram {
 public:
  explicit ScopedProgram(GLuint program) { glUseProgram(program); }
  ~ScopedProgram() { glUseProgram(0); }
  ScopedProgram(const ScopedProgram&) = delete;
  ScopedProgram& operator=(const ScopedProgram&) = delete;
};

class ScopedTexture2D {
 public:
  ScopedTexture2D(GLuint unit, GLuint texture) : unit_(unit) {
    glActiveTexture(GL_TEXTURE0 + unit_);
    glBindTexture(GL_TEXTURE_2D, texture);
    glActiveTexture(GL_TEXTURE0);
  }
  ~ScopedTexture2D() {
    glActiveTexture(GL_TEXTURE0 + unit_);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
  }
  ScopedTexture2D(const ScopedTexture2D&) = delete;
  ScopedTexture2D& operator=(const ScopedTexture2D&) = delete;

 private:
  GLuint unit_;
};

// Transparent black as the clear colour for the scope; the host's clear colour afterwards.
class ScopedClearColour {
 public:
  ScopedClearColour() {
    glGetFloatv(GL_COLOR_CLEAR_VALUE, saved_);
    glClearColor(0, 0, 0, 0);
  }
  ~ScopedClearColour() { glClearColor(saved_[0], saved_[1], saved_[2], saved_[3]); }
  ScopedClearColour(const ScopedClearColour&) = delete;
  ScopedClearColour& operator=(const ScopedClearColour&) = delete;

 private:
  GLfloat saved_[4] = {0, 0, 0, 0};
};

// The viewport draws use, index 0 of the viewport array. glViewport would set every index of
// the host's array.
inline void SetViewport(GLint x, GLint y, GLsizei w, GLsizei h) {
  glViewportIndexedf(0, static_cast<GLfloat>(x), static_cast<GLfloat>(y), static_cast<GLfloat>(w),
                     static_cast<GLfloat>(h));
}

class ScopedViewport {
 public:
  ScopedViewport() { glGetFloatv(GL_VIEWPORT, saved_); }
  ScopedViewport(GLint x, GLint y, GLsizei w, GLsizei h) : ScopedViewport() { SetViewport(x, y, w, h); }
  ~ScopedViewport() { glViewportIndexedfv(0, saved_); }
  ScopedViewport(const ScopedViewport&) = delete;
  ScopedViewport& operator=(const ScopedViewport&) = delete;

 private:
  GLfloat saved_[4] = {0, 0, 0, 0};
};

class ScopedVertexArray {
 public:
  explicit ScopedVertexArray(GLuint vao) { glBindVertexArray(vao); }
  ~ScopedVertexArray() { glBindVertexArray(0); }
  ScopedVertexArray(const ScopedVertexArray&) = delete;
  ScopedVertexArray& operator=(const ScopedVertexArray&) = delete;
};

// An occlusion query counting the draws of the scope.
class ScopedQuery {
 public:
  ScopedQuery(GLenum target, GLuint query) : target_(target) { glBeginQuery(target_, query); }
  ~ScopedQuery() { glEndQuery(target_); }
  ScopedQuery(const ScopedQuery&) = delete;
  ScopedQuery& operator=(const ScopedQuery&) = delete;

 private:
  GLenum target_;
};

// The draws of the scope rendered only if the query passed; with query 0, unconditionally.
class ScopedConditionalRender {
 public:
  explicit ScopedConditionalRender(GLuint query) : on_(query != 0) {
    if (on_) glBeginConditionalRender(query, GL_QUERY_WAIT);
  }
  ~ScopedConditionalRender() {
    if (on_) glEndConditionalRender();
  }
  ScopedConditionalRender(const ScopedConditionalRender&) = delete;
  ScopedConditionalRender& operator=(const ScopedConditionalRender&) = delete;

 private:
  bool on_;
};

}  // namespace ffgl
