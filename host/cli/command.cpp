/*
 * Turns a vexhost command's arguments into an Options record, checks which combinations it allows,
 * and helps the commands load a plug-in and set its parameters. ParseFlags always takes the first
 * argument as the plug-in path. Each later argument is tried first against the command's switch
 * table, then against the flags every command shares, then against the command's own value flags.
 * Each value parser answers nullopt for "not my flag", "" for accepted, or a problem text. Resolve
 * turns one --set pair into a Change against the plug-in's parameter table, and Apply sends a list
 * of them to an instance.
 */
#include "command.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace vexhost::cli {

const char kUsageText[] =
    "usage:\n"
    "  vexhost info <plugin.so> [--ffgl 1.6 [--table-first] | --ffgl 2]\n"
    "  vexhost render <plugin.so> [--out DIR | --out FILE.mp4|.mov|.webm ...] [--format KIND]\n"
    "                 [--size WxH] [--fill] [--frames N] [--fps F] [--bpm B]\n"
    "                 [--input CLIP | --input FILE.png | --input 'seq_%04d.png']\n"
    "                 [--background dark|checker|none] [--set Name=value ...] [--padded] [--sheet]\n"
    "                 [--ffgl 1.6 [--table-first] | --ffgl 2] [--no-time] [--resize N:WxH]\n"
    "  vexhost compare <a.png> <b.png> [--tolerance N]\n"
    "  vexhost live <plugin.so> [--input CLIP | --camera /dev/videoN|PIPE] [--size WxH] [--fill] [--fps F]\n"
    "               [--bpm B] [--background dark|checker|none] [--set Name=value ...]\n"
    "               [--frames N] [--screenshot FILE.png] [--script FILE]\n"
    "  vexhost --version\n"
    "render writes DIR/frame_0001.png ... (default DIR: out) over a dark background, or a video:\n"
    ".mp4 is H.264 over the background, .mov ProRes 4444 and .webm VP9, both keeping alpha.\n"
    "--out may be given more than once; --format mp4|mov|webm|png names the kind of every --out\n"
    "whose extension does not. --background none keeps alpha in PNG frames.\n"
    "--input takes any video FFmpeg decodes (alpha kept), a still or a numbered PNG sequence that\n"
    "starts at 0 or 1 and loops; without it the built-in sample clip is used. Pictures of another\n"
    "shape are fitted inside the frame with transparent margins, or cover it with --fill.\n"
    "Defaults: the input's size (640x360 for the sample clip); a video's own frames, length and\n"
    "timestamps, otherwise 24 frames at 30 fps; beats at 120 bpm. --padded allocates the input\n"
    "texture larger than the picture and fills the rest with magenta. --sheet adds sheet.png to\n"
    "the first PNG folder (or the first video's folder): the last frame at several parameter\n"
    "settings side by side. --set takes a parameter's name or display name; options also take an\n"
    "element name. Ctrl-C stops after the current frame and finishes every output. --no-time sends\n"
    "no host time or beat: the plug-in runs on its own clock. --resize N:WxH renders frame N on at\n"
    "WxH, as a host whose output changes size (PNG frames only).\n"
    "--ffgl 1.6 speaks to the plug-in as an FFGL 1.6 host: initialise with code 1, every value 0 to 1\n"
    "(--set Clones=1 is the top of the range), no ranges, options or display names, names read as\n"
    "16 bytes, no time, beat, resize or connect (a new size is a new instance, sent no values);\n"
    "every value sent again before each frame (each parameter of a type 1.6 knows, from the default\n"
    "it read), onto a target not cleared first. info lists the parameters as such a host sees them.\n"
    "--table-first reads the names, types and defaults before code 1, as some such hosts do.\n"
    "live plays the input through the plug-in in a window, its parameters as controls beside it\n"
    "(keys: Space pause, N step, T tap the beat, S save a PNG, R record, Esc quit). --frames N ends\n"
    "after the plug-in has processed N frames, --screenshot saves the whole window at the end,\n"
    "--script replays timed actions.\n";

// Prints "vexhost: <problem>" and then the usage text, and answers kUsage (2) so a command can
// return it as its exit code.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "vexhost: %s\n%s", problem.c_str(), kUsageText);
  return kUsage;
}

void Log(const char* message) { std::fprintf(stderr, "plug-in: %s\n", message); }

// %g gives the shortest form: 0.5 becomes "0.5", 1 becomes "1" and 1e-7 becomes "1e-07".
std::string Number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", double(value));
  return text;
}

// A video extension on the path decides the kind first; only a path without one falls back to
// --format.
std::optional<VideoKind> KindOf(const Options& options, const std::string& path) {
  if (const std::optional<VideoKind> kind = VideoKindOfFile(path)) return kind;
  return VideoKindOf(options.format);
}

// Splits at the first 'x': "1280x720" gives 1280 and 720. "x720" and "1280x720x1" both fail,
// because each side must be a whole ParseInt number.
bool ParseSize(const std::string& text, int& width, int& height) {
  const size_t x = text.find('x');
  return x != std::string::npos && ParseInt(text.substr(0, x), width) && ParseInt(text.substr(x + 1), height);
}

// Accepts 1 to 1048576 (1 << 20) with nothing after the digits; empty text and "0" fail, so
// callers can keep 0 to mean "not given". On failure value is left as it was.
bool ParseInt(const std::string& text, int& value) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v <= 0 || v > 1 << 20) return false;
  value = int(v);
  return true;
}

// Rejects empty text, trailing characters, infinities and NaN, but value is written before these
// checks, so on failure it holds whatever strtod read.
bool ParseFloat(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && !*end && std::isfinite(value);
}

std::optional<std::string> ParseShared(const std::string& flag, const std::string& value, Options& options) {
  if (flag == "--background") {
    static const std::map<std::string, Background> kBackgrounds = {
        {"dark", Background::kDark}, {"checker", Background::kChecker}, {"none", Background::kNone}};
    const auto found = kBackgrounds.find(value);
    if (found == kBackgrounds.end()) return "--background wants dark, checker or none, not " + value;
    options.background = found->second;
  } else if (flag == "--bpm") {
    // ParseFloat lets zero and negative numbers through, so the sign is checked here.
    if (!ParseFloat(value, options.bpm) || options.bpm <= 0) return "--bpm wants a positive number, not " + value;
  } else if (flag == "--size") {
    if (!ParseSize(value, options.width, options.height)) return "--size wants WxH, such as 1280x720, not " + value;
  } else if (flag == "--frames") {
    if (!ParseInt(value, options.frames)) return "--frames wants a positive whole number, not " + value;
  } else if (flag == "--fps") {
    if (!ParseFloat(value, options.fps) || options.fps <= 0) return "--fps wants a positive number, not " + value;
  } else if (flag == "--input") {
    options.input = value;
  } else if (flag == "--set") {
    // Splits at the first '=', so the value may itself contain '='. "Mix=0.5" gives ("Mix",
    // "0.5"); "=3" and "Mix" fail; repeated names are kept in order.
    const size_t eq = value.find('=');
    if (eq == std::string::npos || eq == 0) return "--set wants Name=value, not " + value;
    options.sets.emplace_back(value.substr(0, eq), value.substr(eq + 1));
  } else {
    return std::nullopt;
  }
  return "";
}

namespace {

// A command's own flags beside the shared ones: switches, and flags that take a value.
using Valued = std::optional<std::string> (*)(const std::string& flag, const std::string& value, Options& options);

// A switch sets its bool member through the pointer to member and takes no value. Every other
// argument consumes the next one as its value, so a stray word in the middle is read as a flag and
// ends with "unknown option".
std::string ParseFlags(const std::vector<std::string>& args, const std::string& command,
                       const std::map<std::string, bool Options::*>& switches, Valued own, Options& options) {
  if (args.empty()) return command + " needs a plug-in path";
  options.plugin = args[0];
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (const auto found = switches.find(flag); found != switches.end()) {
      options.*(found->second) = true;
      continue;
    }
    // With no argument left, "--fps" at the end gives "--fps needs a value", and a bare word gives
    // "unexpected <word>".
    if (i + 1 >= args.size()) return flag.rfind("--", 0) == 0 ? flag + " needs a value" : "unexpected " + flag;
    const std::string& value = args[++i];
    std::optional<std::string> problem = ParseShared(flag, value, options);
    // The command's own parser is only asked when the shared one does not claim the flag, so a
    // command cannot change the meaning of a shared flag.
    if (!problem) problem = own(flag, value, options);
    if (!problem) return "unknown option " + flag;
    if (!problem->empty()) return *problem;
  }
  return "";
}

// "2.1" is accepted as the same host as "2".
std::optional<std::string> FfglFlag(const std::string& flag, const std::string& value, Options& options) {
  if (flag != "--ffgl") return std::nullopt;
  if (value == "1.6")
    options.ffgl = Ffgl::k16;
  else if (value == "2" || value == "2.1")
    options.ffgl = Ffgl::k2;
  else
    return "--ffgl wants 1.6 or 2, not " + value;
  return "";
}

std::optional<std::string> RenderFlag(const std::string& flag, const std::string& value, Options& options) {
  // Render takes --ffgl too, so it hands that flag to FfglFlag.
  if (flag == "--ffgl") return FfglFlag(flag, value, options);
  if (flag == "--resize") {
    const size_t colon = value.find(':');
    // "12:640x360" sets resizeAt 12 and the size 640x360. A frame number of 0 fails ParseInt,
    // which keeps 0 free to mean "never".
    if (colon == std::string::npos || !ParseInt(value.substr(0, colon), options.resizeAt) ||
        !ParseSize(value.substr(colon + 1), options.resizeWidth, options.resizeHeight))
      return "--resize wants FRAME:WxH, such as 12:640x360, not " + value;
    return "";
  }
  if (flag == "--out") {
    options.outs.push_back(value);
  } else if (flag == "--format") {
    if (value != "png" && !VideoKindOf(value)) return "--format wants png, mp4, mov or webm, not " + value;
    options.format = value;
  } else {
    return std::nullopt;
  }
  return "";
}

// The three flags each store their value verbatim in a string member; giving one twice keeps the
// last value.
std::optional<std::string> LiveFlag(const std::string& flag, const std::string& value, Options& options) {
  static const std::map<std::string, std::string Options::*> kPaths = {
      {"--camera", &Options::camera}, {"--screenshot", &Options::screenshot}, {"--script", &Options::script}};
  const auto found = kPaths.find(flag);
  if (found == kPaths.end()) return std::nullopt;
  options.*(found->second) = value;
  return "";
}

}  // namespace

// After the flag checks, every --out is checked against its kind. Then options.out is rewritten:
// it becomes the first --out that is not a video, or else the first --out's parent folder, or "."
// when that folder is empty. For example, "--out clip.mp4 --out frames" gives "frames", "--out
// videos/a.webm" gives "videos", and "--out a.mov" gives ".".
std::string ParseRender(const std::vector<std::string>& args, Options& options) {
  const std::string problem = ParseFlags(
      args, "render",
      {{"--padded", &Options::padded},
       {"--sheet", &Options::sheet},
       {"--fill", &Options::fill},
       {"--no-time", &Options::noTime},
       {"--table-first", &Options::tableFirst}},
      RenderFlag, options);
  if (!problem.empty()) return problem;
  if (options.tableFirst && options.ffgl != Ffgl::k16) return "--table-first is an FFGL 1.6 host's order: give --ffgl 1.6";
  if (options.sheet && options.ffgl == Ffgl::k16) return "--sheet sets values in their ranges, which FFGL 1.6 has not";
  if (options.resizeAt && options.sheet) return "--sheet draws at one size: give it or --resize";
  // Without any --out, the default "out" becomes the only output, a PNG folder unless --format
  // names a video.
  if (options.outs.empty()) options.outs.push_back(options.out);
  options.out.clear();
  for (const std::string& path : options.outs) {
    const std::optional<VideoKind> kind = KindOf(options, path);
    if (kind == VideoKind::kMp4 && options.background == Background::kNone)
      return "H.264 has no alpha: write " + path + " over --background dark or checker, or use .mov or .webm";
    // Any video kind together with resizeAt other than 0 is refused.
    if (kind && options.resizeAt) return "a video keeps one size: write " + path + " as PNG frames with --resize";
    if (options.out.empty() && !kind) options.out = path;
  }
  if (options.out.empty()) {
    const std::string folder = std::filesystem::path(options.outs[0]).parent_path().string();
    options.out = folder.empty() ? "." : folder;
  }
  return "";
}

std::string ParseLive(const std::vector<std::string>& args, Options& options) {
  const std::string problem = ParseFlags(args, "live", {{"--fill", &Options::fill}}, LiveFlag, options);
  if (!problem.empty()) return problem;
  if (!options.camera.empty() && !options.input.empty()) return "give --input or --camera, not both";
  return "";
}

std::string ParseInfo(const std::vector<std::string>& args, Options& options) {
  const std::string problem = ParseFlags(args, "info", {{"--table-first", &Options::tableFirst}}, FfglFlag, options);
  if (!problem.empty()) return problem;
  // ParseFlags accepted the shared flags, so info turns away the ones it checks here: --set,
  // --size, --frames and --input.
  if (!options.sets.empty() || options.width || options.frames || !options.input.empty())
    return "info takes a plug-in path, --ffgl 1.6|2 and --table-first";
  if (options.tableFirst && options.ffgl != Ffgl::k16) return "--table-first is an FFGL 1.6 host's order: give --ffgl 1.6";
  return "";
}

Order OrderOf(const Options& options) { return options.tableFirst ? Order::kTableFirst : Order::kInitialiseFirst; }

// Answers a host only when loading succeeds and the identity's type is ffgl::kEffect; otherwise it
// prints the reason to standard error and answers null.
std::unique_ptr<Host> LoadEffect(const std::string& path, Ffgl ffgl, Order order) {
  std::string error;
  std::unique_ptr<Host> host = Host::Load(path, error, Log, ffgl, order);
  if (!host) {
    std::fprintf(stderr, "vexhost: %s\n", error.c_str());
    return nullptr;
  }
  if (host->identity().type != ffgl::kEffect) {
    std::fprintf(stderr, "vexhost: %s is not an effect (type %u)\n", path.c_str(), host->identity().type);
    return nullptr;
  }
  return host;
}

// Checks are made in order: the parameter must exist, must not carry text, and in FFGL 1.6 mode
// must be of a type that version knows. Only then is the value read. change.index is set before
// the value is read, so on a later failure it already holds the parameter's index.
std::string Resolve(Ffgl ffgl, const std::vector<ParamInfo>& params, const std::string& name,
                    const std::string& text, Change& change) {
  const ParamInfo* p = FindParam(params, name);
  if (!p) {
    std::string known;
    // For an unknown name, the answer lists every parameter name, separated by ", ".
    for (const ParamInfo& q : params) known += (known.empty() ? "" : ", ") + q.name;
    return "the plug-in has no parameter \"" + name + "\"; it has: " + known;
  }
  if (p->CarriesText()) return "parameter \"" + name + "\" takes text, which --set does not send";
  if (ffgl == Ffgl::k16 && !Ffgl1Type(p->type))
    return "an FFGL 1.6 host sends no value to \"" + name + "\", of type " + std::to_string(p->type) +
           ", which that version does not know";
  change.index = p->index;
  double number = 0;
  // Text that reads as a number is always taken as that number, even when an option element has
  // that text as its name.
  if (ParseFloat(text, number)) {
    // The range is inclusive, so "0" and "1" pass and "1.5" fails.
    if (ffgl == Ffgl::k16 && (number < 0 || number > 1))
      return "FFGL 1.6 sends values from 0 to 1, not " + text + " for " + name;
    change.value = float(number);
    return "";
  }
  for (const ParamElement& e : p->elements) {
    if (e.name == text) {
      change.value = e.value;
      return "";
    }
  }
  std::string choices;
  for (const ParamElement& e : p->elements) choices += (choices.empty() ? "" : ", ") + e.name;
  // Element names are offered only when the parameter has elements.
  return "cannot use \"" + text + "\" for " + name + ": give a number" +
         (choices.empty() ? std::string() : " or one of " + choices);
}

// Sends the changes in list order and stops at the first one the instance refuses. Changes sent
// before it stay applied, and the error reports the refused value and the parameter index.
bool Apply(Instance& instance, const std::vector<Change>& changes, std::string& error) {
  for (const Change& c : changes) {
    if (!instance.SetParam(c.index, c.value)) {
      error = "the plug-in refused value " + Number(c.value) + " for parameter " + std::to_string(c.index);
      return false;
    }
  }
  return true;
}

}  // namespace vexhost::cli
