// What the GL driver skips: one heavy fragment program over a 1920 x 1080 target where only a
// fraction of 8 x 8 pixel cells has work, the rest told apart by each way a program can leave
// work out. On llvmpipe an `if` and a loop of no turns still cost the work (both run with the
// pixels masked off), while the stencil test and an early discard skip a block rejected whole.
//   skip_bench [frames]   (default 5)
#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_util.h"
#include "gl_context.h"
#include "host.h"
#include "sample.h"

using namespace vexbench;

namespace {

constexpr int W = 1920, H = 1080;

int Fail(const std::string& what) {
  std::fprintf(stderr, "skip_bench: %s\n", what.c_str());
  return 1;
}

const char* kVertex =
    "#version 410 core\n"
    "void main() {\n"
    "  vec2 p = vec2(gl_VertexID & 1, gl_VertexID >> 1) * 2.0 - 1.0;\n"
    "  gl_Position = vec4(p, 0.0, 1.0);\n"
    "}\n";

// `busy`: whether the pixel's 8 x 8 cell is among the fraction `share` of cells with work.
const char* kHead =
    "#version 410 core\n"
    "out vec4 fragColor;\n"
    "uniform float share;\n"
    "uniform sampler2D src;\n"
    "bool busy() {\n"
    "  return fract(sin(dot(floor(gl_FragCoord.xy / 8.0), vec2(12.9898, 78.233))) * 43758.5453) < share;\n"
    "}\n"
    "vec4 work() {\n"
    "  vec2 p = gl_FragCoord.xy / vec2(1920.0, 1080.0);\n"
    "  float a = 0.0;\n"
    "  for (int i = 0; i < 24; ++i) {\n"
    "    a += sin(p.x * 9.0 + float(i) + a) * cos(p.y * 7.0 + a);\n"
    "    a += texture(src, p + vec2(a, float(i)) * 0.01).r;\n"
    "  }\n"
    "  return vec4(a);\n"
    "}\n";

struct Way {
  const char* name;
  const char* main;
  bool stencil;  // drawn where a mark pass set the stencil
};

const Way kWays[] = {
    {"no test (all work)", "void main() { fragColor = work(); }\n", false},
    {"if (busy)", "void main() { fragColor = vec4(0.0); if (busy()) fragColor = work(); }\n", false},
    {"loop of 0 or 1 turns",
     "void main() { fragColor = vec4(0.0); for (int k = busy() ? 1 : 0; k > 0; --k) fragColor = work(); }\n", false},
    {"early discard", "void main() { if (!busy()) discard; fragColor = work(); }\n", false},
    {"stencil test", "void main() { fragColor = work(); }\n", true},
};

const char* kMark = "void main() { if (!busy()) discard; fragColor = vec4(0.0); }\n";

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::string error;
  auto gl = vexhost::GlContext::Create(error);
  if (!gl) return Fail(error);
  CopyPass copy;
  if (!copy.Build(error)) return Fail(error);
  vexhost::OutputTarget out(W, H);
  vexhost::InputTexture input(vexhost::SampleFrame(W, H, 0));

  // A framebuffer of our own with a stencil buffer, drawn over by every way.
  GLuint fbo = 0, colour = 0, stencil = 0, vao = 0;
  glGenFramebuffers(1, &fbo);
  glGenRenderbuffers(1, &colour);
  glGenRenderbuffers(1, &stencil);
  glBindRenderbuffer(GL_RENDERBUFFER, colour);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, W, H);
  glBindRenderbuffer(GL_RENDERBUFFER, stencil);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, stencil);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return Fail("no stencil framebuffer");
  glGenVertexArrays(1, &vao);

  const GLuint mark = LinkProgram(kVertex, (std::string(kHead) + kMark).c_str(), error);
  if (!mark) return Fail(error);
  const double shares[] = {1.0, 0.5, 0.2, 0.0};
  const double copyMs = MedianMs(frames, [&](int) { copy.Draw(input, out); });

  std::printf("skip_bench: median ms over %d frames at %dx%d, llvmpipe; work in a share of 8x8 cells\n", frames, W, H);
  std::printf("copy pass %.2f ms; figures are copy passes\n", copyMs);
  std::printf("%-22s", "way");
  for (double s : shares) std::printf(" %9.0f%%", s * 100.0);
  std::printf("\n");
  for (const Way& way : kWays) {
    const GLuint program = LinkProgram(kVertex, (std::string(kHead) + way.main).c_str(), error);
    if (!program) return Fail(std::string(way.name) + ": " + error);
    std::printf("%-22s", way.name);
    for (double share : shares) {
      glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      glViewport(0, 0, W, H);
      glBindVertexArray(vao);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, input.handle());
      if (way.stencil) {
        glEnable(GL_STENCIL_TEST);
        glClear(GL_STENCIL_BUFFER_BIT);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glStencilFunc(GL_ALWAYS, 1, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        glUseProgram(mark);
        glUniform1f(glGetUniformLocation(mark, "share"), static_cast<float>(share));
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glStencilFunc(GL_EQUAL, 1, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        glStencilMask(0);
      }
      glUseProgram(program);
      glUniform1f(glGetUniformLocation(program, "share"), static_cast<float>(share));
      glUniform1i(glGetUniformLocation(program, "src"), 0);
      const double ms = MedianMs(frames, [&](int) { glDrawArrays(GL_TRIANGLE_STRIP, 0, 4); });
      glDisable(GL_STENCIL_TEST);
      glStencilMask(0xFF);
      std::printf(" %10.1f", ms / copyMs);
    }
    std::printf("\n");
    glDeleteProgram(program);
  }
  glUseProgram(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindVertexArray(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteProgram(mark);
  glDeleteVertexArrays(1, &vao);
  glDeleteFramebuffers(1, &fbo);
  glDeleteRenderbuffers(1, &colour);
  glDeleteRenderbuffers(1, &stencil);
  return 0;
}
