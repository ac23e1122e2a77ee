// Two outputs drawn at once from two threads, each with a GL context of its own, as hosts with
// several outputs do: first two contexts that share nothing, then two that share their objects.
// Instances are made and destroyed on both threads; one output runs motion and a material, and
// both draw below full render scale, so the pooled targets are taken and given back from both.
// Every frame must equal the same frame drawn alone. Built under ThreadSanitizer by
// scripts/test.sh, the run also shows that nothing the library keeps for the process is touched
// by two threads unguarded. VEX_THREADS_SECONDS sets how long each run draws (2 s here).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gl_context.h"
#include "gl_helpers.h"
#include "host.h"
#include "sample.h"

namespace {

using vexhost::Image;

// The shader time follows the host's, so a frame depends only on the instance's inputs.
const bool vaviClock = [] {
  static char setting[] = "FX_VAVI_CLOCK=1";
  return putenv(setting) == 0;
}();

constexpr int kWidth = 96, kHeight = 54;
constexpr int kFrames = 3;       // drawn by each instance made on a thread: history is read from the 3rd
constexpr int kTolerance = 2;    // of 255, per channel

using Settings = std::vector<std::pair<const char*, float>>;

// "Render_Scale" 50 % with motion and a material ("Solid"), and 75 % with neither.
const Settings kOutputs[2] = {
    {{"Render_Scale", 3}, {"Motion_Mode", 1}, {"Motion", 1}, {"Material", 3}},
    {{"Render_Scale", 2}, {"Motion_Mode", 0}},
};
// The instance that lives through a run draws at the other scale: it keeps one pooled target of its
// context, and each instance made beside it makes and gives back another.
const float kSteadyScale[2] = {2, 3};

double Seconds() {
  const char* text = std::getenv("VEX_THREADS_SECONDS");
  const double s = text ? std::atof(text) : 0.0;
  return s > 0.0 ? s : 2.0;
}

std::unique_ptr<vexhost::Instance> Make(const vexhost::Host& host, const std::vector<vexhost::ParamInfo>& params,
                                        const Settings& settings, std::string& error) {
  auto instance = host.Instantiate(kWidth, kHeight, error);
  if (!instance) return nullptr;
  for (const auto& [name, value] : settings) {
    const vexhost::ParamInfo* p = vexhost::FindParam(params, name);
    if (!p || !instance->SetParam(p->index, value)) {
      error = std::string("cannot set ") + name;
      return nullptr;
    }
  }
  return instance;
}

// One output's thread: its own context, input textures and output; instances made, drawn for
// kFrames frames and destroyed (and one more made and destroyed with no frame) until the time is
// up, beside one that lives through the whole run.
struct Output {
  const vexhost::Host* host = nullptr;
  const std::vector<vexhost::ParamInfo>* params = nullptr;
  const std::vector<Image>* inputs = nullptr;
  const vexhost::GlContext* context = nullptr;
  Settings settings;
  float steadyScale = 0;
  double seconds = 0.0;
  std::vector<std::vector<Image>> runs;  // the frames of each instance made and destroyed
  std::string error;

  void Run() {
    context->MakeCurrent();
    Draw();
    context->Detach();
  }

  void Draw() {
    std::vector<std::unique_ptr<vexhost::InputTexture>> textures;
    for (const Image& picture : *inputs) textures.push_back(std::make_unique<vexhost::InputTexture>(picture));
    vexhost::OutputTarget out(kWidth, kHeight);
    Settings steadySettings = settings;
    steadySettings.emplace_back("Render_Scale", steadyScale);
    auto steady = Make(*host, *params, steadySettings, error);
    if (!steady) return;
    // Its first frame builds the programs every later instance shares; the time counts from there.
    if (steady->Process(*textures[0], out) != 0) {
      error = "the first frame failed";
      return;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int frame = 1;
    do {
      if (!Make(*host, *params, settings, error)) return;  // made and destroyed at once
      auto instance = Make(*host, *params, settings, error);
      if (!instance) return;
      std::vector<Image> frames;
      for (int k = 0; k < kFrames; ++k) {
        if (!instance->SetTime(k / 30.0) || instance->Process(*textures[k], out) != 0) {
          error = "a frame failed";
          return;
        }
        frames.push_back(out.Read());
      }
      runs.push_back(std::move(frames));
      steady->SetTime(frame / 30.0);
      if (steady->Process(*textures[static_cast<size_t>(frame) % kFrames], out) != 0) {
        error = "a frame of the steady instance failed";
        return;
      }
      ++frame;
    } while (std::chrono::steady_clock::now() < end);
  }
};

int MaxDifference(const Image& a, const Image& b) {
  int worst = 0;
  const size_t n = static_cast<size_t>(a.width()) * a.height() * 4;
  for (size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(int(a.data()[i]) - int(b.data()[i])));
  return worst;
}

class Threads : public ::testing::TestWithParam<bool> {};

TEST_P(Threads, TwoOutputsDrawEveryFrameAsAlone) {
  ASSERT_TRUE(vaviClock);
  const bool shared = GetParam();
  std::string error;
  auto first = vexhost::GlContext::Create(error);
  ASSERT_TRUE(first) << error;
  auto second = vexhost::GlContext::Create(error, shared ? first.get() : nullptr);
  ASSERT_TRUE(second) << error;
  second->Detach();
  auto host = vexhost::Host::Load(VEX_PLUGIN_PATH, error);
  ASSERT_TRUE(host) << error;
  const std::vector<vexhost::ParamInfo> params = host->Params();
  std::vector<Image> inputs;
  for (int k = 0; k < kFrames; ++k) inputs.push_back(vexhost::SampleFrame(kWidth, kHeight, 30 + 2 * k));

  // The first instantiation of the process happens on both threads at once.
  Output outputs[2];
  for (int i = 0; i < 2; ++i) {
    outputs[i].host = host.get();
    outputs[i].params = &params;
    outputs[i].inputs = &inputs;
    outputs[i].context = i == 0 ? first.get() : second.get();
    outputs[i].settings = kOutputs[i];
    outputs[i].steadyScale = kSteadyScale[i];
    outputs[i].seconds = Seconds();
  }
  const auto start = std::chrono::steady_clock::now();
  std::thread other([&] { outputs[1].Run(); });
  outputs[0].Run();
  other.join();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // Each output's instances drawn alone, one thread, one context.
  first->MakeCurrent();
  for (int i = 0; i < 2; ++i) {
    const Output& o = outputs[i];
    ASSERT_EQ(o.error, "") << "output " << i;
    ASSERT_FALSE(o.runs.empty());
    Output alone = o;
    alone.runs.clear();
    alone.seconds = 0.0;
    alone.Draw();
    ASSERT_EQ(alone.error, "");
    const std::vector<Image>& expected = alone.runs.front();
    int worst = 0;
    for (const std::vector<Image>& run : o.runs)
      for (int k = 0; k < kFrames; ++k) worst = std::max(worst, MaxDifference(run[k], expected[k]));
    EXPECT_LE(worst, kTolerance) << "output " << i;
    std::printf("output %d: %zu instances of %d frames (and as many with none) in %.1f s, largest difference "
                "%d/255\n", i, o.runs.size(), kFrames, took, worst);
  }
  host.reset();
}

INSTANTIATE_TEST_SUITE_P(Contexts, Threads, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Shared" : "Apart"; });

}  // namespace
