// An OpenGL 4.1 core context for the host and the tests. On Linux a headless one on Mesa through
// EGL's surfaceless platform (gl_context_egl.cpp): no window, no X server, no GPU. On Windows a
// hidden window's WGL context (gl_context_wgl.cpp). Rendering goes into framebuffer objects.
#pragma once

#include <memory>
#include <string>

namespace vexhost {

class GlContext {
 public:
  // Creates the context, makes it current on this thread and loads GL entry points. With `share`
  // its objects are shared with that context's, as a host's outputs may share theirs.
  // Returns null and fills `error` when the machine cannot give one.
  static std::unique_ptr<GlContext> Create(std::string& error, const GlContext* share = nullptr);
  ~GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  void MakeCurrent() const;
  // Leaves this thread with no context current, so that another thread may make this one current.
  void Detach() const;
  void* handle() const { return context_; }

 private:
  GlContext() = default;
  void* display_ = nullptr;  // the EGL display, or the hidden window's device context
  [[maybe_unused]] void* window_ = nullptr;  // the hidden window (WGL only)
  void* context_ = nullptr;
};

}  // namespace vexhost
