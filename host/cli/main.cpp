// vexhost: a headless FFGL 2 host for looking at an effect without a video application.
//   vexhost info <plugin.so> [--ffgl 1.6|2]
//   vexhost render <plugin.so> [options]
//   vexhost compare <a.png> <b.png> [--tolerance N]
//   vexhost live <plugin.so> [options]
//   vexhost --version
// Exit codes: 0 done (compare: within the tolerance), 1 the plug-in or GL failed (compare: apart), 2 bad arguments or unreadable input, 130 stopped
// by Ctrl-C (the outputs hold the frames done and play).
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "command.h"
#include "vex_version.h"

using namespace vexhost::cli;

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + std::min(argc, 2), argv + argc);
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "info") return Info(args);
    if (command == "render") return Render(args);
    if (command == "compare") return CompareFiles(args);
    if (command == "live") return Live(args);
    if (command == "--version" && args.empty()) {
      std::printf("vexhost %s\n", VEX_VERSION);
      return kOk;
    }
    if (command == "--help" || command == "-h") {
      std::printf("%s", kUsageText);
      return kOk;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vexhost: %s\n", e.what());
    return kFailed;
  }
  return Usage(command.empty() ? "no command given" : "cannot understand the arguments");
}
