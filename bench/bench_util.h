// What the benchmarks share: timing with every frame finished, and the plain copy pass every
// figure is compared with.
#pragma once

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "gl_helpers.h"

namespace vexbench {

using Clock = std::chrono::steady_clock;
constexpr int kWarmup = 5;
// Distinct clip frames cycled through, so the analysis passes see a moving person.
constexpr int kClipFrames = 8;

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Milliseconds per call of `frame`, each finished before the clock is read.
template <typename Frame>
double MedianMs(int frames, Frame&& frame) {
  std::vector<double> times;
  for (int n = 0; n < kWarmup + frames; ++n) {
    glFinish();
    const auto start = Clock::now();
    frame(n);
    glFinish();
    const auto end = Clock::now();
    if (n >= kWarmup) times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  return Median(times);
}

// A program from a vertex and a fragment text; 0, with the driver's message in `error`, when
// either text does not compile or the two do not link.
inline GLuint LinkProgram(const char* vertex, const char* fragment, std::string& error) {
  const GLuint program = glCreateProgram();
  for (auto [stage, text] : {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
    const GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (!compiled) {
      char log[1024] = {};
      glGetShaderInfoLog(shader, sizeof log, nullptr, log);
      error += log;
    }
    glAttachShader(program, shader);
    glDeleteShader(shader);
  }
  glLinkProgram(program);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    error = "a program does not build: " + error;
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

// The cheapest full-size pass: one textured quad, one read per pixel.
class CopyPass {
 public:
  bool Build(std::string& error) {
    const char* vertex =
        "#version 410 core\n"
        "layout(location = 0) in vec2 position;\n"
        "out vec2 uv;\n"
        "void main() { uv = position * 0.5 + 0.5; gl_Position = vec4(position, 0.0, 1.0); }\n";
    const char* fragment =
        "#version 410 core\n"
        "in vec2 uv;\n"
        "out vec4 fragColor;\n"
        "uniform sampler2D src;\n"
        "void main() { fragColor = texture(src, uv); }\n";
    program_ = LinkProgram(vertex, fragment, error);
    if (!program_) return false;
    const float corners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return true;
  }
  ~CopyPass() {
    glDeleteProgram(program_);
    glDeleteBuffers(1, &vbo_);
    glDeleteVertexArrays(1, &vao_);
  }

  void Draw(const vexhost::InputTexture& input, const vexhost::OutputTarget& out) const {
    out.Bind();
    glUseProgram(program_);
    glUniform1i(glGetUniformLocation(program_, "src"), 0);
    glBindTexture(GL_TEXTURE_2D, input.handle());
    glBindVertexArray(vao_);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
  }

 private:
  GLuint program_ = 0, vao_ = 0, vbo_ = 0;
};

}  // namespace vexbench
