#include "draw_reach.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "record_draws.h"

namespace gpucost {
namespace {

// Put in front of the program's own text (after its #version and #extension lines). The early
// test makes the stencil decide before the shader runs, as a GPU does for a program without
// side effects; each sampling call marks the texels it reads (the 2 x 2 of a filtered read) in
// the region of the buffer kept for textures of that size. Textures of one size share a region:
// each is charged what any of them reached, never less than its own.
constexpr char kPrelude[] = R"(#extension GL_ARB_shader_storage_buffer_object : require
#extension GL_ARB_shader_image_load_store : require
layout(early_fragment_tests) in;
layout(std430, binding = 7) buffer ReachMarks { uint reachFragments; uint reachBits[]; };
uniform ivec3 reachRegions[4];  // width, height, first word of the region
void reachMark(ivec2 size, ivec2 t) {
  // No loop over the regions: llvmpipe's compiler takes minutes over one inside unrolled loops.
  int first = size == reachRegions[0].xy ? reachRegions[0].z
            : size == reachRegions[1].xy ? reachRegions[1].z
            : size == reachRegions[2].xy ? reachRegions[2].z
            : size == reachRegions[3].xy ? reachRegions[3].z : -1;
  if (first < 0) return;
  t = clamp(t, ivec2(0), size - 1);
  int bit = t.y * size.x + t.x;
  atomicOr(reachBits[first + (bit >> 5)], 1u << uint(bit & 31));
}
void reachTap(sampler2D s, vec2 p) {
  ivec2 size = textureSize(s, 0);
  ivec2 a = ivec2(floor(p * vec2(size) - 0.5));
  reachMark(size, a);
  reachMark(size, a + ivec2(1, 0));
  reachMark(size, a + ivec2(0, 1));
  reachMark(size, a + ivec2(1, 1));
}
vec4 reachTexture(sampler2D s, vec2 p) { reachTap(s, p); return texture(s, p); }
vec4 reachTexture(sampler2D s, vec2 p, float bias) { reachTap(s, p); return texture(s, p, bias); }
vec4 reachTextureLod(sampler2D s, vec2 p, float lod) { reachTap(s, p); return textureLod(s, p, lod); }
vec4 reachTexelFetch(sampler2D s, ivec2 t, int lod) { reachMark(textureSize(s, 0), t); return texelFetch(s, t, lod); }
#define texture reachTexture
#define textureLod reachTextureLod
#define texelFetch reachTexelFetch
#define main reachMain
)";

constexpr char kEpilogue[] = R"(
#undef main
void main() {
  atomicAdd(reachFragments, 1u);
  reachMain();
}
)";

constexpr GLuint kBinding = 7;
constexpr int kRegions = 4;

std::map<GLuint, GLuint> variants;  // program: its variant, 0 when it does not build

GLuint Compile(GLenum stage, const std::string& text) {
  const GLuint shader = glCreateShader(stage);
  const char* source = text.c_str();
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[512] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    std::fprintf(stderr, "gpu_cost: the reach variant does not compile: %s\n", log);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

GLuint BuildVariant(GLuint program, const std::string& vertex, const std::string& fragment) {
  size_t at = fragment.find("#version");
  if (at == std::string::npos) return 0;
  at = fragment.find('\n', at) + 1;
  for (size_t e = fragment.find("#extension", at); e != std::string::npos; e = fragment.find("#extension", e + 1))
    at = fragment.find('\n', e) + 1;
  const std::string text = fragment.substr(0, at) + kPrelude + fragment.substr(at) + kEpilogue;
  const GLuint vs = Compile(GL_VERTEX_SHADER, vertex), fs = Compile(GL_FRAGMENT_SHADER, text);
  GLuint variant = 0;
  if (vs && fs) {
    variant = glCreateProgram();
    glAttachShader(variant, vs);
    glAttachShader(variant, fs);
    // The attributes where the program has them.
    GLint attributes = 0;
    glGetProgramiv(program, GL_ACTIVE_ATTRIBUTES, &attributes);
    for (GLint i = 0; i < attributes; ++i) {
      char name[256];
      GLint size = 0;
      GLenum type = 0;
      glGetActiveAttrib(program, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
      const GLint location = glGetAttribLocation(program, name);
      if (location >= 0) glBindAttribLocation(variant, static_cast<GLuint>(location), name);
    }
    glLinkProgram(variant);
    GLint ok = GL_FALSE;
    glGetProgramiv(variant, GL_LINK_STATUS, &ok);
    if (!ok) {
      std::fprintf(stderr, "gpu_cost: the reach variant of program %u does not link\n", program);
      glDeleteProgram(variant);
      variant = 0;
    }
  }
  if (vs) glDeleteShader(vs);
  if (fs) glDeleteShader(fs);
  return variant;
}

// Every uniform value of `from` that `to` has too.
void CopyUniforms(GLuint from, GLuint to) {
  GLint uniforms = 0;
  glGetProgramiv(from, GL_ACTIVE_UNIFORMS, &uniforms);
  for (GLint i = 0; i < uniforms; ++i) {
    char name[256];
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(from, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
    std::string base = name;
    if (base.size() > 3 && base.compare(base.size() - 3, 3, "[0]") == 0) base.resize(base.size() - 3);
    for (GLint k = 0; k < size; ++k) {
      const std::string element = size > 1 ? base + "[" + std::to_string(k) + "]" : std::string(name);
      const GLint src = glGetUniformLocation(from, element.c_str()), dst = glGetUniformLocation(to, element.c_str());
      if (src < 0 || dst < 0) continue;
      GLfloat f[16] = {};
      GLint n[4] = {};
      GLuint u[4] = {};
      switch (type) {
        case GL_FLOAT: glGetUniformfv(from, src, f), glProgramUniform1fv(to, dst, 1, f); break;
        case GL_FLOAT_VEC2: glGetUniformfv(from, src, f), glProgramUniform2fv(to, dst, 1, f); break;
        case GL_FLOAT_VEC3: glGetUniformfv(from, src, f), glProgramUniform3fv(to, dst, 1, f); break;
        case GL_FLOAT_VEC4: glGetUniformfv(from, src, f), glProgramUniform4fv(to, dst, 1, f); break;
        case GL_FLOAT_MAT2: glGetUniformfv(from, src, f), glProgramUniformMatrix2fv(to, dst, 1, GL_FALSE, f); break;
        case GL_FLOAT_MAT3: glGetUniformfv(from, src, f), glProgramUniformMatrix3fv(to, dst, 1, GL_FALSE, f); break;
        case GL_FLOAT_MAT4: glGetUniformfv(from, src, f), glProgramUniformMatrix4fv(to, dst, 1, GL_FALSE, f); break;
        case GL_INT_VEC2: case GL_BOOL_VEC2: glGetUniformiv(from, src, n), glProgramUniform2iv(to, dst, 1, n); break;
        case GL_INT_VEC3: case GL_BOOL_VEC3: glGetUniformiv(from, src, n), glProgramUniform3iv(to, dst, 1, n); break;
        case GL_INT_VEC4: case GL_BOOL_VEC4: glGetUniformiv(from, src, n), glProgramUniform4iv(to, dst, 1, n); break;
        case GL_UNSIGNED_INT: glGetUniformuiv(from, src, u), glProgramUniform1uiv(to, dst, 1, u); break;
        case GL_UNSIGNED_INT_VEC2: glGetUniformuiv(from, src, u), glProgramUniform2uiv(to, dst, 1, u); break;
        case GL_UNSIGNED_INT_VEC3: glGetUniformuiv(from, src, u), glProgramUniform3uiv(to, dst, 1, u); break;
        case GL_UNSIGNED_INT_VEC4: glGetUniformuiv(from, src, u), glProgramUniform4uiv(to, dst, 1, u); break;
        default: glGetUniformiv(from, src, n), glProgramUniform1iv(to, dst, 1, n); break;  // int, bool, samplers
      }
    }
  }
}

// The side of a 64-byte block of texels of `bytes` bytes each, as near square as powers of two go.
void BlockOf(double bytes, int& bw, int& bh) {
  bw = bh = 1;
  while (bw * bh * bytes < 64) (bw <= bh ? bw : bh) *= 2;
}

}  // namespace

bool MeasureReach(GLuint program, const std::string& vertex, const std::string& fragment, GLenum mode, GLint first,
                  GLsizei count, Reach& out) {
  GLint view[4] = {};
  glGetIntegerv(GL_VIEWPORT, view);
  const double area = static_cast<double>(view[2]) * view[3];

  // The sampled textures; those larger than the viewport get a region of the buffer, one per size.
  struct Sampled {
    std::string name;
    int w, h;
    double texel;
  };
  std::vector<Sampled> sampled;
  std::vector<GLint> regions;  // width, height, first word; three a region, unused ones of size 0 x 0
  GLint words = 1;             // the fragment count first
  const DrawState state{program};
  // Under a test every texture is marked: the fragments that pass may reach little of any.
  const bool tested = glIsEnabled(GL_STENCIL_TEST) || glIsEnabled(GL_SCISSOR_TEST) || glIsEnabled(GL_DEPTH_TEST);
  GLint uniforms = 0;
  glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniforms);
  for (GLint i = 0; i < uniforms; ++i) {
    char name[256];
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(program, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
    if (type != GL_SAMPLER_2D) continue;
    Sampled s{name, 0, 0, 0};
    if (!state.Texture(name, s.w, s.h, &s.texel)) continue;
    sampled.push_back(s);
    if (!tested && static_cast<double>(s.w) * s.h <= area) continue;
    bool known = false;
    for (size_t r = 0; r < regions.size(); r += 3) known |= regions[r] == s.w && regions[r + 1] == s.h;
    if (known) continue;
    if (regions.size() / 3 == kRegions) return false;
    regions.insert(regions.end(), {s.w, s.h, words - 1});
    words += static_cast<GLint>((static_cast<long long>(s.w) * s.h + 31) / 32);
  }
  out.fragments = area;
  out.bytes.clear();
  for (const Sampled& s : sampled) out.bytes[s.name] = static_cast<double>(s.w) * s.h * s.texel;
  // A full-viewport draw with no test that drops fragments and no texture larger than itself
  // runs every fragment and is charged every texture whole: no variant needed.
  if (!tested && regions.empty()) return true;

  auto found = variants.find(program);
  if (found == variants.end()) found = variants.emplace(program, BuildVariant(program, vertex, fragment)).first;
  const GLuint variant = found->second;
  if (!variant) return false;

  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
  const std::vector<GLuint> zeros(static_cast<size_t>(words), 0u);
  glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(zeros.size() * 4), zeros.data(), GL_DYNAMIC_READ);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kBinding, buffer);
  CopyUniforms(program, variant);
  std::vector<GLint> table(regions);
  table.resize(3 * kRegions, 0);
  glProgramUniform3iv(variant, glGetUniformLocation(variant, "reachRegions"), kRegions, table.data());

  // Nothing of the picture changes: no colour, depth or stencil written.
  GLboolean colour[8][4] = {}, depth = GL_FALSE;
  GLint stencilFront = 0, stencilBack = 0;
  for (GLuint i = 0; i < 8; ++i) glGetBooleani_v(GL_COLOR_WRITEMASK, i, colour[i]);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depth);
  glGetIntegerv(GL_STENCIL_WRITEMASK, &stencilFront);
  glGetIntegerv(GL_STENCIL_BACK_WRITEMASK, &stencilBack);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glDepthMask(GL_FALSE);
  glStencilMask(0);
  glUseProgram(variant);
  __real_glDrawArrays(mode, first, count);
  glUseProgram(program);
  for (GLuint i = 0; i < 8; ++i) glColorMaski(i, colour[i][0], colour[i][1], colour[i][2], colour[i][3]);
  glDepthMask(depth);
  glStencilMaskSeparate(GL_FRONT, static_cast<GLuint>(stencilFront));
  glStencilMaskSeparate(GL_BACK, static_cast<GLuint>(stencilBack));

  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  std::vector<GLuint> marks(static_cast<size_t>(words));
  glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(marks.size() * 4), marks.data());
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kBinding, 0);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  glDeleteBuffers(1, &buffer);

  out.fragments = marks[0];
  for (const Sampled& s : sampled) {
    if (s.texel <= 0) continue;  // a format of no colour bits costs no colour reads
    size_t base = 0;
    for (size_t r = 0; r < regions.size(); r += 3)
      if (regions[r] == s.w && regions[r + 1] == s.h) base = 1 + static_cast<size_t>(regions[r + 2]);
    if (!base) continue;
    int bw = 1, bh = 1;
    BlockOf(s.texel, bw, bh);
    double blocks = 0;
    for (int by = 0; by < s.h; by += bh)
      for (int bx = 0; bx < s.w; bx += bw) {
        bool any = false;
        for (int y = by; y < std::min(by + bh, s.h) && !any; ++y)
          for (int x = bx; x < std::min(bx + bw, s.w) && !any; ++x) {
            const size_t bit = static_cast<size_t>(y) * s.w + x;
            any = (marks[base + bit / 32] >> (bit % 32)) & 1u;
          }
        blocks += any;
      }
    out.bytes[s.name] = std::min(blocks * 64, out.bytes[s.name]);
  }
  return true;
}

void ReleaseReachPrograms() {
  for (const auto& [program, variant] : variants)
    if (variant) glDeleteProgram(variant);
  variants.clear();
}

}  // namespace gpucost
