/*
 * Reads a script file line by line, skipping blank lines and lines starting with '#'. ParseLine
 * splits each line into a first word and a rest trimmed of trailing whitespace, then fills one
 * Action. The first bad line stops reading with "FILE:LINE: problem"; actions read before it stay
 * in the vector.
 */
#include "script.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vexhost {

namespace {

// Accepts 1 to 65536 with nothing trailing: "12" passes, while "12a", "0" and "" fail.
bool Whole(const std::string& text, int& value) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v <= 0 || v > 1 << 16) return false;
  value = int(v);
  return true;
}

// Answers "" or the problem with one line.
std::string ParseLine(const std::string& text, Action& action) {
  std::istringstream in(text);
  std::string word;
  in >> word;
  std::string rest;
  std::getline(in >> std::ws, rest);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.pop_back();
  if (word == "set") {
    action.kind = Action::Kind::kSet;
    const size_t space = rest.find_first_of(" \t");
    if (space == std::string::npos) return "set wants a parameter and a value";
    action.name = rest.substr(0, space);
    // A non-blank character always follows, since `rest` was trimmed. The value keeps inner
    // spaces, so "set Title hello world" gives "hello world".
    action.value = rest.substr(rest.find_first_not_of(" \t", space));
    return "";
  }
  if (word == "wait") {
    action.kind = Action::Kind::kWait;
    if (!rest.empty() && rest.back() == 's') {
      char* end = nullptr;
      action.seconds = std::strtod(rest.c_str(), &end);
      // The number must end exactly at the 's' and lie in (0, 3600]. "2.5s" passes; a bare "s"
      // converts nothing and fails on zero.
      if (end == rest.c_str() + rest.size() - 1 && action.seconds > 0 && action.seconds <= 3600) return "";
    } else if (Whole(rest, action.count)) {
      return "";
    }
    return "wait wants a number of frames or of seconds (\"2.5s\"), not \"" + rest + "\"";
  }
  if (word == "screenshot") {
    action.kind = Action::Kind::kScreenshot;
    action.name = rest;
    return rest.empty() ? "screenshot wants a file name" : "";
  }
  if (word == "resize") {
    action.kind = Action::Kind::kResize;
    // Splits at the first 'x': "640x360" gives width 640, stored in `count`, and height 360.
    const size_t x = rest.find('x');
    if (x == std::string::npos || !Whole(rest.substr(0, x), action.count) || !Whole(rest.substr(x + 1), action.height))
      return "resize wants WxH, not \"" + rest + "\"";
    return "";
  }
  return "unknown action \"" + word + "\" (set, wait, screenshot, resize)";
}

}  // namespace

std::string ReadScript(const std::string& path, std::vector<Action>& actions) {
  std::ifstream file(path);
  if (!file) return "cannot read script " + path;
  std::string text;
  // Skipped lines still advance `line`, so reported numbers match the file.
  for (int line = 1; std::getline(file, text); ++line) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos || text[first] == '#') continue;
    Action action;
    action.line = line;
    const std::string problem = ParseLine(text.substr(first), action);
    if (!problem.empty()) return path + ":" + std::to_string(line) + ": " + problem;
    actions.push_back(action);
  }
  return "";
}

}  // namespace vexhost
