// What the history and body passes cost next to the whole frame: each pass run on its own at
// the sizes a 1920 x 1080 and a 3840 x 2160 ("Auto": full size) output give it, the whole
// effect through the reference host, and a plain copy pass, all in one run with every frame
// finished before the next. The main pass is what the whole frame costs beyond the passes.
//   pass_bench [frames] [passes]   (default 20 frames; "passes" leaves out the whole frames)
#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "framework/passes/body_physics.h"
#include "framework/passes/mask_field.h"
#include "framework/passes/stabiliser.h"
#include "gl_context.h"
#include "host.h"
#include "sample.h"

using namespace vexbench;

namespace {

int Fail(const std::string& what) {
  std::fprintf(stderr, "pass_bench: %s\n", what.c_str());
  return 1;
}

struct Row {
  const char* name;
  double ms;
  bool whole;  // needs the whole-frame runs
};

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const bool passesOnly = argc > 2 && std::string(argv[2]) == "passes";
  std::string error;
  auto gl = vexhost::GlContext::Create(error);
  if (!gl) return Fail(error);
  auto host = vexhost::Host::Load(VEX_PLUGIN_PATH, error);
  if (!host) return Fail(error);
  const std::vector<vexhost::ParamInfo> params = host->Params();
  CopyPass copy;
  if (!copy.Build(error)) return Fail(error);

  ffgl::ScreenQuad quad;
  fx::MaskFieldPasses mask;
  fx::BodyPhysics physics;
  fx::InputStabiliser stabiliser;
  if (!quad.Initialise() || !mask.BuildMask(true) || !mask.BuildBlur() || !mask.BuildSmoothing() ||
      !physics.BuildPhysics() || !physics.BuildInertia() || !stabiliser.Build())
    return Fail("a pass program does not build");

  std::printf("pass_bench: median ms over %d frames after %d warm-up, sample clip, llvmpipe\n", frames, kWarmup);
  const std::pair<int, int> sizes[] = {{1920, 1080}, {3840, 2160}};
  for (const auto& [W, H] : sizes) {
    std::vector<std::unique_ptr<vexhost::InputTexture>> clip;
    for (int f = 0; f < kClipFrames; ++f)
      clip.push_back(std::make_unique<vexhost::InputTexture>(vexhost::SampleFrame(W, H, 24 + f * 2)));
    const vexhost::OutputTarget out(W, H);
    fx::FieldSet fields;
    if (!fields.Create(fx::kFieldWidth, fx::FieldHeight(W, H), true, true)) return Fail("no field targets");
    const auto input = [&](int n) { return clip[n % kClipFrames]->handle(); };

    fx::StabiliserInputs stab;
    stab.allocW = stab.usedW = W;
    stab.allocH = stab.usedH = H;
    stab.renderW = W;
    stab.renderH = H;
    stab.scope = true;
    stab.edgeSmooth = 0.8f;
    stab.amin = 0.28f;
    auto stabilise = [&](int n, bool reveal) {
      stab.input = input(n);
      stab.reveal = reveal;
      stabiliser.Run(quad, stab);
    };
    fx::MotionInputs motionIn;
    fx::MaskInputs maskIn;
    maskIn.motion = &motionIn;
    fx::PhysicsInputs physicsIn;
    physicsIn.aspYX = static_cast<float>(H) / static_cast<float>(W);
    auto plugin = [&](const std::vector<std::pair<const char*, float>>& settings) {
      if (passesOnly) return 0.0;
      auto instance = host->Instantiate(W, H, error);
      if (!instance) return -1.0;
      for (const auto& [name, value] : settings) instance->SetParam(vexhost::FindParam(params, name)->index, value);
      return MedianMs(frames, [&](int n) {
        instance->SetTime(n / 60.0);
        instance->Process(*clip[n % kClipFrames], out);
      });
    };

    const double stabOnly = MedianMs(frames, [&](int n) { stabilise(n, false); });
    const double stabReveal = MedianMs(frames, [&](int n) { stabilise(n, true); });
    const double maskMs = MedianMs(frames, [&](int n) {
      maskIn.input = input(n);
      mask.Run(quad, fields, maskIn);
    });
    physicsIn.preblur = false;
    // The physics follows a moving mask field, as in a frame: its cost is what the pair adds to
    // the mask field alone.
    const auto maskAndPhysics = [&](int n) {
      maskIn.input = input(n);
      mask.Run(quad, fields, maskIn);
      physics.Run(quad, fields, physicsIn);
    };
    const double physicsMs = MedianMs(frames, maskAndPhysics) - maskMs;
    physicsIn.preblur = true;
    const double physicsPre = MedianMs(frames, maskAndPhysics) - maskMs;
    const double whole = plugin({});
    const double wholeMotion = plugin({{"Motion_Mode", 1}});
    const double plain = MedianMs(frames, [&](int n) { copy.Draw(*clip[n % kClipFrames], out); });
    if (whole < 0 || wholeMotion < 0) return Fail(error);
    fields.Release();

    // What a default frame runs: the stabiliser, the fields and the physics, plus the pre-blur
    // above 4,000,000 render pixels.
    const bool pre = static_cast<double>(W) * H > 4000000.0;
    const double passes = stabOnly + maskMs + (pre ? physicsPre : physicsMs);
    const Row rows[] = {
        {"stabiliser", stabOnly, false},
        {"reveal (Motion)", stabReveal - stabOnly, false},
        {"mask and motion fields", maskMs, false},
        {"body physics", physicsMs, false},
        {"inertia pre-blur", physicsPre - physicsMs, false},
        {"these passes, defaults", passes, false},
        {"main pass and rest", whole - passes, true},
        {"whole frame, defaults", whole, true},
        {"whole frame, Motion", wholeMotion, true},
        {"copy pass", plain, false},
    };
    std::printf("\n%dx%d%s\n%-24s %9s %8s %8s\n", W, H, pre ? " (pre-blur route)" : "", "pass", "ms", "/main",
                "/copy");
    for (const Row& r : rows) {
      if (passesOnly && r.whole) continue;
      std::printf("%-24s %9.2f %8.2f %8.1f\n", r.name, r.ms, passesOnly ? 0.0 : r.ms / (whole - passes),
                  r.ms / plain);
    }
  }
  stabiliser.Release();
  physics.Release();
  mask.Release();
  quad.Release();
  return 0;
}
