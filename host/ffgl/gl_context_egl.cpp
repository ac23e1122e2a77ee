/*
 * Creates an OpenGL 4.1 core context through EGL's Mesa surfaceless platform and loads its entry
 * points with GLEW. Create opens and initialises the display, binds the desktop OpenGL API,
 * creates a context with no config and no surface, makes it current and then runs glewInit.
 * MakeCurrent, Detach and the destructor all pass EGL_NO_SURFACE for both draw and read, because
 * the context never has a surface.
 */
#include "gl_context.h"

#include <GL/glew.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace vexhost {

std::unique_ptr<GlContext> GlContext::Create(std::string& error, const GlContext* share) {
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getPlatformDisplay) {
    error = "EGL has no eglGetPlatformDisplayEXT";
    return nullptr;
  }
  // The surfaceless platform takes no native display, so the default display is passed and no
  // attribute list is needed.
  EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
    error = "cannot open the EGL surfaceless display (is libegl-mesa0 installed?)";
    return nullptr;
  }
  if (!eglBindAPI(EGL_OPENGL_API)) {
    error = "EGL cannot bind the OpenGL API";
    return nullptr;
  }
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,       4,
                               EGL_CONTEXT_MINOR_VERSION,       1,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                               EGL_NONE};
  // No config is chosen because no surface is ever created. With `share`, the new context shares
  // objects with that one.
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, share ? share->context_ : EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) {
    error = "cannot create an OpenGL 4.1 core context";
    return nullptr;
  }
  // From here on, every failure return destroys `result`, and its destructor destroys the context.
  std::unique_ptr<GlContext> result(new GlContext());
  result->display_ = display;
  result->context_ = context;
  result->MakeCurrent();
  // Debian's GLEW is built for GLX: under EGL it loads every entry point, then reports
  // GLEW_ERROR_NO_GLX_DISPLAY. The entry points are what we need.
  glewExperimental = GL_TRUE;
  const GLenum status = glewInit();
  // glCreateProgram must be non-null as well, which shows that core entry points were really
  // loaded.
  if ((status != GLEW_OK && status != GLEW_ERROR_NO_GLX_DISPLAY) || !glCreateProgram) {
    error = "cannot load OpenGL entry points";
    return nullptr;
  }
  // Clears any error flag that glewInit left, so a caller's first glGetError reports only its own
  // calls.
  glGetError();
  return result;
}

GlContext::~GlContext() {
  if (context_) {
    // The context is released from this thread before it is destroyed.
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
  }
}

void GlContext::MakeCurrent() const { eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_); }

void GlContext::Detach() const { eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }

}  // namespace vexhost
