// Windows: the current WGL context, and the plug-in's log line on the debugger output as well as
// standard output (hosts rarely show a console; a debugger or DebugView does).
#include <windows.h>

#include <cstdio>

#include "gl_context_key.h"
#include "log.h"

namespace ffgl {

const void* CurrentGlContext() { return wglGetCurrentContext(); }

void LogLine(const std::string& message) {
  const std::string line = message + "\n";
  OutputDebugStringA(line.c_str());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace ffgl
