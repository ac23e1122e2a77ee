// Draws the plug-in's premultiplied output into the window over the background the user picked:
// the same checker as the PNG frames of `vexhost render` (dark, grey checker), or none (the raw
// colour over black). Texels are fetched one to one, so the picture matches a rendered frame.
#pragma once

#include <GL/glew.h>

#include <string>

#include "output.h"

namespace vexhost {

class Picture {
 public:
  Picture() = default;
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  // Builds the program; answers "" or the problem. The window's context must be current.
  std::string Create();
  // Draws `texture` (width x height) with its top-left corner at the window's top-left; the
  // window's default framebuffer must be bound. Leaves the GL state a plug-in expects (no
  // program, vertex array or texture bound, unit 0 active, no blending) but the viewport.
  void Draw(GLuint texture, int width, int height, int windowHeight, Background background) const;
  // Deletes the GL objects; the context must be current.
  void Release();

 private:
  GLuint program_ = 0;
  GLuint vertexArray_ = 0;
  GLint light_ = -1, dark_ = -1, cell_ = -1, origin_ = -1, plain_ = -1;
};

}  // namespace vexhost
