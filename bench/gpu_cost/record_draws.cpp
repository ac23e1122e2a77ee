// Recording the draws. The link wraps every glDrawArrays of the program and the pass timer's
// group switches; the conditional render entry points are hooked through GLEW's pointers.
#include "record_draws.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "bench_util.h"
#include "draw_reach.h"
#include "debris_glsl.h"
#include "effects/kemo_sunwraith.h"
#include "framework_glsl.h"
#include "gl_context.h"
#include "gl_helpers.h"
#include "loops.h"
#include "sample.h"
#include "shader.h"

namespace gpucost {

// Returns 0 both when the program has no such sampler and when its unit has no 2D texture bound; w
// and h are zeroed first so the caller sees 0 x 0 either way. Bytes per texel are the four channel
// sizes summed and divided by 8. For example, an RGBA16F texture gives 16 x 4 = 64 bits, which is
// 8 bytes. When no texture is bound, *bytesPerTexel is left untouched.
GLuint DrawState::Texture(const char* sampler, int& w, int& h, double* bytesPerTexel) const {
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

// Yields 0 for a name that is not an active uniform of the program, so a turns function cannot
// tell a missing uniform from one set to 0.
double DrawState::Uniform(const char* name) const {
  const GLint at = glGetUniformLocation(program, name);
  GLfloat v = 0;
  if (at >= 0) glGetUniformfv(program, at, &v);
  return v;
}

int DrawState::UniformInt(const char* name) const {
  const GLint at = glGetUniformLocation(program, name);
  GLint v = 0;
  if (at >= 0) glGetUniformiv(program, at, &v);
  return v;
}

// The buffer holds w x h x 4 floats, matching GL_RGBA with GL_FLOAT. The width is widened to
// size_t before the multiply so large sizes do not overflow int. The texture is bound on unit 0
// only for the read, and both that unit's binding and the active unit are put back afterwards.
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

namespace {

// State shared by the wrapped glDrawArrays, the PassTimer wrapper, the conditional render hooks
// and RecordFrame(s). `on` gates recording, and `group` follows PassTimer::Begin. `draws` is
// cleared per frame. The program texts are never cleared, so every program any recorded frame used
// reaches the Recording.
struct Recorder {
  bool on = false;
  int group = -1;
  GLuint condition = 0;  // the query a conditional render waits for, 0 outside one
  std::vector<DrawRecord> draws;
  std::map<GLuint, std::string> vertex, fragment;  // every program a recorded draw used
} recorder;

// Bytes per pixel of a colour attachment of the draw framebuffer; 0 without one.
double AttachmentBytes(GLenum attachment) {
  // For example, an RGBA8 attachment gives 8 x 4 = 32 bits, which is 4 bytes a pixel.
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

// Takes up to four attached shaders and returns the source of the first one of the requested
// stage, or "" when there is none. The reported length counts the terminating NUL. max(length, 1)
// keeps the buffer non-empty when the length is 0, and the resize to strlen drops the NUL.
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

// Caches texts by program id; only the fragment map is checked because both maps are always filled
// together. A program registered in ffgl::SharedPrograms takes its registered texts. Any other
// program's texts are read back from GL.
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

// Draws issued with no program bound are not recorded.
void RecordDraw(GLenum mode, GLint first, GLsizei count) {
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  if (!program) return;
  if (recorder.condition) {
    GLuint passed = 0;
    // GL_QUERY_RESULT blocks until the query is done. A draw is therefore recorded only when its
    // conditional render's query counted samples, which is the case in which GL runs it.
    glGetQueryObjectuiv(recorder.condition, GL_QUERY_RESULT, &passed);
    if (!passed) return;  // the GPU leaves it out
  }
  DrawRecord r;
  r.group = recorder.group;
  r.program = static_cast<GLuint>(program);
  RememberProgram(r.program);
  const DrawState state{r.program};
  Reach reach;
  const bool reached =
      MeasureReach(r.program, recorder.vertex[r.program], recorder.fragment[r.program], mode, first, count, reach);
  GLint view[4] = {};
  glGetIntegerv(GL_VIEWPORT, view);
  // Without a reach measurement, every pixel of the viewport counts. At 1920 x 1080 that is
  // 2,073,600 fragments.
  r.fragments = reached ? reach.fragments : static_cast<double>(view[2]) * view[3];
  GLboolean mask[4] = {};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  double outBytes = 0;
  // With all four colour channels masked off, nothing is counted as written. Otherwise the bytes a
  // pixel of each of the eight draw buffers in use are summed.
  if (mask[0] || mask[1] || mask[2] || mask[3])
    for (GLenum i = 0; i < 8; ++i) {
      GLint buffer = GL_NONE;
      glGetIntegerv(GL_DRAW_BUFFER0 + i, &buffer);
      if (buffer != GL_NONE) outBytes += AttachmentBytes(static_cast<GLenum>(buffer));
    }
  // For example, one RGBA8 target with 2,073,600 fragments gives 4 x 2,073,600 = 8,294,400 bytes
  // written.
  r.bytesWritten = outBytes * r.fragments;
  // Each sampled texture is read once from memory, the blocks its reached texels sit in (re-reads
  // are the caches'); without the variant, the whole texture.
  GLint uniforms = 0;
  glGetProgramiv(r.program, GL_ACTIVE_UNIFORMS, &uniforms);
  for (GLint i = 0; i < uniforms; ++i) {
    char name[256];
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(r.program, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
    if (type != GL_SAMPLER_2D) continue;
    int w = 0, h = 0;
    double texel = 0;
    if (!state.Texture(name, w, h, &texel)) continue;
    // Without a reach measurement, a 1920 x 1080 RGBA16F texture counts 1920 x 1080 x 8 =
    // 16,588,800 bytes.
    r.bytesRead += reached ? reach.bytes[name] : static_cast<double>(w) * h * texel;
  }
  const std::string& text = recorder.fragment[r.program];
  // A loop applies to this draw when its marker text occurs in the fragment source. Its index in
  // Loops() is kept so the cost model can find its ACO weight later. Its turns are evaluated now,
  // while this draw's textures and uniforms are still bound.
  for (size_t k = 0; k < Loops().size(); ++k)
    if (text.find(Loops()[k].marker) != std::string::npos) r.loops.emplace_back(static_cast<int>(k), Loops()[k].turns(state));
  recorder.draws.push_back(std::move(r));
}

// GLEW's own entry points, saved before ours replace them, so the hooks can forward to the driver.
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
  // Each pointer is replaced only when it is not already ours. Saving our own hook as the "real"
  // one would make the hook call itself.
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
}  // namespace gpucost

using gpucost::recorder;

// The link wraps every glDrawArrays of this program (-Wl,--wrap) and the pass timer's group
// switches, so each draw is recorded with its group.
extern "C" {
// The draw is recorded before it is forwarded, so the queried state is the one this draw uses.
// While `on` is false, calls pass straight through.
void __wrap_glDrawArrays(GLenum mode, GLint first, GLsizei count) {
  if (recorder.on) gpucost::RecordDraw(mode, first, count);
  __real_glDrawArrays(mode, first, count);
}
void __real__ZN4diag9PassTimer5BeginEi(diag::PassTimer* timer, int pass);
// The wrapped symbol is diag::PassTimer::Begin(int). Its pass number becomes the group of the
// draws that follow.
void __wrap__ZN4diag9PassTimer5BeginEi(diag::PassTimer* timer, int pass) {
  recorder.group = pass;
  __real__ZN4diag9PassTimer5BeginEi(timer, pass);
}
}

namespace gpucost {

// Built once, on first call. Each setting is a parameter name and the value handed to SetValue.
const std::vector<Config>& Configs() {
  // "Sparks" is the material of the combinations: debris at its fullest.
  static const std::vector<Config> configs = {
      {"defaults", {}},
      {"Sparks", {{"Material", 9}, {"Debris", 1}}},
      {"Motion", {{"Motion_Mode", 1}}},
      {"Motion still", {{"Motion_Mode", 1}}, true},
      {"Studio 3D", {{"Studio_3D", 1}}},
      {"Volume 3D", {{"Volume_3D", 1}}},
      {"Clones 4", {{"Clones", 4}}},
      {"Render Scale 50%", {{"Render_Scale", 3}}},
      {"Material Auto", {{"Material", 1}}},
      // What a VJ turns on together.
      {"Motion + Sparks", {{"Motion_Mode", 1}, {"Material", 9}, {"Debris", 1}}},
      {"Studio 3D + Motion + Sparks", {{"Studio_3D", 1}, {"Motion_Mode", 1}, {"Material", 9}, {"Debris", 1}}},
      {"Clones 4 + Volume 3D + Sparks", {{"Clones", 4}, {"Volume_3D", 1}, {"Material", 9}, {"Debris", 1}}},
      // Every switch at its heaviest at once: the most clones, motion, both lights, debris full,
      // the luma key and full-size rendering.
      {"everything",
       {{"Clones", 4},
        {"Motion_Mode", 1},
        {"Studio_3D", 1},
        {"Volume_3D", 1},
        {"Material", 9},
        {"Debris", 1},
        {"Mask_Source", 1},
        {"Render_Scale", 1}}},
  };
  return configs;
}

namespace {

// The last frame is recorded: history past its warm-up, pieces born. The quick check records the
// same frame, so its figures at 1920 x 1080 are the full run's and one budget holds for both.
constexpr int kFrames = 10;

}  // namespace

// Sets the group itself, so draws issued outside any PassTimer pass still carry one. The group is
// reset to -1 afterwards so later stray draws are not charged to it.
void RecordFrame(Recording& out, const std::string& config, int w, int h, int group, const std::function<void()>& draw) {
  HookConditionalRender();
  recorder.on = true;
  recorder.draws.clear();
  recorder.group = group;
  draw();
  recorder.on = false;
  recorder.group = -1;
  out.frames.push_back({config, w, h, recorder.draws});
}

// Both sizes are skipped under kFixtures, and 3840 x 2160 only under kQuick. Each configuration
// gets a fresh effect instance at each size.
bool RecordFrames(Recording& out, Scope scope, const std::function<bool(Recording&, std::string&)>& fixtures,
                  std::string& error) {
  const int count = kFrames;
  auto gl = vexhost::GlContext::Create(error);
  if (!gl) return false;
  std::vector<std::unique_ptr<Kemo_Sunwraith>> effects;  // alive to the end: their programs stay registered
  for (const auto& [W, H] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
    if (scope == Scope::kFixtures || (W > 1920 && scope == Scope::kQuick)) continue;
    std::vector<std::unique_ptr<vexhost::InputTexture>> moving;
    for (int f = 0; f < vexbench::kClipFrames; ++f)
      moving.push_back(std::make_unique<vexhost::InputTexture>(vexhost::SampleFrame(W, H, f * 3)));
    const vexhost::InputTexture still(vexhost::SampleFrame(W, H, 0));
    const vexhost::OutputTarget output(W, H);
    for (const Config& config : Configs()) {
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
      // Only the frame with n == count - 1 is recorded. With kFrames = 10 that frame runs at time
      // 9/60 = 0.15 s with input n % moving.size(). `draws` is cleared each frame, so after the
      // loop it holds the last frame's draws.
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
      out.frames.push_back({config.name, W, H, recorder.draws});
    }
    // The yardstick: a plain copy of the input.
    vexbench::CopyPass copy;
    if (!copy.Build(error)) return false;
    // The copy pass is recorded under kCopyGroup so it never mixes with the effect's timer groups.
    RecordFrame(out, "copy", W, H, kCopyGroup, [&] { copy.Draw(*moving[0], output); });
  }
  // The fixtures run in the same context before the effects are torn down. The program texts are
  // copied only after them, so fixture programs are included.
  const bool drawn = fixtures(out, error);
  // All queued GL work finishes before the effects release their GL objects.
  glFinish();
  for (auto& fx : effects) fx->DeInitGL();
  ReleaseReachPrograms();
  out.vertex = recorder.vertex;
  out.fragment = recorder.fragment;
  return drawn;
}

namespace {

// A fingerprint of a pass's text: everything through the end of the #version line is dropped, and
// at most the next 400 characters are kept. A text without #version is used from its start.
std::string Body(const char* text) {
  std::string s(text);
  const size_t at = s.find("#version");
  if (at != std::string::npos) s.erase(0, s.find('\n', at) + 1);
  return s.substr(0, std::min<size_t>(s.size(), 400));
}

}  // namespace

std::string ProgramName(const std::string& fragment) {
  static const std::vector<std::pair<const char*, const char*>> names = {
      {"mask", glsl::kMaskPass},           {"blur", glsl::kBlurPass},
      {"mask smooth", glsl::kMaskSmoothPass}, {"blit", glsl::kBlitPass},
      {"stabiliser", glsl::kStabiliserPass}, {"reveal", glsl::kRevealPass},
      {"physics", glsl::kPhysicsPass},     {"rest", glsl::kRestPass},
      {"rest box", glsl::kRestBoxPass},    {"inertia", glsl::kInertiaPass},
      {"mark", glsl::kMarkPass},           {"reveal blocks", glsl::kRevealBlocksPass},
      {"reveal any", glsl::kRevealAnyPass}, {"source", glsl::kSourcePass},
      {"debris simulate", glsl::kDebrisSimulate}, {"debris atlas", glsl::kDebrisAtlas},
      {"debris render", glsl::kDebrisRender}, {"debris bins", glsl::kDebrisBins},
      {"debris alive", glsl::kDebrisAlive}, {"debris scene", glsl::kDebrisScene},
  };
  // The first entry whose fingerprint occurs in the fragment text wins, so list order decides when
  // two fingerprints match. A text matching none is the copy pass when it holds the copy shader's
  // body, and "main" otherwise.
  for (const auto& [name, text] : names)
    if (fragment.find(Body(text)) != std::string::npos) return name;
  if (fragment.find("uniform sampler2D src;\nvoid main() { fragColor = texture(src, uv); }") != std::string::npos)
    return "copy";
  return "main";
}

}  // namespace gpucost
