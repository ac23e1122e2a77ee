// The plug-in's own diagnostics: one line on standard output, flushed.
#pragma once

#include <string>

namespace ffgl {
void LogLine(const std::string& message);
}
