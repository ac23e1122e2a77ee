/*
 * Builds an effect's main fragment program as text: the effect's entry and i_uv are renamed,
 * define lines carry the flags, and the common block, effect and wrapper main pass through the
 * safe-math rewrite. ReplaceCalls rewrites only whole names called with a parenthesis.
 */
#include "assembly.h"

#include "framework_glsl.h"

namespace fx {
namespace {

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

struct Rewrite {
  std::string_view name;
  std::string_view replacement;
};

// Every replacement starts with "fx", so a later row never matches inside it: "sqrt" in "fxSqrt"
// is preceded by 'x' and skipped.
constexpr Rewrite kRewrites[] = {
    {"smoothstep", "fxSmoothstep"}, {"normalize", "fxNormalize"}, {"sqrt", "fxSqrt"}, {"pow", "fxPow"},
    {"atan", "fxAtan"},             {"log2", "fxLog2"},           {"log", "fxLog"},
};

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
    text.replace(p, from.size(), to);
}

}  // namespace

void ReplaceCalls(std::string& text, std::string_view name, std::string_view replacement) {
  const size_t n = name.size();
  for (size_t p = text.find(name); p != std::string::npos; p = text.find(name, p + 1)) {
    if (p > 0 && IsWordChar(text[p - 1])) continue;  // part of a longer name or a member
    size_t i = p + n;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size() || text[i] != '(') continue;  // not a call
    text.replace(p, n, replacement);
    // Moves past the inserted text; with the loop's +1 the next search starts just after it, e.g.
    // "pow(" becomes "fxPow(", p advances 4, search resumes at p + 5.
    p += replacement.size() - 1;
  }
}

std::string RewriteSafeMath(std::string text) {
  for (const Rewrite& r : kRewrites) ReplaceCalls(text, r.name, r.replacement);
  return text;
}

std::string CommonBlock() { return std::string(glsl::kCommon) + glsl::kStudio3D; }

std::string AssembleMainCode(std::string_view effectText, const AssemblyFlags& flags) {
  std::string effect(effectText);
  const size_t entry = effect.find("void main()");
  // 11 is the length of "void main()"; only its first occurrence is renamed.
  if (entry != std::string::npos) effect.replace(entry, 11, "void fxMainVex()");
  ReplaceAll(effect, "i_uv", "fxUV");

  std::string header;
  header += std::string("#define FX_GENERIC_INERTIA ") + (flags.genericInertia ? "1" : "0") + "\n";
  header += std::string("#define FX_MAKE_3D ") + (flags.make3D ? "1" : "0") + "\n";
  header += std::string("#define FX_MOTION_REVEAL ") + (flags.motionReveal ? "1" : "0") + "\n";
  header += "#define FX_INERTIA_ROUTE " + std::to_string(static_cast<int>(flags.inertiaRoute)) + "\n";
  header += std::string("#define FX_EFFECT_STAGE ") + (flags.stage ? "1" : "0") + "\n";
  header +=
      "vec2 fxUV;\n"
      "vec2 fxUV0;\n"
      "uniform sampler2D revealField;\n"
      "uniform sampler2D inertiaField;\n"
      "uniform float fxInertiaPre;\n";

  // Only this body goes through the rewrite, so the safe-math block's own built-in calls stay as
  // written.
  std::string body = CommonBlock() + effect + glsl::kWrapperMain;
  return header + glsl::kSafeMath + RewriteSafeMath(std::move(body));
}

}  // namespace fx
