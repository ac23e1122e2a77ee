// A headless OpenGL 4.1 core context on Mesa through EGL's surfaceless platform:
// no window, no X server, no GPU. Rendering goes into framebuffer objects.
#pragma once

#include <memory>
#include <string>

namespace vexhost {

class GlContext {
 public:
  // Creates the context, makes it current on this thread and loads GL entry points.
  // Returns null and fills `error` when the machine cannot give one.
  static std::unique_ptr<GlContext> Create(std::string& error);
  ~GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  void MakeCurrent() const;
  void* handle() const { return context_; }

 private:
  GlContext() = default;
  void* display_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace vexhost
