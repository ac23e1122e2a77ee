/*
 * Writes the message and a newline, then flushes standard output.
 */
#include "log.h"

#include <cstdio>

namespace ffgl {

void LogLine(const std::string& message) {
  std::fwrite(message.data(), 1, message.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace ffgl
