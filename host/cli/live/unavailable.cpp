// The live window where the build found no GLFW or Dear ImGui: it says what to install.
#include <cstdio>

#include "command.h"

namespace vexhost::cli {

int Live(const std::vector<std::string>&) {
  std::fprintf(stderr,
               "vexhost: this vexhost was built without the live window: install libglfw3-dev and libimgui-dev "
               "(Debian), then build again\n");
  return kFailed;
}

}  // namespace vexhost::cli
