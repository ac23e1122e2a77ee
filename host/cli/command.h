// What the vexhost commands share: exit codes, the usage text, option parsing and parameter
// changes resolved against a plug-in's table.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host.h"
#include "output.h"
#include "video.h"

namespace vexhost::cli {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kInterrupted = 130;

constexpr double kBeatsPerBar = 4.0;

extern const char kUsageText[];

// Prints the problem and the usage text; answers kUsage.
int Usage(const std::string& problem);
// The plug-in's log lines, on standard error.
void Log(const char* message);
std::string Number(float value);

struct Options {
  std::string plugin;
  std::string out = "out";        // the folder the contact sheet goes to
  std::vector<std::string> outs;  // every --out, in order
  std::string format = "png";     // the kind of an --out without a video extension
  Background background = Background::kDark;
  int width = 0, height = 0;  // 0: the input's size, or 640 x 360 for the sample clip
  int frames = 0;             // 0: a video's length, otherwise kDefaultFrames
  double fps = 30.0;
  double bpm = 120.0;
  std::string input;
  std::vector<std::pair<std::string, std::string>> sets;
  bool fill = false;
  bool padded = false;
  bool sheet = false;
  // render and info
  Ffgl ffgl = Ffgl::k2;  // --ffgl 1.6 drives the plug-in as an FFGL 1.6 host does
  bool tableFirst = false;  // --table-first: that host reads the parameter table before code 1
  bool noTime = false;   // render: no host time or beat (never sent in FFGL 1.6)
  // render: from this frame (counted from 1) on, frames of the second size (0: never)
  int resizeAt = 0;
  int resizeWidth = 0, resizeHeight = 0;
  // live only
  std::string camera;      // a V4L2 device, or a pipe a program writes video into, instead of --input
  std::string screenshot;  // the whole window at the end of a run of --frames or a script
  std::string script;      // timed actions
};

// The kind of each --out: a video by its extension or --format, else a folder of PNGs.
std::optional<VideoKind> KindOf(const Options& options, const std::string& path);
bool ParseInt(const std::string& text, int& value);
bool ParseFloat(const std::string& text, double& value);
// Fills `options`; answers the problem, or "" when the arguments are fine.
std::string ParseRender(const std::vector<std::string>& args, Options& options);
std::string ParseLive(const std::vector<std::string>& args, Options& options);
std::string ParseInfo(const std::vector<std::string>& args, Options& options);
Order OrderOf(const Options& options);
// Loads the plug-in and checks it is an effect; prints why not and answers null.
std::unique_ptr<Host> LoadEffect(const std::string& path, Ffgl ffgl = Ffgl::k2, Order order = Order::kInitialiseFirst);

// A parameter change, resolved against the plug-in's table.
struct Change {
  FFUInt32 index;
  float value;
};

// Answers "" or the problem. Option parameters also take an element name. In FFGL 1.6 a value
// is a number from 0 to 1, as such a host sends it, and only to a type that version knows.
std::string Resolve(Ffgl ffgl, const std::vector<ParamInfo>& params, const std::string& name, const std::string& text,
                    Change& change);
bool Apply(Instance& instance, const std::vector<Change>& changes, std::string& error);

// The commands; each answers the process's exit code.
int Info(const std::vector<std::string>& args);
int Render(const std::vector<std::string>& args);
int CompareFiles(const std::vector<std::string>& args);
// The window; where GLFW or Dear ImGui were missing at build time it says what to install.
int Live(const std::vector<std::string>& args);

}  // namespace vexhost::cli
