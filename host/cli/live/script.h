// Timed actions for scripted runs of the live window, one a line:
//   set NAME VALUE      a parameter by name or display name; VALUE is the rest of the line (a
//                       number, an option's element name, or text for a text parameter)
//   wait N              draws N frames
//   wait Ts             draws frames for T seconds of the clock (a live source keeps its own time)
//   screenshot FILE     saves the whole window as a PNG, as the last frame drawn shows it (at
//                       the start of a script: the first frame)
//   resize WxH          makes the picture WxH (the panel stays beside it)
// Blank lines and lines starting with '#' are skipped. Actions up to a wait apply before the
// next frame; without --frames the run ends with the script.
#pragma once

#include <string>
#include <vector>

namespace vexhost {

struct Action {
  enum class Kind { kSet, kWait, kScreenshot, kResize };
  Kind kind = Kind::kWait;
  std::string name;   // set: the parameter; screenshot: the file
  std::string value;  // set: the value as written
  int count = 0;      // wait: frames; resize: width
  double seconds = 0;  // wait: seconds, instead of frames
  int height = 0;     // resize
  int line = 0;
};

// Reads the script file into `actions`; answers "" or "FILE:LINE: problem".
std::string ReadScript(const std::string& path, std::vector<Action>& actions);

}  // namespace vexhost
