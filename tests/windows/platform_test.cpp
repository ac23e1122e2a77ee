// The SDK layer's Windows platform file in a real WGL context: the current context as the key of
// the shared program registry, and shader build errors on the debugger output as well as on
// standard output.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gl_context.h"
#include "gl_context_key.h"
#include "shader.h"

namespace {

const char* const kVertex =
    "#version 410 core\nlayout(location = 0) in vec4 vPosition;\nvoid main() { gl_Position = vPosition; }\n";
const char* const kFragment = "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";

std::unique_ptr<vexhost::GlContext> Context() {
  std::string error;
  auto context = vexhost::GlContext::Create(error);
  EXPECT_TRUE(context) << error;
  return context;
}

TEST(ContextKey, IsTheCurrentWglContextAndKeysTheProgramRegistry) {
  auto a = Context();
  auto b = Context();
  ASSERT_TRUE(a && b);
  b->MakeCurrent();
  EXPECT_EQ(ffgl::CurrentGlContext(), b->handle());
  a->MakeCurrent();
  EXPECT_EQ(ffgl::CurrentGlContext(), a->handle());

  // The same texts share one program in a context, and get their own in another.
  const size_t before = ffgl::SharedProgramCount();
  ffgl::Shader first, second, other;
  ASSERT_TRUE(first.Compile(kVertex, kFragment));
  ASSERT_TRUE(second.Compile(kVertex, kFragment));
  EXPECT_EQ(first.GetGLID(), second.GetGLID());
  EXPECT_EQ(ffgl::SharedProgramCount(), before + 1);
  b->MakeCurrent();
  ASSERT_TRUE(other.Compile(kVertex, kFragment));
  EXPECT_EQ(ffgl::SharedProgramCount(), before + 2);
  other.FreeGLResources();
  a->MakeCurrent();
  first.FreeGLResources();
  second.FreeGLResources();
  EXPECT_EQ(ffgl::SharedProgramCount(), before);

  wglMakeCurrent(nullptr, nullptr);
  EXPECT_EQ(ffgl::CurrentGlContext(), nullptr);
}

// OutputDebugStringA raises DBG_PRINTEXCEPTION_C with the text; a vectored handler sees it first.
std::string debugged;
LONG CALLBACK Catch(EXCEPTION_POINTERS* e) {
  const EXCEPTION_RECORD* r = e->ExceptionRecord;
  if (r->ExceptionCode == DBG_PRINTEXCEPTION_C && r->NumberParameters >= 2)
    debugged += reinterpret_cast<const char*>(r->ExceptionInformation[1]);
  return EXCEPTION_CONTINUE_SEARCH;
}

TEST(BuildErrors, GoToTheDebuggerOutputAsOneLine) {
  auto gl = Context();
  ASSERT_TRUE(gl);
  void* handler = AddVectoredExceptionHandler(1, Catch);
  ASSERT_NE(handler, nullptr);
  debugged.clear();
  testing::internal::CaptureStdout();
  ffgl::Shader broken;
  EXPECT_FALSE(broken.Compile(kVertex, "#version 410 core\nout vec4 c;\nvoid main() { c = nonsense; }\n"));
  const std::string printed = testing::internal::GetCapturedStdout();
  RemoveVectoredExceptionHandler(handler);
  EXPECT_EQ(debugged.rfind("Fragment Shader error: ", 0), 0u) << debugged;
  ASSERT_FALSE(debugged.empty());
  EXPECT_EQ(debugged.back(), '\n');
  EXPECT_EQ(debugged, printed) << "the same line on standard output";
}

}  // namespace
