// Refusing texture storage on Windows: every loaded module's import of OPENGL32's glTexImage2D
// (the plug-in DLL's and the test's own, as interposing does on Linux) is pointed at the refusing
// version the first time a test asks for failures.
#include <windows.h>
#include <psapi.h>

#include <vector>

#include "gl_fault.h"
#include "import_patch.h"

namespace glfault {
namespace {

GLenum format = 0;
int skip = 0;
int count = 0;
int refused = 0;

using TexImage = void(WINAPI*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
TexImage real = nullptr;

// A refused creation is passed on with an invalid size, so the GL itself records the error the
// plug-in has to notice, exactly as when the driver is out of memory.
void WINAPI Refusing(GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint border,
                     GLenum fmt, GLenum type, const void* pixels) {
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

void PatchOnce() {
  if (real) return;
  real = reinterpret_cast<TexImage>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"opengl32.dll"), "glTexImage2D")));
  std::vector<HMODULE> modules(1024);
  DWORD bytes = 0;
  if (!K32EnumProcessModules(GetCurrentProcess(), modules.data(), static_cast<DWORD>(modules.size() * sizeof(HMODULE)),
                             &bytes))
    return;
  modules.resize(bytes / sizeof(HMODULE));
  for (HMODULE m : modules) vextest::PatchImport(m, "opengl32.dll", "glTexImage2D", reinterpret_cast<void*>(Refusing));
}

}  // namespace

void FailTextures(GLenum internalFormat, int skipFirst, int failCount) {
  PatchOnce();
  format = internalFormat;
  skip = skipFirst;
  count = failCount;
  refused = 0;
}

void Reset() { count = 0; }
int Refused() { return refused; }

}  // namespace glfault
