// GL objects a host hands to a plug-in, and a record of the GL state it expects back. All of
// them need the host's GL context current. They leave the context's bindings as they found them.
#pragma once

#include <GL/glew.h>

#include <string>
#include <vector>

#include "ffgl_abi.h"
#include "image.h"

namespace vexhost {

// An RGBA8 2D texture holding a premultiplied picture in its lower-left corner. It may be
// allocated larger than the picture, as hosts do; the rest is filled with `padding` so that a
// plug-in reading past the picture shows it. Linear filtering, clamped to the edge.
class InputTexture {
 public:
  explicit InputTexture(const Image& picture);
  // Throws std::invalid_argument when the allocation is smaller than the picture.
  InputTexture(const Image& picture, int allocatedWidth, int allocatedHeight, Rgba padding);
  ~InputTexture();
  InputTexture(const InputTexture&) = delete;
  InputTexture& operator=(const InputTexture&) = delete;

  // Replaces the picture; it must have the size the texture was made with. Padding stays.
  void Upload(const Image& picture);
  FFGLTextureStruct Record() const;
  GLuint handle() const { return texture_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  GLuint texture_ = 0;
  int width_, height_, allocatedWidth_, allocatedHeight_;
};

// The host's output: an RGBA8 texture attached to a framebuffer object.
class OutputTarget {
 public:
  // Throws std::runtime_error when the framebuffer is not complete. With `depthStencil` the
  // framebuffer also has a depth and stencil buffer, as a host's own often does.
  OutputTarget(int width, int height, bool depthStencil = false);
  ~OutputTarget();
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;

  // Binds the framebuffer for drawing and reading and sets the viewport to cover it: the state
  // a plug-in finds when it is asked to process.
  void Bind() const;
  void Clear(Rgba colour) const;
  // The pixels as a top-down image (GL rows run bottom-up).
  Image Read() const;
  GLuint framebuffer() const { return framebuffer_; }
  GLuint texture() const { return texture_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  GLuint texture_ = 0;
  GLuint depthStencil_ = 0;
  GLuint framebuffer_ = 0;
  int width_, height_;
};

// The longest side a frame can have here: the smallest of the largest texture, renderbuffer and
// viewport the context allows.
int MaxFrameSide();

// The GL state a host hands over and expects back unchanged: program, active unit, texture and
// sampler bindings of the first 16 units on every texture target, buffer bindings, vertex array,
// blending, depth, culling, polygon mode, scissor test, every stencil setting of both faces,
// colour mask and clear colour, framebuffers and viewport.
class GlStateSnapshot {
 public:
  static GlStateSnapshot Capture();
  // One line per difference, "name: before -> after"; empty when the states match.
  std::string Diff(const GlStateSnapshot& after) const;
  bool operator==(const GlStateSnapshot& other) const { return Diff(other).empty(); }

 private:
  struct Entry {
    std::string name;
    std::vector<GLint> values;
    bool isEnum;  // print in hexadecimal
  };
  std::vector<Entry> entries_;
};

}  // namespace vexhost
