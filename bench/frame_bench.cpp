// What a frame of the whole effect costs on llvmpipe, loaded through the reference host as a
// real host loads it, against a plain textured copy of the same size measured in the same run.
// Every frame is finished (glFinish) before the clock is read; warm-up frames are left out and
// the median is printed.
//   frame_bench [frames]   (default 30)
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gl_context.h"
#include "gl_helpers.h"
#include "host.h"
#include "sample.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWarmup = 5;
// Distinct clip frames cycled through, so the analysis passes see a moving person.
constexpr int kClipFrames = 8;

double Median(std::vector<double> v) {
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
    program_ = glCreateProgram();
    for (auto [stage, text] : {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
      const GLuint shader = glCreateShader(stage);
      glShaderSource(shader, 1, &text, nullptr);
      glCompileShader(shader);
      glAttachShader(program_, shader);
      glDeleteShader(shader);
    }
    glLinkProgram(program_);
    GLint ok = GL_FALSE;
    glGetProgramiv(program_, GL_LINK_STATUS, &ok);
    if (!ok) {
      error = "the copy program does not link";
      return false;
    }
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

struct Config {
  const char* name;
  std::vector<std::pair<const char*, float>> settings;
};

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  std::string error;
  auto gl = vexhost::GlContext::Create(error);
  if (!gl) {
    std::fprintf(stderr, "frame_bench: %s\n", error.c_str());
    return 1;
  }
  auto host = vexhost::Host::Load(VEX_PLUGIN_PATH, error);
  if (!host) {
    std::fprintf(stderr, "frame_bench: %s\n", error.c_str());
    return 1;
  }
  const std::vector<vexhost::ParamInfo> params = host->Params();
  CopyPass copy;
  if (!copy.Build(error)) {
    std::fprintf(stderr, "frame_bench: %s\n", error.c_str());
    return 1;
  }

  const Config configs[] = {{"defaults", {}}, {"Clones 4", {{"Clones", 4}}}};
  const std::pair<int, int> sizes[] = {{1280, 720}, {1920, 1080}};

  std::printf("frame_bench: median ms per frame over %d frames after %d warm-up, sample clip, llvmpipe\n", frames,
              kWarmup);
  std::printf("%-10s %-9s %10s %9s %12s\n", "size", "config", "effect ms", "copy ms", "effect/copy");
  for (const auto& [W, H] : sizes) {
    std::vector<std::unique_ptr<vexhost::InputTexture>> clip;
    for (int f = 0; f < kClipFrames; ++f)
      clip.push_back(std::make_unique<vexhost::InputTexture>(vexhost::SampleFrame(W, H, f * 3)));
    const vexhost::OutputTarget out(W, H);
    for (const Config& config : configs) {
      auto instance = host->Instantiate(W, H, error);
      if (!instance) {
        std::fprintf(stderr, "frame_bench: %s\n", error.c_str());
        return 1;
      }
      for (const auto& [name, value] : config.settings)
        instance->SetParam(vexhost::FindParam(params, name)->index, value);
      bool failed = false;
      const double effect = MedianMs(frames, [&](int n) {
        instance->SetTime(n / 60.0);
        failed |= instance->Process(*clip[n % kClipFrames], out) != 0;
      });
      const double plain = MedianMs(frames, [&](int n) { copy.Draw(*clip[n % kClipFrames], out); });
      if (failed) {
        std::fprintf(stderr, "frame_bench: a frame failed at %dx%d (%s)\n", W, H, config.name);
        return 1;
      }
      std::printf("%4dx%-5d %-9s %10.2f %9.2f %12.1f\n", W, H, config.name, effect, plain, effect / plain);
    }
  }

  // The debris at 1920 x 1080, one material of each shape kind (Water and Viscous share one),
  // against the same effect with "Material" None, measured side by side.
  const int W = 1920, H = 1080;
  std::vector<std::unique_ptr<vexhost::InputTexture>> clip;
  for (int f = 0; f < kClipFrames; ++f)
    clip.push_back(std::make_unique<vexhost::InputTexture>(vexhost::SampleFrame(W, H, f * 3)));
  const vexhost::OutputTarget out(W, H);
  struct Material {
    const char* name;
    float option;  // "Material" element index
    const char* shape;
  };
  const Material materials[] = {{"None", 0, "-"},        {"Fragment", 2, "flake"}, {"Solid", 3, "chip"},
                                {"Leaf Paper", 4, "leaf"}, {"Water", 5, "droplet"}, {"Gas Fire", 7, "puff"},
                                {"Light", 8, "glint"},   {"Sparks", 9, "spark"},   {"Sand Dust", 10, "grain"},
                                {"Digital", 11, "block"}};
  std::printf("\ndebris at %dx%d, Debris 1, moving sample clip: median ms per frame\n", W, H);
  std::printf("%-11s %-8s %10s %10s %10s %12s\n", "material", "shape", "effect ms", "none ms", "debris ms",
              "debris/copy");
  double none = 0.0;
  const double plain = MedianMs(frames, [&](int n) { copy.Draw(*clip[n % kClipFrames], out); });
  for (const Material& m : materials) {
    auto instance = host->Instantiate(W, H, error);
    if (!instance) {
      std::fprintf(stderr, "frame_bench: %s\n", error.c_str());
      return 1;
    }
    instance->SetParam(vexhost::FindParam(params, "Material")->index, m.option);
    instance->SetParam(vexhost::FindParam(params, "Debris")->index, 1.0f);
    bool failed = false;
    const double effect = MedianMs(frames, [&](int n) {
      instance->SetTime(n / 60.0);
      failed |= instance->Process(*clip[n % kClipFrames], out) != 0;
    });
    if (failed) {
      std::fprintf(stderr, "frame_bench: a debris frame failed (%s)\n", m.name);
      return 1;
    }
    if (m.option == 0) none = effect;
    std::printf("%-11s %-8s %10.2f %10.2f %10.2f %12.1f\n", m.name, m.shape, effect, none, effect - none,
                (effect - none) / plain);
  }
  return 0;
}
