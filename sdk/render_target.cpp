/*
 * Creates and frees three kinds of GL object: a framebuffer with one colour texture, a depth and
 * stencil renderbuffer, and a full-viewport quad. Each Initialise first calls Release, so a failed
 * re-creation leaves the object empty, not at its old size. It then clears pending GL errors,
 * builds, and treats any new error as failure, deleting what it made. Moves hand the GL names to
 * the target and zero the source, so only one object ever frees them.
 */
#include "render_target.h"

#include <utility>

#include "frame_state.h"
#include "scoped.h"

namespace ffgl {

// GL errors are sticky flags, so the ones a host left pending would read as ours: each creation
// takes them before it checks its own, and takes its own after a failure so that none is left for
// the host. A GL that keeps answering an error fails every creation.

RenderTarget::RenderTarget(RenderTarget&& other) noexcept
    : fbo_(std::exchange(other.fbo_, 0)),
      texture_(std::exchange(other.texture_, 0)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)) {}

// The self-test matters: without it, Release would delete the names that are about to be taken.
RenderTarget& RenderTarget::operator=(RenderTarget&& other) noexcept {
  if (this != &other) {
    Release();
    fbo_ = std::exchange(other.fbo_, 0);
    texture_ = std::exchange(other.texture_, 0);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
  }
  return *this;
}

bool RenderTarget::Initialise(GLsizei width, GLsizei height, GLenum internalFormat) {
  Release();
  if (width <= 0 || height <= 0) return false;
  // The size limit is checked first, so a request over it makes no GL object. With a limit of
  // 16384, a width of 20000 is refused here.
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  if (width > largest || height > largest) return false;  // refused without raising a GL error
  TakeGlErrors();
  GLuint texture = 0;
  glGenTextures(1, &texture);
  {
    ScopedTexture2D bound(0, texture);
    // GL_RGBA8 is uploaded as bytes; any other format is given GL_FLOAT as its type.
    const GLenum type = internalFormat == GL_RGBA8 ? GL_UNSIGNED_BYTE : GL_FLOAT;
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, GL_RGBA, type,
                 nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  }
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  // The status starts as a failure, so the target is only kept once the check has answered
  // complete.
  GLenum status = GL_FRAMEBUFFER_UNSUPPORTED;
  {
    // Restores both the draw and the read binding afterwards; the texture scope above has already
    // unbound unit 0.
    ScopedFramebuffer bound(fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  }
  // Every error this creation raised is taken, so a failure leaves none behind for the host.
  bool failed = status != GL_FRAMEBUFFER_COMPLETE;
  if (TakeGlErrors() != 0) failed = true;
  if (failed) {
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &texture);
    return false;
  }
  // The members change only after success, so a failure leaves Exists() false.
  fbo_ = fbo;
  texture_ = texture;
  width_ = width;
  height_ = height;
  return true;
}

void RenderTarget::Release() {
  if (fbo_) glDeleteFramebuffers(1, &fbo_);
  if (texture_) glDeleteTextures(1, &texture_);
  fbo_ = texture_ = 0;
  width_ = height_ = 0;
}

StencilBuffer::StencilBuffer(StencilBuffer&& other) noexcept
    : renderbuffer_(std::exchange(other.renderbuffer_, 0)) {}

StencilBuffer& StencilBuffer::operator=(StencilBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    renderbuffer_ = std::exchange(other.renderbuffer_, 0);
  }
  return *this;
}

bool StencilBuffer::Initialise(GLsizei width, GLsizei height) {
  Release();
  if (width <= 0 || height <= 0) return false;
  GLint largest = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &largest);
  if (width > largest || height > largest) return false;
  TakeGlErrors();
  // The host's renderbuffer binding is read here and put back once storage is made.
  GLint bound = 0;
  glGetIntegerv(GL_RENDERBUFFER_BINDING, &bound);
  GLuint renderbuffer = 0;
  glGenRenderbuffers(1, &renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(bound));
  // A zero name means glGenRenderbuffers gave nothing.
  bool failed = renderbuffer == 0;
  if (TakeGlErrors() != 0) failed = true;
  if (failed) {
    glDeleteRenderbuffers(1, &renderbuffer);
    return false;
  }
  renderbuffer_ = renderbuffer;
  return true;
}

void StencilBuffer::Release() {
  if (renderbuffer_) glDeleteRenderbuffers(1, &renderbuffer_);
  renderbuffer_ = 0;
}

ScreenQuad::ScreenQuad(ScreenQuad&& other) noexcept
    : vao_(std::exchange(other.vao_, 0)), vbo_(std::exchange(other.vbo_, 0)) {}

ScreenQuad& ScreenQuad::operator=(ScreenQuad&& other) noexcept {
  if (this != &other) {
    Release();
    vao_ = std::exchange(other.vao_, 0);
    vbo_ = std::exchange(other.vbo_, 0);
  }
  return *this;
}

bool ScreenQuad::Initialise() {
  Release();
  // x, y, z, w, u, v per vertex: two triangles over clip space.
  static const float vertices[] = {
      -1, -1, 0, 1, 0, 0,  1, -1, 0, 1, 1, 0,  1, 1, 0, 1, 1, 1,
      -1, -1, 0, 1, 0, 0,  1, 1,  0, 1, 1, 1, -1, 1, 0, 1, 0, 1,
  };
  TakeGlErrors();
  // The names go straight into the members, so the failure path's Release deletes whichever were
  // made.
  glGenVertexArrays(1, &vao_);
  glGenBuffers(1, &vbo_);
  glBindVertexArray(vao_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  // The stride is 6 floats (24 bytes). Location 0 reads x, y, z, w from offset 0, and location 1
  // reads u, v from offset 16.
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 6 * sizeof(float),
                        reinterpret_cast<const void*>(4 * sizeof(float)));
  glBindVertexArray(0);
  // The attribute pointers already hold the buffer, so unbinding it loses nothing.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  if (TakeGlErrors() != 0 || !vao_ || !vbo_) {
    Release();
    // Also clears any errors raised by Release, so none is left for the host.
    TakeGlErrors();
    return false;
  }
  return true;
}

void ScreenQuad::Release() {
  if (vbo_) glDeleteBuffers(1, &vbo_);
  if (vao_) glDeleteVertexArrays(1, &vao_);
  vao_ = vbo_ = 0;
}

void ScreenQuad::Draw() const {
  ScopedVertexArray bound(vao_);
  // Six vertices make the two triangles; the scope leaves vertex array 0 bound afterwards.
  glDrawArrays(GL_TRIANGLES, 0, 6);
}

}  // namespace ffgl
