// A framebuffer with one 2D colour texture: linear filtering, clamp to edge, no mipmaps,
// contents undefined after creation. Move-only; Release gives the GL objects back (the
// destructor never touches GL, which may not be current then), and so does a move-assignment
// for the objects it overwrites.
#pragma once

#include "gl.h"

namespace ffgl {

class RenderTarget {
 public:
  RenderTarget() = default;
  RenderTarget(RenderTarget&& other) noexcept;
  RenderTarget& operator=(RenderTarget&& other) noexcept;
  RenderTarget(const RenderTarget&) = delete;
  RenderTarget& operator=(const RenderTarget&) = delete;

  // Creates the target; on failure nothing is kept and the answer is false.
  bool Initialise(GLsizei width, GLsizei height, GLenum internalFormat);
  void Release();
  bool Exists() const { return fbo_ != 0; }
  GLuint GetFBOID() const { return fbo_; }
  GLuint GetTextureID() const { return texture_; }
  GLsizei Width() const { return width_; }
  GLsizei Height() const { return height_; }

 private:
  GLuint fbo_ = 0;
  GLuint texture_ = 0;
  GLsizei width_ = 0;
  GLsizei height_ = 0;
};

// A depth and stencil renderbuffer (the pairing every driver offers), attached to a target's
// framebuffer for the draws that mark and then test the stencil. Move-only; Release gives the
// renderbuffer back (the destructor never touches GL).
class StencilBuffer {
 public:
  StencilBuffer() = default;
  StencilBuffer(StencilBuffer&& other) noexcept;
  StencilBuffer& operator=(StencilBuffer&& other) noexcept;
  StencilBuffer(const StencilBuffer&) = delete;
  StencilBuffer& operator=(const StencilBuffer&) = delete;

  // Creates the buffer; on failure nothing is kept, no GL error is left and the answer is false.
  bool Initialise(GLsizei width, GLsizei height);
  void Release();
  bool Exists() const { return renderbuffer_ != 0; }
  GLuint GetID() const { return renderbuffer_; }

 private:
  GLuint renderbuffer_ = 0;
};

// Draws six vertices over the viewport: vPosition at location 0, vUV (0,0 lower left) at 1.
class ScreenQuad {
 public:
  ScreenQuad() = default;
  ScreenQuad(ScreenQuad&& other) noexcept;
  ScreenQuad& operator=(ScreenQuad&& other) noexcept;
  ScreenQuad(const ScreenQuad&) = delete;
  ScreenQuad& operator=(const ScreenQuad&) = delete;

  bool Initialise();
  void Release();
  void Draw() const;

 private:
  GLuint vao_ = 0;
  GLuint vbo_ = 0;
};

}  // namespace ffgl
