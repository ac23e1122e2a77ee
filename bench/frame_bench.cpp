// What a frame of the whole effect costs on llvmpipe, loaded through the reference host as a
// real host loads it, against a plain textured copy of the same size measured in the same run.
// Every frame is finished (glFinish) before the clock is read; warm-up frames are left out and
// the median is printed. The library's pass timer (switched on here before the library is
// loaded) gives the GPU time of each pass over the last 30 frames of each configuration.
//   frame_bench [frames] [plugin] [Name=value ...]
// Default 30 frames and the library built beside it; "-" keeps that library. Naming another
// build's library measures that build with the same configurations. Settings given as
// Name=value replace the configuration table with that one configuration at both sizes and
// leave out the debris materials: a quick look at one lever.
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
#include "bench_util.h"
#include "sample.h"

using namespace vexbench;

namespace {

// The pass timer prints the means of every 30th frame of the process.
constexpr int kPassFrames = 30;
constexpr int kPasses = 8;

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

struct Config {
  const char* name;
  std::vector<std::pair<const char*, float>> settings;
  double goal;       // the most the effect may cost at 1920 x 1080, in copy passes of the same size
  double largeGoal;  // the same at 3840 x 2160; 0: not measured there
  bool still = false;  // the clip's first frame throughout: a keyed figure standing still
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
  const char* plugin = argc > 2 && std::string(argv[2]) != "-" ? argv[2] : VEX_PLUGIN_PATH;
  auto host = vexhost::Host::Load(plugin, error);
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

  // -1: no goal set, but measured at that size.
  std::vector<Config> configs = {{"defaults", {}, 10.0, 8.0},
                                 {"Clones 4", {{"Clones", 4}}, 16.0, -1.0},
                                 {"3D+Motion", {{"Studio_3D", 1}, {"Motion_Mode", 1}}, 16.0, -1.0},
                                 {"debris", {{"Material", 1}}, 14.0, 0.0},
                                 {"scale 50%", {{"Render_Scale", 3}}, -1.0, 0.0},
                                 // Quiet frames: nothing moves, so no piece is born and nothing
                                 // is revealed; compare with "still".
                                 {"still", {}, -1.0, 0.0, true},
                                 {"st sparks", {{"Material", 9}, {"Debris", 1}}, -1.0, 0.0, true},
                                 {"st motion", {{"Motion_Mode", 1}}, -1.0, 0.0, true},
                                 {"sparks", {{"Material", 9}, {"Debris", 1}}, -1.0, 0.0},
                                 {"motion", {{"Motion_Mode", 1}}, -1.0, 0.0}};
  Config custom{"custom", {}, -1.0, -1.0};
  std::vector<std::string> names;
  for (int i = 3; i < argc; ++i) names.emplace_back(argv[i]);  // stable storage for the names
  for (std::string& arg : names) {
    const size_t eq = arg.find('=');
    if (eq == std::string::npos || !vexhost::FindParam(params, arg.substr(0, eq))) {
      std::fprintf(stderr, "frame_bench: not a parameter setting: %s\n", arg.c_str());
      return 1;
    }
    char* end = nullptr;
    const float value = std::strtof(arg.c_str() + eq + 1, &end);
    if (end == arg.c_str() + eq + 1 || *end != '\0') {
      std::fprintf(stderr, "frame_bench: not a number: %s\n", arg.c_str());
      return 1;
    }
    arg.resize(eq);  // shrinks in place: the name's characters stay where the settings point
    custom.settings.emplace_back(arg.c_str(), value);
  }
  if (!names.empty()) configs = {custom};
  const std::pair<int, int> sizes[] = {{1920, 1080}, {3840, 2160}};

  std::printf("frame_bench: median ms per frame over %d frames after %d warm-up, sample clip (\"still\" and \"st\":\n"
              "its first frame throughout), llvmpipe\n",
              frames, kWarmup);
  std::printf("%-10s %-9s %10s %9s %12s %6s\n", "size", "config", "effect ms", "copy ms", "effect/copy", "goal");
  struct PassRow {
    int W, H;
    const char* config;
    double frame;
    double ms[kPasses];
    double copy;
  };
  std::vector<PassRow> passRows;
  int processed = 0;  // effect frames of the process, as the pass timer counts them
  for (const auto& [W, H] : sizes) {
    std::vector<std::unique_ptr<vexhost::InputTexture>> moving, still;
    for (int f = 0; f < kClipFrames; ++f) {
      moving.push_back(std::make_unique<vexhost::InputTexture>(vexhost::SampleFrame(W, H, f * 3)));
      still.push_back(std::make_unique<vexhost::InputTexture>(vexhost::SampleFrame(W, H, 0)));
    }
    const vexhost::OutputTarget out(W, H);
    const bool large = W > 1920;
    for (const Config& config : configs) {
      if (large && config.largeGoal == 0.0) continue;
      const auto& clip = config.still ? still : moving;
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
      PassRow row{W, H, config.name, 0.0, {}, 0.0};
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
      row.copy = plain;
      passRows.push_back(row);
      if (failed) {
        std::fprintf(stderr, "frame_bench: a frame failed at %dx%d (%s)\n", W, H, config.name);
        return 1;
      }
      const double goal = large ? config.largeGoal : config.goal;
      const std::string shown = goal > 0.0 ? std::to_string(static_cast<int>(goal)) : "-";
      std::printf("%4dx%-5d %-9s %10.2f %9.2f %12.1f %6s\n", W, H, config.name, effect, plain, effect / plain,
                  shown.c_str());
    }
  }

  std::printf("\nGPU ms per pass (pass timer, mean of %d frames) next to the whole frame (median above)\n",
              kPassFrames);
  std::printf("%-10s %-9s %6s %6s %6s %6s %6s %7s %6s %6s %7s %8s %12s\n", "size", "config", "stab", "fields", "hist",
              "pre", "state", "main", "blit", "debris", "passes", "frame", "fields/copy");
  for (const PassRow& r : passRows) {
    double sum = 0.0;
    for (double ms : r.ms) sum += ms;
    std::printf("%4dx%-5d %-9s %6.2f %6.2f %6.2f %6.2f %6.2f %7.2f %6.2f %6.2f %7.2f %8.2f %12.1f\n", r.W, r.H,
                r.config, r.ms[0], r.ms[1], r.ms[2], r.ms[3], r.ms[4], r.ms[5], r.ms[6], r.ms[7], sum, r.frame,
                r.ms[1] / r.copy);
  }

  if (!names.empty()) return 0;

  // The debris at 1920 x 1080 against the same effect with "Material" None, measured side by
  // side: the render pass loops over the pieces binned for each pixel's tile, so a material
  // costs by how many pixels its pieces reach. Sand Dust has the smallest, simplest pieces
  // (grains); Gas Fire the largest reach (big puffs that grow 3.2 times, three lobes, glow).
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
  const Material materials[] = {{"None", 0, "-"}, {"Sand Dust", 10, "grain"}, {"Gas Fire", 7, "puff"}};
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
