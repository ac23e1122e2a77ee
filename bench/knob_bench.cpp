// What a knob turn and a new instance cost on llvmpipe with Mesa's shader cache off: for each turn
// that picks another program, the first frames after it against the steady frame there; and the
// instantiation with its first frame, median over several instances. Every frame is finished
// (glFinish) before the clock is read.
//
// llvmpipe generates a program's machine code at its first draw, on the calling thread, so a
// frame that first draws with a program pays for it here whatever the plug-in does; on a GPU that
// work is in the compile and link, which a driver with parallel compiling runs on threads of its
// own. The frame times here show llvmpipe's cost, not a stall; compile_stall_tests is the check.
//   knob_bench [runs] [plugin]   (default 5 and the library built beside it)
#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_util.h"
#include "gl_context.h"
#include "gl_helpers.h"
#include "host.h"
#include "sample.h"

using namespace vexbench;

namespace {

constexpr int W = 1280, H = 720;
constexpr int kFirst = 3;   // frames shown after a turn
constexpr int kSteady = 5;  // then the steady frame: the median of these

using Settings = std::vector<std::pair<const char*, float>>;

const struct Turn {
  const char* what;
  Settings settings;
} kTurns[] = {
    {"Studio 3D 0.5", {{"Studio_3D", 0.5f}}},
    {"Volume 3D 1", {{"Volume_3D", 1.0f}}},
    {"Motion on", {{"Motion_Mode", 1.0f}}},
    {"Inertia 0", {{"Inertia", 0.0f}}},
    {"Material Sparks", {{"Material", 9.0f}}},
};
const Settings kDefaults = {{"Studio_3D", 0.0f}, {"Volume_3D", 0.0f}, {"Motion_Mode", 0.0f},
                            {"Inertia", 1.0f},   {"Material", 0.0f}};

int Fail(const std::string& what) {
  std::fprintf(stderr, "knob_bench: %s\n", what.c_str());
  return 1;
}

struct Rig {
  const vexhost::Host& host;
  std::vector<vexhost::ParamInfo> params;
  vexhost::OutputTarget out{W, H};
  int clip = 0;

  bool Set(vexhost::Instance& instance, const Settings& settings) const {
    for (const auto& [name, value] : settings) {
      const vexhost::ParamInfo* p = vexhost::FindParam(params, name);
      if (!p || !instance.SetParam(p->index, value)) return false;
    }
    return true;
  }
  // One frame of the clip, finished; its milliseconds.
  double Frame(vexhost::Instance& instance) {
    const vexhost::InputTexture input(vexhost::SampleFrame(W, H, clip % kClipFrames + vexhost::kStepStart));
    instance.SetTime(clip / 30.0);
    ++clip;
    glFinish();
    const auto start = Clock::now();
    instance.Process(input, out);
    glFinish();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);  // read when the driver loads
  std::string error;
  auto gl = vexhost::GlContext::Create(error);
  if (!gl) return Fail(error);
  auto host = vexhost::Host::Load(argc > 2 ? argv[2] : VEX_PLUGIN_PATH, error);
  if (!host) return Fail(error);
  Rig rig{*host, host->Params()};

  // New instances, one after another: each builds its programs anew (the last one's went with it).
  std::vector<double> made, first, total;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    auto instance = host->Instantiate(W, H, error);
    glFinish();
    if (!instance) return Fail(error);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double frame = rig.Frame(*instance);
    made.push_back(ms);
    first.push_back(frame);
    total.push_back(ms + frame);
  }
  std::printf("llvmpipe %d x %d, shader cache off\n", W, H);
  std::printf("new instance, median of %d: instantiate %.0f ms, first frame %.0f ms, together %.0f ms\n", runs,
              Median(made), Median(first), Median(total));

  auto instance = host->Instantiate(W, H, error);
  if (!instance) return Fail(error);
  for (int n = 0; n < kWarmup; ++n) rig.Frame(*instance);
  std::printf("%-16s %10s %10s %10s %10s %8s\n", "turn", "frame 1", "frame 2", "frame 3", "steady", "1/steady");
  for (const Turn& turn : kTurns) {
    if (!rig.Set(*instance, turn.settings)) return Fail(std::string("cannot set ") + turn.what);
    double shown[kFirst];
    for (double& ms : shown) ms = rig.Frame(*instance);
    std::vector<double> steady;
    for (int n = 0; n < kSteady; ++n) steady.push_back(rig.Frame(*instance));
    const double s = Median(steady);
    std::printf("%-16s %7.0f ms %7.0f ms %7.0f ms %7.0f ms %7.1fx\n", turn.what, shown[0], shown[1], shown[2], s,
                shown[0] / s);
    // Back to the defaults, whose programs are built and drawn already.
    if (!rig.Set(*instance, kDefaults)) return Fail("cannot set the defaults");
    for (int n = 0; n < kFirst; ++n) rig.Frame(*instance);
  }
  return 0;
}
