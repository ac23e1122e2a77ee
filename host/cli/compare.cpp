/*
 * Reads two PNGs and answers kOk only when they are the same size and no pixel differs by more
 * than the tolerance. A failed read answers kUsage; a size or pixel difference answers kFailed.
 */
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "image.h"

namespace vexhost::cli {

// Compares two PNG files byte for byte as stored (premultiplied frames stay premultiplied).
int CompareFiles(const std::vector<std::string>& args) {
  int tolerance = 0;
  // The tolerance is only read as the third and fourth arguments, after both files; any other
  // argument count is a usage error.
  if (args.size() == 4 && args[2] == "--tolerance") {
    char* end = nullptr;
    const long t = std::strtol(args[3].c_str(), &end, 10);
    if (end == args[3].c_str() || *end != '\0' || t < 0 || t > 255) return Usage("--tolerance takes 0 to 255");
    tolerance = static_cast<int>(t);
  } else if (args.size() != 2) {
    return Usage("compare takes two PNG files");
  }
  std::string error;
  const std::optional<Image> a = ReadPng(args[0], false, error);
  // b is read only when a was read, so error holds the first failure's message.
  const std::optional<Image> b = a ? ReadPng(args[1], false, error) : std::nullopt;
  if (!a || !b) {
    std::fprintf(stderr, "vexhost: %s\n", error.c_str());
    return kUsage;
  }
  if (a->width() != b->width() || a->height() != b->height()) {
    std::printf("sizes differ: %dx%d and %dx%d\n", a->width(), a->height(), b->width(), b->height());
    return kFailed;
  }
  const Difference d = Compare(*a, *b, tolerance);
  std::printf("largest difference %d/255, %ld pixels over %d\n", d.largest, d.over, tolerance);
  return d.over == 0 ? kOk : kFailed;
}

}  // namespace vexhost::cli
