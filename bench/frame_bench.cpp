// What a frame of the whole effect costs on llvmpipe, loaded through the reference host as a
// real host loads it, against a plain textured copy of the same size measured in the same run.
// Every frame is finished (glFinish) before the clock is read; warm-up frames are left out and
// the median is printed. The library's pass timer (switched on here before the library is
// loaded) gives the GPU time of each pass over the last 30 frames of each configuration.
//   frame_bench [frames]   (default 30)
#include <GL/glew.h>
#include <unistd.h>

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
// The pass timer prints the means of every 30th frame of the process.
constexpr int kPassFrames = 30;
constexpr int kPasses = 8;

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

// Runs `run` with standard error going to a temporary file; the pass times of the last
// "passes ms:" line the library printed meanwhile.
template <typename Run>
bool CapturePassTimes(Run&& run, double (&ms)[kPasses]) {
  std::fflush(stderr);
  std::FILE* capture = std::tmpfile();
  const int saved = dup(2);
  if (!capture || saved < 0 || dup2(fileno(capture), 2) < 0) return false;
  run();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::rewind(capture);
  bool found = false;
  char line[512];
  while (std::fgets(line, sizeof line, capture))
    found |= std::sscanf(line, "passes ms: stab %lf fields %lf hist %lf pre %lf state %lf main %lf blit %lf debris %lf",
                         &ms[0], &ms[1], &ms[2], &ms[3], &ms[4], &ms[5], &ms[6], &ms[7]) == kPasses;
  std::fclose(capture);
  return found;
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
  setenv("FX_PASS_TIMES", "1", 1);  // read by the library when it is loaded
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

  const Config configs[] = {{"defaults", {}}, {"Clones 4", {{"Clones", 4}}}, {"scale 50%", {{"Render_Scale", 3}}}};
  const std::pair<int, int> sizes[] = {{1280, 720}, {1920, 1080}};

  std::printf("frame_bench: median ms per frame over %d frames after %d warm-up, sample clip, llvmpipe\n", frames,
              kWarmup);
  std::printf("%-10s %-9s %10s %9s %12s\n", "size", "config", "effect ms", "copy ms", "effect/copy");
  struct PassRow {
    int W, H;
    const char* config;
    double frame;
    double ms[kPasses];
  };
  std::vector<PassRow> passRows;
  int processed = 0;  // effect frames of the process, as the pass timer counts them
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
      const auto effectFrame = [&](int n) {
        instance->SetTime(n / 60.0);
        failed |= instance->Process(*clip[n % kClipFrames], out) != 0;
        ++processed;
      };
      double effect = 0.0, plain = 0.0;
      PassRow row{W, H, config.name, 0.0, {}};
      const bool timed = CapturePassTimes(
          [&] {
            effect = MedianMs(frames, effectFrame);
            plain = MedianMs(frames, [&](int n) { copy.Draw(*clip[n % kClipFrames], out); });
            // Up to the next line of the timer, then 30 frames of this configuration alone.
            const int first = processed;
            const int last = (processed + kPassFrames - 1) / kPassFrames * kPassFrames + kPassFrames;
            for (int n = first; n < last; ++n) {
              effectFrame(n);
              glFinish();
            }
          },
          row.ms);
      if (!timed) {
        std::fprintf(stderr, "frame_bench: no pass times at %dx%d (%s)\n", W, H, config.name);
        return 1;
      }
      row.frame = effect;
      passRows.push_back(row);
      if (failed) {
        std::fprintf(stderr, "frame_bench: a frame failed at %dx%d (%s)\n", W, H, config.name);
        return 1;
      }
      std::printf("%4dx%-5d %-9s %10.2f %9.2f %12.1f\n", W, H, config.name, effect, plain, effect / plain);
    }
  }

  std::printf("\nGPU ms per pass (pass timer, mean of %d frames) next to the whole frame (median above)\n",
              kPassFrames);
  std::printf("%-10s %-9s %6s %6s %6s %6s %6s %7s %6s %6s %7s %8s\n", "size", "config", "stab", "fields", "hist",
              "pre", "state", "main", "blit", "debris", "passes", "frame");
  for (const PassRow& r : passRows) {
    double sum = 0.0;
    for (double ms : r.ms) sum += ms;
    std::printf("%4dx%-5d %-9s %6.2f %6.2f %6.2f %6.2f %6.2f %7.2f %6.2f %6.2f %7.2f %8.2f\n", r.W, r.H, r.config,
                r.ms[0], r.ms[1], r.ms[2], r.ms[3], r.ms[4], r.ms[5], r.ms[6], r.ms[7], sum, r.frame);
  }
  return 0;
}
