// Linux: the current GL context from EGL or GLX, and the plug-in's log line on standard
// output.
#include <dlfcn.h>

#include <cstdio>

#include "gl_context_key.h"
#include "log.h"

namespace ffgl {
namespace {

using GetContext = void* (*)();

GetContext Lookup(const char* symbol, const char* library) {
  if (void* f = dlsym(RTLD_DEFAULT, symbol)) return reinterpret_cast<GetContext>(f);
  // The host may have loaded the library privately; find it without loading it ourselves.
  if (void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD)) {
    void* f = dlsym(handle, symbol);
    dlclose(handle);
    return reinterpret_cast<GetContext>(f);
  }
  return nullptr;
}

}  // namespace

const void* CurrentGlContext() {
  static const GetContext egl = Lookup("eglGetCurrentContext", "libEGL.so.1");
  static const GetContext glx = Lookup("glXGetCurrentContext", "libGL.so.1");
  if (egl) {
    if (void* c = egl()) return c;
  }
  if (glx) {
    if (void* c = glx()) return c;
  }
  return nullptr;
}

void LogLine(const std::string& message) {
  std::fwrite(message.data(), 1, message.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace ffgl
