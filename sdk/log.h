// The plug-in's own diagnostics: one line on standard output, flushed, and on Windows on the
// debugger output too (platform_*.cpp).
#pragma once

#include <string>

namespace ffgl {
void LogLine(const std::string& message);
}
