// What the plug-in's frames would cost on AMD GPUs, estimated from the figures of AMD's shader
// compiler (ACO) through Mesa's RADV driver on a device without hardware. Three steps:
//   1. Frames of named configurations are rendered through the effect on llvmpipe (EGL). Every
//      draw is recorded as it is issued: its program, the timer group it belongs to, its
//      fragments, whether a conditional render lets it run, the bytes it reads and writes and
//      the true turns of the program's loops for that draw (from the bound textures, uniforms
//      and, for the debris render pass, the bins it reads).
//   2. Each program the draws used goes through glslangValidator into SPIR-V, and a child process
//      per GPU family (the Vulkan ICD variables must be set before the loader starts) builds a
//      graphics pipeline of it on RADV's null device and writes ACO's statistics.
//   3. The frame model prices each draw at max(waves x inverse throughput / SIMDs, one wave's
//      latency, bytes / bandwidth) with the loops re-weighted to their true turns, sums the
//      draws per timer group and per frame and compares the frame with a plain copy pass.
//   gpu_cost [--check] [--quick] [DIR]
//                                all three; DIR keeps the texts and statistics (a temporary
//                                folder by default); --check also applies the budgets below and
//                                exits 1 when one is exceeded; --quick renders 1920 x 1080 only,
//                                fewer frames and six of the configurations
//                                (the CI check)
//   gpu_cost compile DIR FAMILY  step 2 alone, in the environment of one family
// The figures are estimates of issue rate and latency: no caches, no rasteriser, no draw
// overhead, nothing measured (README, "What a GPU would pay").
#include <GL/glew.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "debris_glsl.h"
#include "diagnostics/pass_timer.h"
#include "effects/kemo_sunwraith.h"
#include "framework_glsl.h"
#include "gl_context.h"
#include "gl_helpers.h"
#include "sample.h"
#include "shader.h"

namespace {

// ---------------------------------------------------------------- the GPU families

struct Family {
  const char* name;     // RADV_FORCE_FAMILY
  const char* label;
  double simds;         // SIMDs of the chip
  double ghz;           // shader clock
  double gbPerSecond;   // memory bandwidth
};

// navi21: a Radeon RX 6800 XT class card (80 compute units of two SIMDs). polaris10: a Radeon
// RX 580 class card (36 compute units of four SIMDs).
const Family kFamilies[] = {{"navi21", "navi21 (RX 6800 XT class: 160 SIMDs, 2.0 GHz, 512 GB/s)", 160, 2.0, 512},
                            {"polaris10", "polaris10 (RX 580 class: 144 SIMDs, 1.34 GHz, 256 GB/s)", 144, 1.34, 256}};

// ---------------------------------------------------------------- loops and their true turns

// What a draw's loops really turn: the mean over the draw's waves (for the throughput) and the
// most any one wave turns (for the latency of one wave).
struct Turns {
  double mean = 0, max = 0;
};

struct DrawState;

// A loop of a program whose turns ACO cannot know: ACO weighs a loop's body as if it turned 8
// times at the first depth and 32 at the second. `aco` is that weight for this statement as it
// stands in the compiled program. A loop the compiler unrolled leaves no branch behind (the
// program without it has as many branches): its share is exact already and is not scaled.
struct Loop {
  const char* marker;  // the loop's first line as the text has it
  double aco;
  std::function<Turns(const DrawState&)> turns;  // over a fragment's whole run
};

// A program's cost at true turns: ACO's figure with every listed loop removed, plus each loop's
// share (the figure with the loops listed before it removed, less the figure with it removed
// too) scaled from ACO's weight to the true turns. Inner loops are listed before the loop they
// sit in.
std::vector<Loop>& Loops();

// ---------------------------------------------------------------- recording the draws

struct DrawRecord {
  int group = -1;  // diag::Pass, or kCopyGroup
  GLuint program = 0;
  double fragments = 0;
  double bytesRead = 0, bytesWritten = 0;
  std::vector<std::pair<int, Turns>> loops;  // index in Loops(), turns
};

constexpr int kCopyGroup = diag::kPassCount;
const char* const kGroupNames[] = {"stab", "fields", "hist", "pre", "state", "main", "blit", "debris", "copy"};

struct Recorder {
  bool on = false;
  int group = -1;
  GLuint condition = 0;  // the query a conditional render waits for, 0 outside one
  std::vector<DrawRecord> draws;
  std::map<GLuint, std::string> vertex, fragment;  // every program a recorded draw used
} recorder;

// What a turns function may ask about the draw being recorded.
struct DrawState {
  GLuint program;
  // The texture bound to the named sampler's unit and its size; 0 when there is none.
  GLuint Texture(const char* sampler, int& w, int& h, double* bytesPerTexel = nullptr) const {
    w = h = 0;
    const GLint at = glGetUniformLocation(program, sampler);
    if (at < 0) return 0;
    GLint unit = 0, active = 0, texture = 0;
    glGetUniformiv(program, at, &unit);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    if (texture) {
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
      if (bytesPerTexel) {
        GLint bits = 0, sum = 0;
        for (GLenum size : {GL_TEXTURE_RED_SIZE, GL_TEXTURE_GREEN_SIZE, GL_TEXTURE_BLUE_SIZE, GL_TEXTURE_ALPHA_SIZE}) {
          glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, size, &bits);
          sum += bits;
        }
        *bytesPerTexel = sum / 8.0;
      }
    }
    glActiveTexture(static_cast<GLenum>(active));
    return static_cast<GLuint>(texture);
  }
  double Uniform(const char* name) const {
    const GLint at = glGetUniformLocation(program, name);
    GLfloat v = 0;
    if (at >= 0) glGetUniformfv(program, at, &v);
    return v;
  }
  int UniformInt(const char* name) const {
    const GLint at = glGetUniformLocation(program, name);
    GLint v = 0;
    if (at >= 0) glGetUniformiv(program, at, &v);
    return v;
  }
};

Turns Fixed(double n) { return {n, n}; }

std::vector<float> ReadTexture(GLuint texture, int w, int h);

// The debris render pass: each 8 x 8 tile of the output (one wave) visits the pieces its
// column's and its row's bins have in common, read back from the bins it samples.
Turns BinnedPieces(const DrawState& d) {
  int w = 0, h = 0;
  const GLuint bins = d.Texture("binTex", w, h);
  const int cols = d.UniformInt("cols");
  if (!bins || cols <= 0 || w <= cols) return Fixed(0);
  const std::vector<float> texels = ReadTexture(bins, w, h);
  Turns t;
  double sum = 0, tiles = 0;
  for (int c = 0; c < cols; ++c)
    for (int r = cols; r < w; ++r) {
      int n = 0;
      for (int k = 0; k < 3; ++k)
        n += __builtin_popcount(static_cast<unsigned>(texels[c * 4 + k]) & static_cast<unsigned>(texels[r * 4 + k]));
      sum += n;
      tiles += 1;
      t.max = std::max(t.max, static_cast<double>(n));
    }
  t.mean = tiles > 0 ? sum / tiles : 0;
  return t;
}

// Reads a texture's first level as floats, four a texel.
std::vector<float> ReadTexture(GLuint texture, int w, int h) {
  std::vector<float> texels(static_cast<size_t>(w) * h * 4);
  GLint active = 0, saved = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved);
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved));
  glActiveTexture(static_cast<GLenum>(active));
  return texels;
}

// The effect's clone blur ring turns 8 times where the clone has a body (the soft blur of the
// mask field above 0.25 at the clone's place) and not at all elsewhere; a clone is the person's
// silhouette moved aside, so the share of 8 x 8 tiles of the output (one wave each) where the
// person's soft blur passes 0.25 is the share of waves that turn the ring, clone by clone.
Turns CloneRing(const DrawState& d) {
  const double clones = std::min(4.0, std::floor(d.Uniform("Clones") + 0.5));
  int w = 0, h = 0;
  const GLuint field = d.Texture("maskField", w, h);
  GLint view[4] = {};
  glGetIntegerv(GL_VIEWPORT, view);
  if (!field || view[2] <= 0 || view[3] <= 0) return Fixed(8 * clones);
  const std::vector<float> texels = ReadTexture(field, w, h);
  const int tilesX = (view[2] + 7) / 8, tilesY = (view[3] + 7) / 8;
  double body = 0;
  for (int ty = 0; ty < tilesY; ++ty)
    for (int tx = 0; tx < tilesX; ++tx) {
      // The field texels the tile covers, one more each way for the linear filter.
      const int x0 = std::max(0, tx * 8 * w / view[2] - 1), x1 = std::min(w - 1, ((tx + 1) * 8 * w + view[2] - 1) / view[2]);
      const int y0 = std::max(0, ty * 8 * h / view[3] - 1), y1 = std::min(h - 1, ((ty + 1) * 8 * h + view[3] - 1) / view[3]);
      bool any = false;
      for (int y = y0; y <= y1 && !any; ++y)
        for (int x = x0; x <= x1 && !any; ++x) any = texels[(static_cast<size_t>(y) * w + x) * 4 + 1] > 0.25f;
      body += any;
    }
  return {8 * clones * body / (static_cast<double>(tilesX) * tilesY), 8 * clones};
}

std::vector<Loop>& Loops() {
  static std::vector<Loop> loops = {
      // The reveal test: every block maximum, one fragment.
      {"for (int y = 0; y < size.y; ++y)", 32,
       [](const DrawState& d) {
         int w = 0, h = 0;
         d.Texture("blockTex", w, h);
         return Fixed(static_cast<double>(w) * h);
       }},
      // Debris: whether any piece lives, 96 pieces in one fragment (one a turn, then eight).
      {"for (int i = 0; i < 96; ++i) any", 8, [](const DrawState&) { return Fixed(96); }},
      {"for (int i = 0; i < 96; i += 8) {", 8, [](const DrawState&) { return Fixed(12); }},
      // Debris bins: every piece for each tile column and row (one a turn, then eight).
      {"for (int i = 0; i < 96; ++i) {", 8, [](const DrawState&) { return Fixed(96); }},
      {"for (int first = 0; first < 96; first += 8) {", 8, [](const DrawState&) { return Fixed(12); }},
      // Debris simulation: up to 24 birth points; a wave turns as long as its slowest piece, and
      // a piece that finds no point turns all 24.
      {"for (int kk = 0; kk < 24; ++kk)", 8, [](const DrawState&) { return Fixed(24); }},
      // Debris render: the scan for the next bin word (a test per piece, one to leave, at most 3
      // steps over a pixel's run), inside the loop over the tile's pieces (the scan and the test
      // that leaves are the inner loop's share).
      {"for (; bits == 0u && word < 3; bits = mask[word]) ++word;", 32,
       [](const DrawState& d) {
         const Turns p = BinnedPieces(d);
         return Turns{p.mean + 4, p.max + 4};
       }},
      {"for (;;) {", 8, BinnedPieces},
      // The effect: each clone's blur ring, inside the loop over the clones.
      {"for (int k = 0; k < turns; ++k) {", 32, CloneRing},
      {"do {", 8, [](const DrawState& d) { return Fixed(std::min(4.0, std::floor(d.Uniform("Clones") + 0.5))); }},
  };
  return loops;
}

// Bytes per pixel of a colour attachment of the draw framebuffer; 0 without one.
double AttachmentBytes(GLenum attachment) {
  GLint type = GL_NONE;
  glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
  if (type == GL_NONE) return 0;
  GLint bits = 0, sum = 0;
  for (GLenum size : {GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE, GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE,
                      GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE}) {
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, size, &bits);
    sum += bits;
  }
  return sum / 8.0;
}

std::string ShaderText(GLuint program, GLenum stage) {
  GLuint shaders[4] = {};
  GLsizei count = 0;
  glGetAttachedShaders(program, 4, &count, shaders);
  for (GLsizei i = 0; i < count; ++i) {
    GLint type = 0, length = 0;
    glGetShaderiv(shaders[i], GL_SHADER_TYPE, &type);
    if (static_cast<GLenum>(type) != stage) continue;
    glGetShaderiv(shaders[i], GL_SHADER_SOURCE_LENGTH, &length);
    std::string text(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetShaderSource(shaders[i], length, nullptr, text.data());
    text.resize(std::strlen(text.c_str()));
    return text;
  }
  return "";
}

void RememberProgram(GLuint program) {
  if (recorder.fragment.count(program)) return;
  for (const ffgl::ProgramSource& p : ffgl::SharedPrograms())
    if (p.program == program) {
      recorder.vertex[program] = p.vertex;
      recorder.fragment[program] = p.fragment;
      return;
    }
  recorder.vertex[program] = ShaderText(program, GL_VERTEX_SHADER);
  recorder.fragment[program] = ShaderText(program, GL_FRAGMENT_SHADER);
}

constexpr double kTaps = 64;

void RecordDraw() {
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  if (!program) return;
  if (recorder.condition) {
    GLuint passed = 0;
    glGetQueryObjectuiv(recorder.condition, GL_QUERY_RESULT, &passed);
    if (!passed) return;  // the GPU leaves it out
  }
  DrawRecord r;
  r.group = recorder.group;
  r.program = static_cast<GLuint>(program);
  GLint view[4] = {};
  glGetIntegerv(GL_VIEWPORT, view);
  r.fragments = static_cast<double>(view[2]) * view[3];
  RememberProgram(r.program);
  GLboolean mask[4] = {};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  double outBytes = 0;
  if (mask[0] || mask[1] || mask[2] || mask[3])
    for (GLenum i = 0; i < 8; ++i) {
      GLint buffer = GL_NONE;
      glGetIntegerv(GL_DRAW_BUFFER0 + i, &buffer);
      if (buffer != GL_NONE) outBytes += AttachmentBytes(static_cast<GLenum>(buffer));
    }
  r.bytesWritten = outBytes * r.fragments;
  // Each sampled texture is read once from memory, at most kTaps texels per fragment (a
  // neighbourhood the caches keep; a reduction reads its whole source): re-reads are the caches'.
  GLint uniforms = 0;
  glGetProgramiv(r.program, GL_ACTIVE_UNIFORMS, &uniforms);
  const DrawState state{r.program};
  for (GLint i = 0; i < uniforms; ++i) {
    char name[256];
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(r.program, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
    if (type != GL_SAMPLER_2D) continue;
    int w = 0, h = 0;
    double texel = 0;
    if (!state.Texture(name, w, h, &texel)) continue;
    r.bytesRead += std::min(static_cast<double>(w) * h, r.fragments * kTaps) * texel;
  }
  const std::string& text = recorder.fragment[r.program];
  for (size_t k = 0; k < Loops().size(); ++k)
    if (text.find(Loops()[k].marker) != std::string::npos) r.loops.emplace_back(static_cast<int>(k), Loops()[k].turns(state));
  recorder.draws.push_back(std::move(r));
}

PFNGLBEGINCONDITIONALRENDERPROC realBeginConditional = nullptr;
PFNGLENDCONDITIONALRENDERPROC realEndConditional = nullptr;

void GLAPIENTRY BeginConditional(GLuint id, GLenum mode) {
  recorder.condition = id;
  realBeginConditional(id, mode);
}
void GLAPIENTRY EndConditional() {
  recorder.condition = 0;
  realEndConditional();
}

// The conditional render entry points go through GLEW's pointers, which every glewInit sets
// again: put ours back in front before each frame.
void HookConditionalRender() {
  if (glBeginConditionalRender != BeginConditional) {
    realBeginConditional = glBeginConditionalRender;
    glBeginConditionalRender = BeginConditional;
  }
  if (glEndConditionalRender != EndConditional) {
    realEndConditional = glEndConditionalRender;
    glEndConditionalRender = EndConditional;
  }
}

}  // namespace

// The link wraps every glDrawArrays of this program (-Wl,--wrap) and the pass timer's group
// switches, so each draw is recorded with its group.
extern "C" {
void __real_glDrawArrays(GLenum mode, GLint first, GLsizei count);
void __wrap_glDrawArrays(GLenum mode, GLint first, GLsizei count) {
  if (recorder.on) RecordDraw();
  __real_glDrawArrays(mode, first, count);
}
void __real__ZN4diag9PassTimer5BeginEi(diag::PassTimer* timer, int pass);
void __wrap__ZN4diag9PassTimer5BeginEi(diag::PassTimer* timer, int pass) {
  recorder.group = pass;
  __real__ZN4diag9PassTimer5BeginEi(timer, pass);
}
}

namespace {

// ---------------------------------------------------------------- the configurations

struct Config {
  const char* name;
  std::vector<std::pair<const char*, float>> settings;
  bool still;  // the clip's first frame throughout
  bool large;  // also at 3840 x 2160
  bool quick;  // in the quick check too
};

const std::vector<Config>& Configs() {
  static const std::vector<Config> configs = {
      {"defaults", {}, false, true, true},
      {"Sparks", {{"Material", 9}, {"Debris", 1}}, false, true, true},
      {"Motion", {{"Motion_Mode", 1}}, false, true, true},
      {"Motion still", {{"Motion_Mode", 1}}, true, true, true},
      {"Studio 3D", {{"Studio_3D", 1}}, false, true, true},
      {"Volume 3D", {{"Volume_3D", 1}}, false, false, false},
      {"Clones 4", {{"Clones", 4}}, false, false, true},
      {"Render Scale 50%", {{"Render_Scale", 3}}, false, false, false},
      {"Material Auto", {{"Material", 1}}, false, false, false},
  };
  return configs;
}

// The last frame is recorded: history past its warm-up, pieces born (fewer in the quick check).
constexpr int kFrames = 10;
constexpr int kQuickFrames = 7;

struct Frame {
  std::string config;
  int w = 0, h = 0;
  std::vector<DrawRecord> draws;
};

bool RecordFrames(std::vector<Frame>& frames, bool quick, std::string& error) {
  const int count = quick ? kQuickFrames : kFrames;
  auto gl = vexhost::GlContext::Create(error);
  if (!gl) return false;
  std::vector<std::unique_ptr<Kemo_Sunwraith>> effects;  // alive to the end: their programs stay registered
  for (const auto& [W, H] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
    std::vector<std::unique_ptr<vexhost::InputTexture>> moving;
    for (int f = 0; f < vexbench::kClipFrames; ++f)
      moving.push_back(std::make_unique<vexhost::InputTexture>(vexhost::SampleFrame(W, H, f * 3)));
    const vexhost::InputTexture still(vexhost::SampleFrame(W, H, 0));
    const vexhost::OutputTarget output(W, H);
    for (const Config& config : Configs()) {
      if ((W > 1920 && (quick || !config.large)) || (quick && !config.quick)) continue;
      auto& fx = effects.emplace_back(std::make_unique<Kemo_Sunwraith>());
      if (fx->InitGL(FFGLViewportStruct{0, 0, static_cast<FFUInt32>(W), static_cast<FFUInt32>(H)}) != ffgl::kSuccess) {
        error = "the effect does not start";
        return false;
      }
      for (const auto& [name, value] : config.settings)
        if (!fx->GetParam(std::string(name)) || !fx->GetParam(std::string(name))->SetValue(value)) {
          error = std::string("no parameter ") + name;
          return false;
        }
      for (int n = 0; n < count; ++n) {
        HookConditionalRender();
        fx->SetTime(n / 60.0);
        output.Bind();
        const vexhost::InputTexture& input = config.still ? still : *moving[n % moving.size()];
        FFGLTextureStruct record = input.Record();
        FFGLTextureStruct* records[] = {&record};
        recorder.on = n == count - 1;
        recorder.draws.clear();
        const FFResult result = fx->ProcessOpenGL(ProcessOpenGLStruct{1, records, output.framebuffer()});
        recorder.on = false;
        recorder.group = -1;
        if (result != ffgl::kSuccess) {
          error = std::string("a frame failed: ") + config.name;
          return false;
        }
      }
      frames.push_back({config.name, W, H, recorder.draws});
    }
    // The yardstick: a plain copy of the input.
    vexbench::CopyPass copy;
    if (!copy.Build(error)) return false;
    recorder.on = true;
    recorder.draws.clear();
    recorder.group = kCopyGroup;
    copy.Draw(*moving[0], output);
    recorder.on = false;
    frames.push_back({"copy", W, H, recorder.draws});
  }
  glFinish();
  for (auto& fx : effects) fx->DeInitGL();
  return true;
}

// ---------------------------------------------------------------- program names

std::string Body(const char* text) {
  std::string s(text);
  const size_t at = s.find("#version");
  if (at != std::string::npos) s.erase(0, s.find('\n', at) + 1);
  return s.substr(0, std::min<size_t>(s.size(), 400));
}

std::string ProgramName(const std::string& fragment) {
  static const std::vector<std::pair<const char*, const char*>> names = {
      {"mask", glsl::kMaskPass},           {"blur", glsl::kBlurPass},
      {"mask smooth", glsl::kMaskSmoothPass}, {"blit", glsl::kBlitPass},
      {"stabiliser", glsl::kStabiliserPass}, {"reveal", glsl::kRevealPass},
      {"reveal change", glsl::kRevealChangePass}, {"motion", glsl::kMotionPass},
      {"physics", glsl::kPhysicsPass},     {"rest", glsl::kRestPass},
      {"rest box", glsl::kRestBoxPass},    {"inertia", glsl::kInertiaPass},
      {"mark", glsl::kMarkPass},           {"reveal blocks", glsl::kRevealBlocksPass},
      {"reveal any", glsl::kRevealAnyPass}, {"source", glsl::kSourcePass},
      {"debris simulate", glsl::kDebrisSimulate}, {"debris atlas", glsl::kDebrisAtlas},
      {"debris render", glsl::kDebrisRender}, {"debris bins", glsl::kDebrisBins},
      {"debris alive", glsl::kDebrisAlive}, {"debris scene", glsl::kDebrisScene},
  };
  for (const auto& [name, text] : names)
    if (fragment.find(Body(text)) != std::string::npos) return name;
  if (fragment.find("uniform sampler2D src;\nvoid main() { fragColor = texture(src, uv); }") != std::string::npos)
    return "copy";
  return "main";
}

// ---------------------------------------------------------------- step 2: compiling on RADV

// The statement that starts at `at` (a for, while or do loop, a block or a plain statement): the
// end of it.
size_t StatementEnd(const std::string& s, size_t at);

size_t Matching(const std::string& s, size_t open, char a, char b) {
  int depth = 0;
  for (size_t i = open; i < s.size(); ++i) {
    if (s[i] == a) ++depth;
    if (s[i] == b && --depth == 0) return i + 1;
  }
  return std::string::npos;
}

size_t SkipSpace(const std::string& s, size_t i) {
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

size_t StatementEnd(const std::string& s, size_t at) {
  at = SkipSpace(s, at);
  if (at >= s.size()) return std::string::npos;
  if (s[at] == '{') return Matching(s, at, '{', '}');
  if (s.compare(at, 3, "for") == 0 || s.compare(at, 5, "while") == 0) {
    const size_t close = Matching(s, s.find('(', at), '(', ')');
    return close == std::string::npos ? close : StatementEnd(s, close);
  }
  if (s.compare(at, 2, "do") == 0) {
    const size_t body = StatementEnd(s, at + 2);
    if (body == std::string::npos) return body;
    const size_t cond = Matching(s, s.find('(', body), '(', ')');
    return cond == std::string::npos ? cond : s.find(';', cond) + 1;
  }
  const size_t semi = s.find(';', at);
  return semi == std::string::npos ? semi : semi + 1;
}

// The text with the loop at `marker` left out; empty when the marker is not there.
std::string WithoutLoop(const std::string& text, const char* marker) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) return "";
  const size_t end = StatementEnd(text, at);
  if (end == std::string::npos) return "";
  return text.substr(0, at) + ";" + text.substr(end);
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<uint32_t> ReadWords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

// What the pipeline layout and the fixed-function state need from a stage's SPIR-V: its
// descriptors (set, binding, whether a uniform block), its input locations (vertex) and its
// output locations (fragment).
struct Interface {
  struct Descriptor {
    uint32_t set, binding;
    bool block;
  };
  std::vector<Descriptor> descriptors;
  std::set<uint32_t> inputs, outputs;
};

Interface Reflect(const std::vector<uint32_t>& words) {
  Interface out;
  std::map<uint32_t, uint32_t> set, binding, location;
  std::map<uint32_t, uint32_t> storage;
  std::set<uint32_t> builtin;
  for (size_t i = 5; i < words.size();) {
    const uint32_t op = words[i] & 0xFFFF, count = words[i] >> 16;
    if (count == 0) break;
    if (op == 71 && count >= 4) {  // OpDecorate
      const uint32_t id = words[i + 1], decoration = words[i + 2];
      if (decoration == 34) set[id] = words[i + 3];
      if (decoration == 33) binding[id] = words[i + 3];
      if (decoration == 30) location[id] = words[i + 3];
      if (decoration == 11) builtin.insert(id);
    }
    if (op == 59 && count >= 4) storage[words[i + 2]] = words[i + 3];  // OpVariable
    i += count;
  }
  for (const auto& [id, cls] : storage) {
    if ((cls == 0 || cls == 2) && binding.count(id)) out.descriptors.push_back({set[id], binding[id], cls == 2});
    if (cls == 1 && location.count(id) && !builtin.count(id)) out.inputs.insert(location[id]);
    if (cls == 3 && location.count(id) && !builtin.count(id)) out.outputs.insert(location[id]);
  }
  return out;
}

// A Vulkan structure of the given type with every other member zero.
template <typename T>
T Vk(VkStructureType type) {
  T t{};
  t.sType = type;
  return t;
}

#define VK_OK(call)                                                          \
  do {                                                                       \
    const VkResult vkResult = (call);                                        \
    if (vkResult != VK_SUCCESS) {                                            \
      std::fprintf(stderr, "gpu_cost: %s failed (%d)\n", #call, vkResult);   \
      return 1;                                                              \
    }                                                                        \
  } while (0)

// Builds every job of DIR/jobs.txt ("name vert.spv frag.spv" a line) on the device the
// environment gives and writes "name key=value ..." lines of the fragment stage's statistics.
int CompileJobs(const std::string& dir, const std::string& family) {
  auto app = Vk<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.apiVersion = VK_API_VERSION_1_2;
  app.pApplicationName = "gpu_cost";
  auto ici = Vk<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  ici.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  VK_OK(vkCreateInstance(&ici, nullptr, &instance));
  uint32_t count = 1;
  VkPhysicalDevice gpu = VK_NULL_HANDLE;
  const VkResult listed = vkEnumeratePhysicalDevices(instance, &count, &gpu);
  if ((listed != VK_SUCCESS && listed != VK_INCOMPLETE) || count == 0) {
    std::fprintf(stderr, "gpu_cost: no Vulkan device for %s\n", family.c_str());
    return 1;
  }
  VkPhysicalDeviceProperties props;
  vkGetPhysicalDeviceProperties(gpu, &props);
  const float priority = 1.0f;
  auto queue = Vk<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  auto stats = Vk<VkPhysicalDevicePipelineExecutablePropertiesFeaturesKHR>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PIPELINE_EXECUTABLE_PROPERTIES_FEATURES_KHR);
  stats.pipelineExecutableInfo = VK_TRUE;
  const char* extensions[] = {VK_KHR_PIPELINE_EXECUTABLE_PROPERTIES_EXTENSION_NAME};
  auto dci = Vk<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  dci.pNext = &stats;
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &queue;
  dci.enabledExtensionCount = 1;
  dci.ppEnabledExtensionNames = extensions;
  VkDevice device = VK_NULL_HANDLE;
  VK_OK(vkCreateDevice(gpu, &dci, nullptr, &device));
  auto getProperties = reinterpret_cast<PFN_vkGetPipelineExecutablePropertiesKHR>(
      vkGetDeviceProcAddr(device, "vkGetPipelineExecutablePropertiesKHR"));
  auto getStatistics = reinterpret_cast<PFN_vkGetPipelineExecutableStatisticsKHR>(
      vkGetDeviceProcAddr(device, "vkGetPipelineExecutableStatisticsKHR"));
  if (!getProperties || !getStatistics) {
    std::fprintf(stderr, "gpu_cost: %s offers no pipeline statistics\n", props.deviceName);
    return 1;
  }
  std::ifstream jobs(dir + "/jobs.txt");
  std::ofstream out(dir + "/stats-" + family + ".txt");
  out << "# " << props.deviceName << "\n";
  std::string name, vertPath, fragPath;
  while (jobs >> name >> vertPath >> fragPath) {
    const std::vector<uint32_t> vert = ReadWords(vertPath), frag = ReadWords(fragPath);
    const Interface vi = Reflect(vert), fi = Reflect(frag);
    // Descriptor set layouts: every set either stage names, bindings as the stages declare them.
    std::map<uint32_t, std::vector<VkDescriptorSetLayoutBinding>> sets;
    for (const Interface* in : {&vi, &fi})
      for (const auto& d : in->descriptors) {
        auto& list = sets[d.set];
        if (std::any_of(list.begin(), list.end(), [&](const auto& b) { return b.binding == d.binding; })) continue;
        list.push_back({d.binding, d.block ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                        1, VK_SHADER_STAGE_ALL_GRAPHICS, nullptr});
      }
    const uint32_t setCount = sets.empty() ? 0 : sets.rbegin()->first + 1;
    std::vector<VkDescriptorSetLayout> layouts(setCount);
    for (uint32_t s = 0; s < setCount; ++s) {
      auto lci = Vk<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
      lci.bindingCount = static_cast<uint32_t>(sets[s].size());
      lci.pBindings = sets[s].data();
      VK_OK(vkCreateDescriptorSetLayout(device, &lci, nullptr, &layouts[s]));
    }
    auto plci = Vk<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    plci.setLayoutCount = setCount;
    plci.pSetLayouts = layouts.data();
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VK_OK(vkCreatePipelineLayout(device, &plci, nullptr, &layout));

    // One RGBA8 attachment per fragment output.
    const uint32_t colours = fi.outputs.empty() ? 1 : *fi.outputs.rbegin() + 1;
    std::vector<VkAttachmentDescription> attachments(colours);
    std::vector<VkAttachmentReference> refs(colours);
    std::vector<VkPipelineColorBlendAttachmentState> blends(colours);
    for (uint32_t c = 0; c < colours; ++c) {
      attachments[c] = {0,
                        VK_FORMAT_R8G8B8A8_UNORM,
                        VK_SAMPLE_COUNT_1_BIT,
                        VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                        VK_ATTACHMENT_STORE_OP_STORE,
                        VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                        VK_ATTACHMENT_STORE_OP_DONT_CARE,
                        VK_IMAGE_LAYOUT_UNDEFINED,
                        VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
      refs[c] = {c, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
      blends[c] = {};
      blends[c].colorWriteMask = 0xF;
    }
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = colours;
    subpass.pColorAttachments = refs.data();
    auto rpci = Vk<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    rpci.attachmentCount = colours;
    rpci.pAttachments = attachments.data();
    rpci.subpassCount = 1;
    rpci.pSubpasses = &subpass;
    VkRenderPass pass = VK_NULL_HANDLE;
    VK_OK(vkCreateRenderPass(device, &rpci, nullptr, &pass));

    VkShaderModule modules[2] = {};
    const std::vector<uint32_t>* code[2] = {&vert, &frag};
    VkPipelineShaderStageCreateInfo stages[2] = {};
    for (int s = 0; s < 2; ++s) {
      auto mci = Vk<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
      mci.codeSize = code[s]->size() * 4;
      mci.pCode = code[s]->data();
      VK_OK(vkCreateShaderModule(device, &mci, nullptr, &modules[s]));
      stages[s] = Vk<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
      stages[s].stage = s == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
      stages[s].module = modules[s];
      stages[s].pName = "main";
    }
    std::vector<VkVertexInputAttributeDescription> attributes;
    for (uint32_t location : vi.inputs) attributes.push_back({location, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0});
    VkVertexInputBindingDescription binding{0, 16, VK_VERTEX_INPUT_RATE_VERTEX};
    auto input = Vk<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    input.vertexBindingDescriptionCount = attributes.empty() ? 0 : 1;
    input.pVertexBindingDescriptions = &binding;
    input.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
    input.pVertexAttributeDescriptions = attributes.data();
    auto assembly = Vk<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkViewport viewport{0, 0, 64, 64, 0, 1};
    VkRect2D scissor{{0, 0}, {64, 64}};
    auto view = Vk<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    view.viewportCount = 1;
    view.pViewports = &viewport;
    view.scissorCount = 1;
    view.pScissors = &scissor;
    auto raster = Vk<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    raster.lineWidth = 1;
    auto multisample = Vk<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    auto blend = Vk<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    blend.attachmentCount = colours;
    blend.pAttachments = blends.data();
    auto gci = Vk<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    gci.flags = VK_PIPELINE_CREATE_CAPTURE_STATISTICS_BIT_KHR;
    gci.stageCount = 2;
    gci.pStages = stages;
    gci.pVertexInputState = &input;
    gci.pInputAssemblyState = &assembly;
    gci.pViewportState = &view;
    gci.pRasterizationState = &raster;
    gci.pMultisampleState = &multisample;
    gci.pColorBlendState = &blend;
    gci.layout = layout;
    gci.renderPass = pass;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VK_OK(vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &gci, nullptr, &pipeline));

    auto info = Vk<VkPipelineInfoKHR>(VK_STRUCTURE_TYPE_PIPELINE_INFO_KHR);
    info.pipeline = pipeline;
    uint32_t executables = 0;
    VK_OK(getProperties(device, &info, &executables, nullptr));
    std::vector<VkPipelineExecutablePropertiesKHR> list(executables, Vk<VkPipelineExecutablePropertiesKHR>(VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_PROPERTIES_KHR));
    VK_OK(getProperties(device, &info, &executables, list.data()));
    for (uint32_t e = 0; e < executables; ++e) {
      if (!(list[e].stages & VK_SHADER_STAGE_FRAGMENT_BIT)) continue;
      auto which = Vk<VkPipelineExecutableInfoKHR>(VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INFO_KHR);
      which.pipeline = pipeline;
      which.executableIndex = e;
      uint32_t n = 0;
      VK_OK(getStatistics(device, &which, &n, nullptr));
      std::vector<VkPipelineExecutableStatisticKHR> values(n, Vk<VkPipelineExecutableStatisticKHR>(VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_STATISTIC_KHR));
      VK_OK(getStatistics(device, &which, &n, values.data()));
      out << name;
      for (const auto& v : values) {
        std::string key = v.name;
        std::replace(key.begin(), key.end(), ' ', '_');
        double value = 0;
        switch (v.format) {
          case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_BOOL32_KHR: value = v.value.b32; break;
          case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_INT64_KHR: value = static_cast<double>(v.value.i64); break;
          case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_UINT64_KHR: value = static_cast<double>(v.value.u64); break;
          case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_FLOAT64_KHR: value = v.value.f64; break;
          default: break;
        }
        out << ' ' << key << '=' << value;
      }
      out << "\n";
    }
    vkDestroyPipeline(device, pipeline, nullptr);
    for (VkShaderModule m : modules) vkDestroyShaderModule(device, m, nullptr);
    vkDestroyRenderPass(device, pass, nullptr);
    vkDestroyPipelineLayout(device, layout, nullptr);
    for (VkDescriptorSetLayout l : layouts) vkDestroyDescriptorSetLayout(device, l, nullptr);
  }
  vkDestroyDevice(device, nullptr);
  vkDestroyInstance(instance, nullptr);
  return out ? 0 : 1;
}

// Converts a stage to SPIR-V; false with a note when glslangValidator refuses it.
bool ToSpirv(const std::string& path, const char* stage, const std::string& spv) {
  const std::string command = std::string("glslangValidator -V -R --amb --aml --target-env vulkan1.2 ") +
                              (std::strcmp(stage, "vert") == 0 ? "--rsb vert 1 " : "") + "-S " + stage + " -o '" + spv +
                              "' '" + path + "' > '" + path + ".log' 2>&1";
  if (Run(command)) return true;
  std::fprintf(stderr, "gpu_cost: glslangValidator refuses %s (see %s.log)\n", path.c_str(), path.c_str());
  return false;
}

// ---------------------------------------------------------------- step 3: the model

struct Stats {
  double instructions = 0, vgprs = 0, waves = 0, spills = 0, latency = 0, throughput = 0, branches = 0;
};

// The compiled programs: for each one its statistics as built and with the listed loops left
// out one after another.
struct Program {
  GLuint id = 0;
  std::string name;
  std::vector<int> loops;               // indices in Loops(), in removal order
  std::map<std::string, std::vector<Stats>> stats;  // family: [0] as built, [k] with loops[0..k-1] left out
};

std::map<std::string, Stats> ReadStats(const std::string& path) {
  std::map<std::string, Stats> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name, pair;
    words >> name;
    Stats s;
    while (words >> pair) {
      const size_t eq = pair.find('=');
      const std::string key = pair.substr(0, eq);
      const double v = std::atof(pair.c_str() + eq + 1);
      if (key == "Instructions") s.instructions = v;
      if (key == "VGPRs") s.vgprs = v;
      if (key == "Subgroups_per_SIMD") s.waves = v;
      if (key == "Spilled_SGPRs" || key == "Spilled_VGPRs") s.spills += v;
      if (key == "Latency") s.latency = v;
      if (key == "Inverse_Throughput") s.throughput = v;
      if (key == "Branches") s.branches = v;
    }
    out[name] = s;
  }
  return out;
}

struct Cost {
  double us = 0;         // the estimate
  double latencyUs = 0;  // one wave, true turns
  double issueUs = 0;    // every wave's issue over the SIMDs
  double memoryUs = 0;   // bytes over the bandwidth
};

Cost DrawCost(const Program& p, const DrawRecord& d, const Family& f) {
  const std::vector<Stats>& s = p.stats.at(f.name);
  double latency = s.back().latency, throughput = s.back().throughput;
  for (size_t k = 0; k < p.loops.size(); ++k) {
    const Loop& loop = Loops()[static_cast<size_t>(p.loops[k])];
    Turns t;
    for (const auto& [index, turns] : d.loops)
      if (index == p.loops[k]) t = turns;
    const bool unrolled = s[k].branches == s[k + 1].branches;
    latency += (s[k].latency - s[k + 1].latency) * (unrolled ? 1.0 : t.max / loop.aco);
    throughput += (s[k].throughput - s[k + 1].throughput) * (unrolled ? 1.0 : t.mean / loop.aco);
  }
  const double cyclesPerUs = f.ghz * 1000.0;
  Cost c;
  c.issueUs = std::ceil(d.fragments / 64.0) * throughput / f.simds / cyclesPerUs;
  c.latencyUs = latency / cyclesPerUs;
  c.memoryUs = (d.bytesRead + d.bytesWritten) / (f.gbPerSecond * 1000.0);
  c.us = std::max({c.issueUs, c.latencyUs, c.memoryUs});
  return c;
}

// ---------------------------------------------------------------- the budgets of --check

constexpr double kFewFragments = 64 * 160;  // less than one wave per SIMD of navi21
constexpr double kFewFragmentsUs = 20.0;   // the most such a pass may cost on navi21
// The most a standard configuration's frame may cost on navi21, in copy passes of its size.
constexpr double kFrameCopies1080 = 10.0;
constexpr double kFrameCopies4K = 8.0;
// "Motion" moving or still: at most the defaults' frame plus this much, in ms.
constexpr double kMotionOverDefaultsMs = 0.1;

int Main(int argc, char** argv) {
  bool check = false, quick = false;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0)
      check = true;
    else if (std::strcmp(argv[i], "--quick") == 0)
      quick = true;
    else
      dir = argv[i];
  }
  if (dir.empty()) {
    char pattern[] = "/tmp/gpu_cost.XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) return 1;
    dir = made;
  }
  Run("mkdir -p '" + dir + "'");

  std::vector<Frame> frames;
  std::string error;
  if (!RecordFrames(frames, quick, error)) {
    std::fprintf(stderr, "gpu_cost: %s\n", error.c_str());
    return 1;
  }

  // Step 2: texts, SPIR-V and the jobs.
  std::map<GLuint, Program> programs;
  std::ofstream jobs(dir + "/jobs.txt");
  for (const auto& [id, fragment] : recorder.fragment) {
    Program& p = programs[id];
    p.id = id;
    p.name = ProgramName(fragment);
    const std::string base = dir + "/p" + std::to_string(id);
    Write(base + ".vert", recorder.vertex[id]);
    if (!ToSpirv(base + ".vert", "vert", base + ".vert.spv")) return 1;
    std::string text = fragment;
    for (int k = 0;; ++k) {
      const std::string path = base + "_" + std::to_string(k) + ".frag";
      Write(path, text);
      if (!ToSpirv(path, "frag", path + ".spv")) return 1;
      jobs << "p" << id << "_" << k << " " << base << ".vert.spv " << path << ".spv\n";
      // The next listed loop this text still has.
      std::string next;
      for (size_t l = 0; l < Loops().size() && next.empty(); ++l) {
        if (std::find(p.loops.begin(), p.loops.end(), static_cast<int>(l)) != p.loops.end()) continue;
        next = WithoutLoop(text, Loops()[l].marker);
        if (!next.empty()) p.loops.push_back(static_cast<int>(l));
      }
      if (next.empty()) break;
      text = next;
    }
  }
  jobs.close();
  for (const Family& f : kFamilies) {
    const std::string command = "VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/radeon_icd.x86_64.json RADV_FORCE_FAMILY=" +
                                std::string(f.name) + " RADV_DEBUG=nocache '" + argv[0] + "' compile '" + dir + "' " +
                                f.name;
    if (!Run(command)) {
      std::fprintf(stderr, "gpu_cost: compiling for %s failed\n", f.name);
      return 1;
    }
    const std::map<std::string, Stats> stats = ReadStats(dir + "/stats-" + f.name + ".txt");
    for (auto& [id, p] : programs)
      for (size_t k = 0; k <= p.loops.size(); ++k) {
        const auto found = stats.find("p" + std::to_string(id) + "_" + std::to_string(k));
        if (found == stats.end()) {
          std::fprintf(stderr, "gpu_cost: no statistics for program %u (%s) on %s\n", id, p.name.c_str(), f.name);
          return 1;
        }
        p.stats[f.name].push_back(found->second);
      }
  }

  // Step 3: the tables.
  std::vector<std::string> failures;
  std::printf("gpu_cost: AMD's shader compiler (ACO, Mesa RADV without hardware), fragment stage of every program\n"
              "the frames below use; latency and inverse throughput in cycles as ACO gives them (8 turns a loop)\n");
  for (const Family& f : kFamilies) {
    std::printf("\n%s\n%-5s %-16s %7s %6s %6s %6s %10s %10s\n", f.label, "id", "program", "instrs", "vgprs", "waves",
                "spills", "latency", "inv.thr.");
    for (const auto& [id, p] : programs) {
      const Stats& s = p.stats.at(f.name).front();
      std::printf("%-5u %-16s %7.0f %6.0f %6.0f %6.0f %10.0f %10.0f\n", id, p.name.c_str(), s.instructions, s.vgprs,
                  s.waves, s.spills, s.latency, s.throughput);
      if (s.spills > 0)
        failures.push_back("program " + std::to_string(id) + " (" + p.name + ") spills " +
                           std::to_string(static_cast<int>(s.spills)) + " registers on " + f.name);
    }
  }

  // Per configuration: the passes, then the groups and the frame.
  std::map<std::pair<std::string, int>, double> frameMs;  // (config, width), navi21
  std::map<int, double> copyMs;
  for (const Family& f : kFamilies) {
    std::printf("\nframe model, %s: us per pass = max(waves x inv.thr. / SIMDs, latency of one wave, bytes / bandwidth)\n"
                "with the loops at their true turns; groups as the pass timer names them\n",
                f.label);
    double copy[2] = {0, 0};
    for (const Frame& frame : frames)
      if (frame.config == "copy")
        for (const DrawRecord& d : frame.draws) copy[frame.w > 1920] += DrawCost(programs.at(d.program), d, f).us;
    if (&f == &kFamilies[0]) copyMs = {{1920, copy[0] / 1000.0}, {3840, copy[1] / 1000.0}};
    for (const Frame& frame : frames) {
      if (frame.config == "copy") continue;
      std::printf("\n%s, %dx%d\n%-7s %-16s %10s %6s %-16s %9s %9s %9s %9s\n", frame.config.c_str(), frame.w, frame.h,
                  "group", "program", "fragments", "draws", "turns (mean/max)", "issue us", "lat. us", "mem. us",
                  "us");
      double groups[kCopyGroup + 1] = {};
      double total = 0;
      // Consecutive draws of one program in one group and size are one row.
      for (size_t i = 0; i < frame.draws.size();) {
        const DrawRecord& d = frame.draws[i];
        const Program& p = programs.at(d.program);
        size_t j = i;
        double us = 0;
        Cost sum;
        while (j < frame.draws.size() && frame.draws[j].program == d.program && frame.draws[j].group == d.group &&
               frame.draws[j].fragments == d.fragments) {
          const Cost c = DrawCost(p, frame.draws[j], f);
          us += c.us;
          sum.issueUs += c.issueUs;
          sum.latencyUs += c.latencyUs;
          sum.memoryUs += c.memoryUs;
          if (&f == &kFamilies[0] && d.fragments < kFewFragments && c.us > kFewFragmentsUs) {
            char line[256];
            std::snprintf(line, sizeof line, "%s %dx%d: pass %s of %.0f fragments costs %.1f us (over %.0f us)",
                          frame.config.c_str(), frame.w, frame.h, p.name.c_str(), d.fragments, c.us, kFewFragmentsUs);
            failures.push_back(line);
          }
          ++j;
        }
        std::string turns;
        for (const auto& [index, t] : d.loops) {
          char part[48];
          std::snprintf(part, sizeof part, "%s%.0f/%.0f", turns.empty() ? "" : " ", t.mean, t.max);
          turns += part;
        }
        std::printf("%-7s %-16s %10.0f %6zu %-16s %9.2f %9.2f %9.2f %9.2f\n",
                    d.group >= 0 ? kGroupNames[d.group] : "-", p.name.c_str(), d.fragments, j - i,
                    turns.empty() ? "-" : turns.c_str(), sum.issueUs, sum.latencyUs, sum.memoryUs, us);
        if (d.group >= 0) groups[d.group] += us;
        total += us;
        i = j;
      }
      std::printf("groups us:");
      for (int g = 0; g < kCopyGroup; ++g)
        if (groups[g] > 0) std::printf(" %s %.1f", kGroupNames[g], groups[g]);
      const double c = copy[frame.w > 1920];
      std::printf("\nframe %.3f ms = %.1f copy passes (copy %.3f ms)\n", total / 1000.0, total / c, c / 1000.0);
      if (&f == &kFamilies[0]) frameMs[{frame.config, frame.w}] = total / 1000.0;
    }
  }

  // The summary: every configuration on both families, relative to the defaults.
  std::printf("\nsummary at 1920x1080: ms per frame, relative to the defaults\n%-18s", "config");
  for (const Family& f : kFamilies) std::printf(" %11s %8s", f.name, "x dflt");
  std::printf("\n");
  std::map<std::string, std::map<std::string, double>> perFamily;
  for (const Family& f : kFamilies)
    for (const Frame& frame : frames) {
      if (frame.w != 1920 || frame.config == "copy") continue;
      double us = 0;
      for (const DrawRecord& d : frame.draws) us += DrawCost(programs.at(d.program), d, f).us;
      perFamily[frame.config][f.name] = us / 1000.0;
    }
  for (const Config& config : Configs()) {
    if (!perFamily.count(config.name)) continue;
    std::printf("%-18s", config.name);
    for (const Family& f : kFamilies)
      std::printf(" %11.3f %8.2f", perFamily[config.name][f.name],
                  perFamily[config.name][f.name] / perFamily["defaults"][f.name]);
    std::printf("\n");
  }

  // Budgets on navi21.
  for (const auto& [key, ms] : frameMs) {
    const double copies = ms / copyMs[key.second];
    const double budget = key.second > 1920 ? kFrameCopies4K : kFrameCopies1080;
    if (copies > budget) {
      char line[256];
      std::snprintf(line, sizeof line, "%s at width %d: frame %.3f ms = %.1f copy passes (budget %.0f)",
                    key.first.c_str(), key.second, ms, copies, budget);
      failures.push_back(line);
    }
  }
  for (const char* motion : {"Motion", "Motion still"}) {
    const double over = frameMs[{motion, 1920}] - frameMs[{"defaults", 1920}];
    if (over > kMotionOverDefaultsMs) {
      char line[256];
      std::snprintf(line, sizeof line, "%s at 1920x1080: %.3f ms over the defaults' frame (budget %.2f ms)", motion,
                    over, kMotionOverDefaultsMs);
      failures.push_back(line);
    }
  }
  std::printf("\nstatistics and texts in %s\n", dir.c_str());
  if (!check) return 0;
  for (const std::string& f : failures) std::printf("gpu-cost FAIL: %s\n", f.c_str());
  if (failures.empty()) std::printf("gpu-cost: every budget kept\n");
  return failures.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "compile") == 0) return CompileJobs(argv[2], argv[3]);
  return Main(argc, argv);
}
