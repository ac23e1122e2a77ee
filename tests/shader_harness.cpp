/*
 * Compiles fragment code in a GL context of its own and draws it over a viewport-filling quad into
 * a float texture whose pixels are read back, with CPU reference functions to compare against. The
 * harness keeps three maps that persist across draws: linked programs keyed by main code, textures
 * keyed by sampler name, and uniform values keyed by name. Draw pushes every stored uniform and
 * binds each active sampler to a unit of its own, falling back to a black texture. Reset restores
 * the parameter defaults, and Eval packs many expression cases into a single one-row draw.
 */
#include "shader_harness.h"

#include <algorithm>
#include <cmath>

#include "sdk_glsl.h"

namespace shadertest {

// Name and default value of each parameter uniform; the order fixes the declaration order in
// FragmentSource, and Reset stores each value as a one-component uniform.
const std::vector<Param>& Parameters() {
  static const std::vector<Param> params = {
      {"Clones", 2.0f},       {"Spread", 0.3f},      {"Scale", 1.08f},      {"Jag", 0.035f},
      {"Bands", 38.0f},       {"Jag_Speed", 8.0f},   {"Clone_Fade", 0.8f},  {"Blur", 11.0f},
      {"Glow", 1.0f},         {"Streaks", 0.6f},     {"Warmth", 0.8f},      {"Pulse", 0.3f},
      {"Volume_3D", 0.0f},    {"Mix", 1.0f},         {"Motion_Mode", 0.0f}, {"Motion", 1.0f},
      {"Motion_Sens", 0.6f},  {"Motion_Decay", 0.92f}, {"Studio_3D", 0.0f}, {"Debris", 0.35f},
      {"Collide", 1.0f},      {"Ground", 1.0f},      {"Material", 0.0f},    {"Edge_Smooth", 0.8f},
      {"Inertia", 1.0f},      {"Scope", 1.0f},       {"Mask_Source", 0.0f}, {"Luma_Key", 0.12f},
      {"Render_Scale", 0.0f},
  };
  return params;
}

// The shared fragment header comes first, then one `uniform float` per parameter, then the
// caller's code, so that code can use every parameter by name.
std::string FragmentSource(const std::string& mainCode) {
  std::string source = glsl::kFragmentHeader;
  for (const Param& p : Parameters()) source += std::string("uniform float ") + p.name + ";\n";
  return source + mainCode;
}

// When a and b are within 1e-20 of each other, the result is a hard step at a instead of a
// division by almost nothing. Example: a 0, b 1, x 0.5 gives t 0.5 and 0.25 × 2 = 0.5.
float SmoothStep(float a, float b, float x) {
  const float d = b - a;
  const float t = std::fabs(d) < 1e-20f ? (x < a ? 0.0f : 1.0f) : std::clamp((x - a) / d, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// Bilinear filtering with texel centres at half-pixel positions and edges clamped, as a
// linear-filtered, edge-clamped texture would give. Example: width 4 and u 0.5 give x 1.5, x0 1
// and fx 0.5, so the result is the mean of texels 1 and 2.
Vec4 SampleLinear(const std::vector<float>& rgba, int width, int height, float u, float v) {
  const float x = u * static_cast<float>(width) - 0.5f;
  const float y = v * static_cast<float>(height) - 0.5f;
  const float x0 = std::floor(x);
  const float y0 = std::floor(y);
  const float fx = x - x0;
  const float fy = y - y0;
  // Indices past either border are clamped to the edge texel; x0 −1 reads texel 0.
  auto texel = [&](float tx, float ty, size_t c) {
    const int i = std::clamp(static_cast<int>(tx), 0, width - 1);
    const int j = std::clamp(static_cast<int>(ty), 0, height - 1);
    return rgba[static_cast<size_t>(j * width + i) * 4 + c];
  };
  Vec4 out{};
  for (size_t c = 0; c < 4; ++c) {
    const float lo = texel(x0, y0, c) * (1 - fx) + texel(x0 + 1, y0, c) * fx;
    const float hi = texel(x0, y0 + 1, c) * (1 - fx) + texel(x0 + 1, y0 + 1, c) * fx;
    out[c] = lo * (1 - fy) + hi * fy;
  }
  return out;
}

namespace {

std::string InfoLog(GLuint object, bool program) {
  GLint length = 0;
  if (program)
    glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  else
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  // A zero length still allocates one byte so the log call has writable room; returning c_str()
  // cuts the string at the log's terminating NUL.
  std::string text(static_cast<size_t>(length > 0 ? length : 1), '\0');
  if (program)
    glGetProgramInfoLog(object, length, nullptr, text.data());
  else
    glGetShaderInfoLog(object, length, nullptr, text.data());
  return text.c_str();
}

// On a failed compile this returns 0 with the info log in log and the shader already deleted.
GLuint CompileStage(GLenum stage, const std::string& text, std::string& log) {
  const GLuint shader = glCreateShader(stage);
  const char* source = text.c_str();
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    log = InfoLog(shader, false);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

// Returns 0 with the failing stage's or link's log in log. The stage objects are deleted right
// after linking; the program keeps the attached stages until it is deleted itself.
GLuint BuildProgram(const std::string& vertexText, const std::string& fragmentText, std::string& log) {
  const GLuint vertex = CompileStage(GL_VERTEX_SHADER, vertexText, log);
  if (!vertex) return 0;
  const GLuint fragment = CompileStage(GL_FRAGMENT_SHADER, fragmentText, log);
  if (!fragment) {
    glDeleteShader(vertex);
    return 0;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    log = InfoLog(program, true);
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

// The context is made by GlContext::Create and the GL calls below rely on it. On failure this
// returns null, and error holds whatever Create put there.
std::unique_ptr<ShaderHarness> ShaderHarness::Create(std::string& error) {
  std::unique_ptr<ShaderHarness> h(new ShaderHarness());
  h->context_ = vexhost::GlContext::Create(error);
  if (!h->context_) return nullptr;

  // Two triangles over the viewport: position xy, then vUV with (0, 0) at the lower left.
  const float quad[] = {-1, -1, 0, 0, 1, -1, 1, 0, 1, 1, 1, 1, -1, -1, 0, 0, 1, 1, 1, 1, -1, 1, 0, 1};
  glGenVertexArrays(1, &h->vao_);
  glBindVertexArray(h->vao_);
  glGenBuffers(1, &h->vbo_);
  glBindBuffer(GL_ARRAY_BUFFER, h->vbo_);
  glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  // Four floats per vertex: attribute 0 takes the position pair and attribute 1 takes the uv pair
  // at a two-float offset.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                        reinterpret_cast<const void*>(2 * sizeof(float)));

  // A 1×1 transparent-black texture that Draw binds to any active sampler with no texture stored
  // under its name.
  const float black[4] = {0, 0, 0, 0};
  glGenTextures(1, &h->zero_);
  glBindTexture(GL_TEXTURE_2D, h->zero_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 1, 1, 0, GL_RGBA, GL_FLOAT, black);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  h->Reset();
  return h;
}

// The harness context is made current first, since another context may be current when the harness
// is destroyed.
ShaderHarness::~ShaderHarness() {
  context_->MakeCurrent();
  for (const auto& p : programs_) glDeleteProgram(p.second);
  for (const auto& t : textures_) glDeleteTextures(1, &t.second);
  glDeleteTextures(1, &zero_);
  glDeleteBuffers(1, &vbo_);
  glDeleteVertexArrays(1, &vao_);
}

// The number of stored components picks glUniform1f or glUniform2f in Draw.
void ShaderHarness::Set(const std::string& name, float v) { uniforms_[name] = {v}; }

void ShaderHarness::Set(const std::string& name, float x, float y) { uniforms_[name] = {x, y}; }

// Finds or creates the texture for a sampler name (a new map entry starts at 0, so it is generated
// once) and leaves it bound with linear filtering and edge clamping, ready for the caller's
// upload.
GLuint ShaderHarness::Texture(const std::string& sampler) {
  GLuint& texture = textures_[sampler];
  if (!texture) glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return texture;
}

void ShaderHarness::SetTexture(const std::string& sampler, int width, int height,
                               const std::vector<float>& rgba) {
  Texture(sampler);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
}

void ShaderHarness::SetTexture8(const std::string& sampler, int width, int height,
                                const std::vector<uint8_t>& rgba) {
  // Byte rows are unpacked with alignment 1, and this setting stays in effect after the call.
  Texture(sampler);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
}

// Programs stay cached; textures, uniforms and maxUV go back to their starting state, so one
// test's inputs cannot leak into the next.
void ShaderHarness::Reset() {
  for (const auto& t : textures_) glDeleteTextures(1, &t.second);
  textures_.clear();
  uniforms_.clear();
  for (const Param& p : Parameters()) Set(p.name, p.value);
  Set("maxUV", 1.0f, 1.0f);
}

// Only successful builds are cached. A failing text is rebuilt on each call, and error_ then holds
// its log.
GLuint ShaderHarness::Program(const std::string& mainCode) {
  const auto found = programs_.find(mainCode);
  if (found != programs_.end()) return found->second;
  const GLuint program = BuildProgram(glsl::kEffectVertex, FragmentSource(mainCode), error_);
  if (program) programs_[mainCode] = program;
  return program;
}

// Each call makes and deletes its own RGBA32F target and framebuffer. resolution is set before the
// stored uniforms, so a stored uniform of that name overrides it. Names the program lacks get
// location −1, which GL ignores.
Image ShaderHarness::Draw(GLuint program, int width, int height) {
  GLuint target = 0;
  GLuint framebuffer = 0;
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  glViewport(0, 0, width, height);
  glUseProgram(program);

  glUniform2f(glGetUniformLocation(program, "resolution"), static_cast<float>(width),
              static_cast<float>(height));
  for (const auto& u : uniforms_) {
    const GLint location = glGetUniformLocation(program, u.first.c_str());
    if (u.second.size() == 1)
      glUniform1f(location, u.second[0]);
    else
      glUniform2f(location, u.second[0], u.second[1]);
  }

  // Every sampler the program uses gets a unit of its own.
  GLint count = 0;
  glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
  GLint unit = 0;
  // Units are handed out from 0 in active-uniform order, so at most as many samplers are bound as
  // the program actually uses.
  for (GLint i = 0; i < count; ++i) {
    char name[256];
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(program, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
    if (type != GL_SAMPLER_2D) continue;
    const auto texture = textures_.find(name);
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, texture != textures_.end() ? texture->second : zero_);
    glUniform1i(glGetUniformLocation(program, name), unit);
    ++unit;
  }

  glBindVertexArray(vao_);
  glDrawArrays(GL_TRIANGLES, 0, 6);

  Image image;
  image.width = width;
  image.height = height;
  // One element per pixel, each receiving the four floats glReadPixels writes for RGBA.
  image.pixels.resize(static_cast<size_t>(width * height));
  glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, image.pixels.data());

  // Each unit used here is unbound again, so the next draw starts without stale bindings.
  for (GLint u = 0; u < unit; ++u) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(u));
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glActiveTexture(GL_TEXTURE0);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &target);
  return image;
}

// An empty Image means the build failed, with the log in error_; clearing error_ first keeps an
// earlier failure from showing through.
Image ShaderHarness::Render(const std::string& effectText, const fx::AssemblyFlags& flags, int width,
                            int height) {
  error_.clear();
  const GLuint program = Program(fx::AssembleMainCode(effectText, flags));
  if (!program) return {};
  return Draw(program, width, height);
}

// caseArgs is n texels wide and three rows high: row 0 holds each case's a, row 1 its b, and row 2
// (x only) the index of its expression in the switch. Example: expressions e1, e2, e1 give indices
// 0, 1, 0 and only two switch cases.
std::vector<Vec4> ShaderHarness::Eval(const std::vector<Case>& cases, const std::string& prelude) {
  // Each distinct expression is compiled once; a case names its expression in a third row.
  std::string text = "uniform sampler2D caseArgs;\n" + prelude +
                     "\nvoid main() {\n"
                     "  int id = int(gl_FragCoord.x);\n"
                     "  vec4 A = texelFetch(caseArgs, ivec2(id, 0), 0);\n"
                     "  vec4 B = texelFetch(caseArgs, ivec2(id, 1), 0);\n"
                     "  switch (int(texelFetch(caseArgs, ivec2(id, 2), 0).x)) {\n";
  const size_t n = cases.size();
  std::vector<float> args(n * 12);
  std::map<std::string, int> exprs;
  for (size_t i = 0; i < n; ++i) {
    // emplace reads the map's size before inserting, so a new expression gets the next index,
    // while a repeated one keeps its first index and adds no case.
    const auto added = exprs.emplace(cases[i].expr, static_cast<int>(exprs.size()));
    if (added.second)
      text += "    case " + std::to_string(added.first->second) + ": fragColor = " + cases[i].expr + "; break;\n";
    for (size_t c = 0; c < 4; ++c) {
      // Row r of case i starts at float (r·n + i)·4.
      args[i * 4 + c] = cases[i].a[c];
      args[(n + i) * 4 + c] = cases[i].b[c];
    }
    args[(2 * n + i) * 4] = static_cast<float>(added.first->second);
  }
  text += "    default: fragColor = vec4(0.0);\n  }\n}\n";
  SetTexture("caseArgs", static_cast<int>(n), 3, args);
  // The target is n pixels wide and one high, so pixel i has gl_FragCoord.x of i + 0.5, and int()
  // turns that back into i.
  return Render(text, fx::AssemblyFlags{}, static_cast<int>(n), 1).pixels;
}

}  // namespace shadertest
