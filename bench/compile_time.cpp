// How long llvmpipe takes to build the assembled effect program (compile + link), and its first
// draw, where the driver generates the fragment code. Mesa's shader cache is switched off so every
// run compiles. Prints medians over several runs, the effect with all framework stages side by
// side with the same effect assembled without them.
//   compile_time [runs]   (default 5)
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sunwraith_glsl.h"
#include "sdk_glsl.h"
#include "shader_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct Variant {
  const char* name;
  fx::AssemblyFlags flags;
  std::vector<double> build;
  std::vector<double> firstDraw;
};

// One full-screen draw into a 16x16 target, finished.
void DrawOnce(GLuint program, GLuint vao) {
  GLuint target = 0;
  GLuint framebuffer = 0;
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  glViewport(0, 0, 16, 16);
  glUseProgram(program);
  glBindVertexArray(vao);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glFinish();
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &target);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);  // read when the driver loads
  std::string error;
  const auto context = vexhost::GlContext::Create(error);
  if (!context) {
    std::fprintf(stderr, "no GL context: %s\n", error.c_str());
    return 1;
  }
  GLuint vao = 0;
  glGenVertexArrays(1, &vao);  // attributes unset: the draw only has to run the fragment code

  fx::AssemblyFlags all;
  all.genericInertia = all.make3D = all.motionReveal = true;
  std::vector<Variant> variants = {{"all stages", all, {}, {}}, {"no stages", {}, {}, {}}};
  for (int run = 0; run < runs; ++run) {
    for (Variant& v : variants) {
      const std::string fragment = shadertest::FragmentSource(fx::AssembleMainCode(glsl::kSunwraith, v.flags));
      const Clock::time_point t0 = Clock::now();
      const GLuint program = shadertest::BuildProgram(glsl::kEffectVertex, fragment, error);
      const Clock::time_point t1 = Clock::now();
      if (!program) {
        std::fprintf(stderr, "%s does not build: %s\n", v.name, error.c_str());
        return 1;
      }
      DrawOnce(program, vao);
      const Clock::time_point t2 = Clock::now();
      glDeleteProgram(program);
      v.build.push_back(Ms(t0, t1));
      v.firstDraw.push_back(Ms(t1, t2));
    }
  }
  glDeleteVertexArrays(1, &vao);

  std::printf("effect program on llvmpipe, median of %d runs\n", runs);
  std::printf("%-12s %14s %16s\n", "assembly", "build ms", "first draw ms");
  for (const Variant& v : variants)
    std::printf("%-12s %14.1f %16.1f\n", v.name, Median(v.build), Median(v.firstDraw));
  const double base = Median(variants[1].build) + Median(variants[1].firstDraw);
  if (base > 0)
    std::printf("ratio all/no stages, build + first draw: %.2f\n",
                (Median(variants[0].build) + Median(variants[0].firstDraw)) / base);
  return 0;
}
