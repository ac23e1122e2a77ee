#include "gl_fault.h"

#include <dlfcn.h>

namespace glfault {
namespace {
GLenum format = 0;
int skip = 0;
int count = 0;
int refused = 0;
}  // namespace

void FailTextures(GLenum internalFormat, int skipFirst, int failCount) {
  format = internalFormat;
  skip = skipFirst;
  count = failCount;
  refused = 0;
}

void Reset() { count = 0; }
int Refused() { return refused; }

}  // namespace glfault

// A refused creation is passed on with an invalid size, so the GL itself records the error the
// plug-in has to notice, exactly as when the driver is out of memory.
extern "C" void glTexImage2D(GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height,
                             GLint border, GLenum fmt, GLenum type, const void* pixels) {
  using Fn = void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "glTexImage2D"));
  using namespace glfault;
  if (!pixels && count > 0 && (format == 0 || static_cast<GLint>(format) == internalformat)) {
    if (skip > 0) {
      --skip;
    } else {
      --count;
      ++refused;
      width = -1;
    }
  }
  real(target, level, internalformat, width, height, border, fmt, type, pixels);
}
