// Long shows: instances made, used and destroyed again and again through plugMain, in one GL
// context and with two contexts alive at once. After warm-up the number of live GL objects in
// every context and the process's resident memory stay flat; both curves are printed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gl_context.h"
#include "gl_objects.h"
#include "gl_helpers.h"
#include "host.h"
#include "sample.h"

namespace {

double ResidentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the allocator's quarantine holds freed memory for a while
#else
constexpr bool kSanitized = false;
#endif

// A wide output keeps the field grid (480 wide, the output's aspect) small: a cycle costs little
// on llvmpipe and a thousand of them fit in a test run.
constexpr int kWidth = 120, kHeight = 8;

struct Sample {
  int cycle;
  std::vector<long> objects;  // per context
  double megabytes;
};

struct Context {
  std::unique_ptr<vexhost::GlContext> gl;
  std::unique_ptr<vexhost::InputTexture> input;
  std::unique_ptr<vexhost::OutputTarget> output;
};

class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    for (int i = 0; i < 2; ++i) {
      Context c;
      c.gl = vexhost::GlContext::Create(error);
      ASSERT_TRUE(c.gl) << error;
      c.input = std::make_unique<vexhost::InputTexture>(vexhost::SampleFrame(kWidth, kHeight, 2));
      c.output = std::make_unique<vexhost::OutputTarget>(kWidth, kHeight);
      contexts_.push_back(std::move(c));
    }
    contexts_[0].gl->MakeCurrent();
    host_ = vexhost::Host::Load(VEX_PLUGIN_PATH, error);
    ASSERT_TRUE(host_) << error;
    params_ = host_->Params();
  }
  void TearDown() override {
    for (Context& c : contexts_) {
      c.gl->MakeCurrent();
      c.input.reset();
      c.output.reset();
    }
    host_.reset();
    contexts_.clear();
  }

  Context& Use(size_t i) {
    contexts_[i].gl->MakeCurrent();
    return contexts_[i];
  }

  // Made, two frames (a direct one and a scaled one through the shared target pool), destroyed.
  std::unique_ptr<vexhost::Instance> Make(size_t context) {
    Use(context);
    std::string error;
    auto instance = host_->Instantiate(kWidth, kHeight, error);
    EXPECT_TRUE(instance) << error;
    return instance;
  }
  void Set(vexhost::Instance& instance, const std::vector<std::pair<const char*, float>>& settings) {
    for (const auto& [name, value] : settings)
      EXPECT_TRUE(instance.SetParam(vexhost::FindParam(params_, name)->index, value)) << name;
  }
  void Frames(size_t context, vexhost::Instance& instance, int cycle) {
    Context& c = Use(context);
    const FFUInt32 scale = vexhost::FindParam(params_, "Render_Scale")->index;
    for (float value : {1.0f, 3.0f}) {
      EXPECT_TRUE(instance.SetParam(scale, value));
      EXPECT_TRUE(instance.SetTime(cycle / 30.0 + value / 60.0));
      c.output->Bind();
      const auto before = vexhost::GlStateSnapshot::Capture();
      EXPECT_EQ(instance.Process(*c.input, *c.output), 0u);
      c.output->Bind();
      EXPECT_EQ(before.Diff(vexhost::GlStateSnapshot::Capture()), "");
    }
  }

  // Runs `cycles` cycles, sampling every `every`; the first sample after `warmup` is the level
  // every later one must keep.
  void Run(const char* name, int cycles, int every, int warmup, size_t contextCount,
           const std::function<void(int)>& cycle) {
    std::vector<Sample> samples;
    for (int n = 1; n <= cycles; ++n) {
      cycle(n);
      if (HasFailure()) return;
      if (n % every != 0 && n != 1) continue;
      Sample s{n, {}, ResidentMegabytes()};
      for (size_t i = 0; i < contextCount; ++i) {
        Use(i);
        glFinish();
        s.objects.push_back(vextest::LiveGlObjects());
      }
      samples.push_back(s);
    }
    std::printf("%s\n  cycle   GL objects per context   resident MB\n", name);
    for (const Sample& s : samples) {
      std::string objects;
      for (long o : s.objects) objects += std::to_string(o) + " ";
      std::printf("  %5d   %-22s   %.1f\n", s.cycle, objects.c_str(), s.megabytes);
    }
    const Sample* level = nullptr;
    for (const Sample& s : samples) {
      if (s.cycle < warmup) continue;
      if (!level) level = &s;
      EXPECT_EQ(s.objects, level->objects) << "GL objects at cycle " << s.cycle;
      // A leak of one object's worth per cycle would show as megabytes here; the allocator and
      // the driver keep a little slack of their own.
      if (!kSanitized) {
        EXPECT_LT(s.megabytes - level->megabytes, 16.0) << "resident memory at cycle " << s.cycle;
      }
    }
    ASSERT_NE(level, nullptr);
  }

  std::vector<Context> contexts_;
  std::unique_ptr<vexhost::Host> host_;
  std::vector<vexhost::ParamInfo> params_;
};

// Another instance lives throughout, as the effect on another layer does, so the shared
// programs stay built and a cycle costs frames rather than compiles.
TEST_F(Soak, AThousandCyclesInOneContext) {
  auto resident = Make(0);
  ASSERT_TRUE(resident);
  Run("1000 cycles, one context", 1000, 100, 100, 1, [&](int n) {
    auto instance = Make(0);
    ASSERT_TRUE(instance);
    Frames(0, *instance, n);
    Frames(0, *resident, n);
    EXPECT_TRUE(instance->Deinstantiate());
  });
  Use(0);
  EXPECT_TRUE(resident->Deinstantiate());
}

// Every path a frame takes at once: debris, the motion reveal at full weight (both ask the GPU
// through queries of their own and the frame's check for a host's conditional render) and Studio
// 3D (another main program variant).
const std::vector<std::pair<const char*, float>> kEveryPath = {
    {"Material", 9.0f}, {"Debris", 1.0f}, {"Motion_Mode", 1.0f}, {"Motion", 1.0f}, {"Studio_3D", 0.5f}};

TEST_F(Soak, AHundredCyclesThroughEveryPath) {
  auto resident = Make(0);
  ASSERT_TRUE(resident);
  Set(*resident, kEveryPath);
  Run("100 cycles through every path, one context", 100, 10, 10, 1, [&](int n) {
    auto instance = Make(0);
    ASSERT_TRUE(instance);
    Set(*instance, kEveryPath);
    Frames(0, *instance, n);
    Frames(0, *resident, n);
    EXPECT_TRUE(instance->Deinstantiate());
  });
  Use(0);
  EXPECT_TRUE(resident->Deinstantiate());
}

// Nothing lives between cycles here: every cycle builds and frees the programs in both contexts.
TEST_F(Soak, AHundredCyclesWithTwoContexts) {
  Run("100 cycles, two contexts", 100, 10, 10, 2, [&](int n) {
    auto a = Make(0);
    auto b = Make(1);
    ASSERT_TRUE(a && b);
    Frames(0, *a, n);
    Frames(1, *b, n);
    Frames(0, *a, n);
    Use(0);
    EXPECT_TRUE(a->Deinstantiate());
    Use(1);
    EXPECT_TRUE(b->Deinstantiate());
  });
}

}  // namespace
