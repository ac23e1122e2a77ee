/*
 * Prints a plug-in's description for the `info` command: identity, FFGL API, how the host speaks
 * to it, extended info, capability answers, and a parameter table. The options are parsed, the
 * plug-in is loaded through Host, and an instance is made only when a GL context can be created,
 * since some answers come only from an instance. FFGL 1.6 plug-ins get a table with each value's
 * shown text and the bytes left in the 16-byte name field. FFGL 2 plug-ins get display names,
 * ranges and option elements instead.
 */
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "gl_context.h"
#include "host.h"

namespace vexhost::cli {

namespace {

// Codes missing from the map print as their number, so 7 gives "type 7".
std::string TypeName(FFUInt32 type) {
  static const std::map<FFUInt32, const char*> kNames = {
      {0, "boolean"},    {1, "event"},     {2, "red"},          {3, "green"},        {4, "blue"},     {5, "x position"},
      {6, "y position"}, {10, "standard"}, {11, "option"},      {12, "buffer"},      {13, "integer"}, {14, "file"},
      {100, "text"},     {200, "hue"},     {201, "saturation"}, {202, "brightness"}, {203, "alpha"}};
  const auto found = kNames.find(type);
  return found != kNames.end() ? found->second : "type " + std::to_string(type);
}

// The bytes of a 16-byte name field after its text: "zeros", or each byte in hex.
std::string Rest(const std::string& field, const std::string& name) {
  // The search starts just past the text, so a name that fills the whole field, or is followed
  // only by zero bytes, reports "zeros". Otherwise every trailing byte is listed: "Gain" followed
  // by 0, 'A' and zeros prints "00 41 00 ...".
  if (field.find_first_not_of('\0', name.size()) == std::string::npos) return "zeros";
  std::string bytes;
  for (size_t i = name.size(); i < field.size(); ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(field[i]));
    bytes += (bytes.empty() ? "" : " ") + std::string(hex);
  }
  return bytes;
}

std::string CapabilityText(FFUInt32 answer) {
  // Shows the kFail answer as the word "fail" rather than its number, so it cannot be mistaken for
  // a count.
  return answer == ffgl::kFail ? std::string("fail") : std::to_string(answer);
}
}  // namespace

int Info(const std::vector<std::string>& args) {
  Options options;
  // A parse problem ends the command through Usage before any plug-in is loaded.
  if (const std::string problem = ParseInfo(args, options); !problem.empty()) return Usage(problem);
  const std::string& path = options.plugin;
  const bool ffgl16 = options.ffgl == Ffgl::k16;
  std::string error;
  std::unique_ptr<Host> host = Host::Load(path, error, Log, options.ffgl, OrderOf(options));
  // A load failure reports the message Load put in `error` and exits with kFailed.
  if (!host) {
    std::fprintf(stderr, "vexhost: %s\n", error.c_str());
    return kFailed;
  }
  const Identity& id = host->identity();
  std::printf("plug-in       %s\n", path.c_str());
  std::printf("identity      \"%s\" \"%s\", type %u (%s)\n", id.uniqueId.c_str(), id.name.c_str(), id.type,
              id.type == 0   ? "effect"
              : id.type == 1 ? "source"
              : id.type == 2 ? "mixer"
                             : "unknown");
  std::printf("FFGL API      %s\n", id.Api().c_str());
  std::printf("spoken as     %s%s\n", ffgl16 ? "FFGL 1.6: initialised with code 1; values 0 .. 1, names of 16 bytes"
                                             : "FFGL 2: handshake with code 34",
              host->order() == Order::kTableFirst ? "; the table read before code 1" : "");
  if (const std::optional<ExtendedInfo> extended = host->Extended()) {
    std::printf("version       %u.%u\n", extended->major, extended->minor);
    std::printf("description   \"%s\"\n", extended->description.c_str());
    std::printf("about         \"%s\"\n", extended->about.c_str());
  } else {
    std::printf("extended info none (code 13 failed)\n");
  }
  const Capabilities caps = host->Caps();
  std::printf("capabilities  process OpenGL (4): %s, set time (5): %s, min inputs (10): %s, max inputs (11): %s",
              CapabilityText(caps.processOpenGL).c_str(), CapabilityText(caps.setTime).c_str(),
              CapabilityText(caps.minInputs).c_str(), CapabilityText(caps.maxInputs).c_str());
  // The top-left answer (code 16) is asked for only when speaking FFGL 2.
  if (!ffgl16) std::printf(", top-left (16): %s", CapabilityText(caps.topLeft).c_str());
  std::printf("\n");
  // Display names (FFGL 2) and the texts of the defaults (FFGL 1.6, where they show what 0 .. 1
  // stands for) are an instance's answers, so ask one when GL is at hand.
  std::unique_ptr<GlContext> gl = GlContext::Create(error);
  // With no GL context, `error` keeps the message from GlContext::Create. Otherwise it holds the
  // instantiation problem, and that message is printed on the next line.
  std::unique_ptr<Instance> instance = gl ? host->Instantiate(640, 360, error) : nullptr;
  if (!instance)
    std::printf("%s unavailable without an instance: %s\n", ffgl16 ? "value texts" : "display names", error.c_str());
  // When no instance could be made, a null pointer is passed, so the table carries no instance
  // answers.
  const std::vector<ParamInfo> params = host->Params(instance.get());
  if (ffgl16) {
    std::printf("parameters    %zu\n", params.size());
    // The width starts at 4, the length of the "name" header, so the header and rows stay aligned
    // even for short names.
    size_t nameWidth = 4;
    for (const ParamInfo& p : params) nameWidth = std::max(nameWidth, p.name.size());
    const int nw = int(nameWidth);
    std::printf("  %3s  %-*s  %-10s  %-9s  %-16s  %s\n", "#", nw, "name", "type", "default", "shows",
                "name field after the text");
    for (const ParamInfo& p : params) {
      const std::string initial = p.CarriesText() ? "\"" + p.defaultText + "\"" : Number(p.defaultValue);
      std::printf("  %3u  %-*s  %-10s  %-9s  %-16s  %s\n", p.index, nw, p.name.c_str(), TypeName(p.type).c_str(),
                  initial.c_str(), instance ? instance->Display(p.index).c_str() : "", Rest(p.field, p.name).c_str());
    }
    // The FFGL 1.6 path ends here. The instance stays alive until return because Display is called
    // for each row.
    return kOk;
  }
  // The FFGL 2 table uses only what Params already returned, so the instance is ended before
  // printing.
  instance.reset();
  std::printf("parameters    %zu\n", params.size());
  // The display column is at least 7 wide, the length of its "display" header.
  size_t nameWidth = 4, displayWidth = 7;
  for (const ParamInfo& p : params) {
    nameWidth = std::max(nameWidth, p.name.size());
    displayWidth = std::max(displayWidth, p.displayName.size());
  }
  const int nw = int(nameWidth), dw = int(displayWidth);
  std::printf("  %3s  %-*s  %-*s  %-10s  %-9s  %s\n", "#", nw, "name", dw, "display", "type", "default", "range");
  for (const ParamInfo& p : params) {
    const std::string initial = p.CarriesText() ? "\"" + p.defaultText + "\"" : Number(p.defaultValue);
    std::printf("  %3u  %-*s  %-*s  %-10s  %-9s  %s .. %s", p.index, nw, p.name.c_str(), dw, p.displayName.c_str(),
                TypeName(p.type).c_str(), initial.c_str(), Number(p.min).c_str(), Number(p.max).c_str());
    // Option elements follow the range as name=value pairs. The first pair is set off by three
    // spaces, and each later one by a comma.
    for (size_t e = 0; e < p.elements.size(); ++e)
      std::printf("%s%s=%s", e ? ", " : "   ", p.elements[e].name.c_str(), Number(p.elements[e].value).c_str());
    std::printf("\n");
  }
  return kOk;
}

}  // namespace vexhost::cli
