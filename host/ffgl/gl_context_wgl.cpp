/*
 * Creates an OpenGL 4.1 core context on Windows through WGL, using a hidden 16x16 window whose
 * device context supplies the pixel format. Create registers the window class, creates the window,
 * sets an RGBA pixel format on its device context and makes a temporary legacy context current.
 * That legacy context is needed only to fetch wglCreateContextAttribsARB, which then creates the
 * core context. GLEW loads the entry points once the new context is current. The object holds the
 * window, its device context and the context, and the destructor frees them in reverse order.
 */
#include <windows.h>

#include <GL/glew.h>
#include <GL/wglew.h>

#include "gl_context.h"

namespace vexhost {
namespace {

constexpr wchar_t kClass[] = L"VexHostGl";

// A window class with its own device context, so the context stays valid for the window's life.
bool RegisterWindowClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClass;
  // A class that is already registered counts as success, so a second context in the same process
  // reuses it.
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

std::unique_ptr<GlContext> GlContext::Create(std::string& error, const GlContext* share) {
  // `result` is created first so that every failure return after the window exists releases the DC
  // and destroys the window through the destructor.
  std::unique_ptr<GlContext> result(new GlContext());
  if (!RegisterWindowClass()) {
    error = "cannot register the GL window class";
    return nullptr;
  }
  // Never shown: rendering goes into framebuffer objects, the window only lends its pixel format.
  HWND window = CreateWindowExW(0, kClass, L"vexhost", WS_OVERLAPPEDWINDOW, 0, 0, 16, 16, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (!window) {
    error = "cannot create the hidden GL window (is DISPLAY set for wine?)";
    return nullptr;
  }
  result->window_ = window;
  // With CS_OWNDC this DC belongs to the window for its whole life. It is released only in the
  // destructor.
  HDC dc = GetDC(window);
  result->display_ = dc;
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cAlphaBits = 8;
  // A pixel format must be set on the DC before any WGL context can be created on it.
  const int format = ChoosePixelFormat(dc, &pfd);
  if (!format || !SetPixelFormat(dc, format, &pfd)) {
    error = "no OpenGL pixel format for the hidden window";
    return nullptr;
  }
  // wglCreateContextAttribsARB is an extension: it is reached through a legacy context first.
  HGLRC legacy = wglCreateContext(dc);
  if (!legacy || !wglMakeCurrent(dc, legacy)) {
    if (legacy) wglDeleteContext(legacy);
    error = "cannot create a WGL context";
    return nullptr;
  }
  auto createAttribs = reinterpret_cast<PFNWGLCREATECONTEXTATTRIBSARBPROC>(
      reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
  const int attributes[] = {WGL_CONTEXT_MAJOR_VERSION_ARB, 4, WGL_CONTEXT_MINOR_VERSION_ARB, 1,
                            WGL_CONTEXT_PROFILE_MASK_ARB, WGL_CONTEXT_CORE_PROFILE_BIT_ARB, 0};
  // wglCreateContextAttribsARB may be missing; then `context` stays null and the failure below
  // reports it. The attribute list ends with 0.
  HGLRC context = createAttribs ? createAttribs(dc, share ? static_cast<HGLRC>(share->context_) : nullptr, attributes) : nullptr;
  // The legacy context is made non-current and deleted whether or not the core context was
  // created.
  wglMakeCurrent(nullptr, nullptr);
  wglDeleteContext(legacy);
  if (!context) {
    error = "cannot create an OpenGL 4.1 core context";
    return nullptr;
  }
  result->context_ = context;
  result->MakeCurrent();
  glewExperimental = GL_TRUE;
  // Unlike the EGL build, any status other than GLEW_OK fails here.
  if (glewInit() != GLEW_OK || !glCreateProgram) {
    error = "cannot load OpenGL entry points";
    return nullptr;
  }
  // Clears any error flag that glewInit left behind.
  glGetError();
  return result;
}

// The order is context, then the window's DC, then the window itself.
GlContext::~GlContext() {
  if (context_) {
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(static_cast<HGLRC>(context_));
  }
  if (window_) {
    ReleaseDC(static_cast<HWND>(window_), static_cast<HDC>(display_));
    DestroyWindow(static_cast<HWND>(window_));
  }
}

void GlContext::MakeCurrent() const { wglMakeCurrent(static_cast<HDC>(display_), static_cast<HGLRC>(context_)); }

void GlContext::Detach() const { wglMakeCurrent(nullptr, nullptr); }

}  // namespace vexhost
