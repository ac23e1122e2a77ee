// One headless GL context and the built plug-in, loaded through the reference host as a real
// host loads it, for a whole test run. Released before the process ends: the library's own
// statics are gone by the time static destructors of the test would run.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gl_context.h"
#include "host.h"

namespace vextest {

struct Rig {
  std::unique_ptr<vexhost::GlContext> gl;
  std::unique_ptr<vexhost::Host> host;
  std::vector<vexhost::ParamInfo> params;
};

class PluginEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    rig_.gl = vexhost::GlContext::Create(error);
    ASSERT_TRUE(rig_.gl) << error;
    rig_.host = vexhost::Host::Load(VEX_PLUGIN_PATH, error);
    ASSERT_TRUE(rig_.host) << error;
    rig_.params = rig_.host->Params();
    current_ = &rig_;
  }
  void TearDown() override {
    current_ = nullptr;
    rig_.host.reset();
    rig_.gl.reset();
  }
  static Rig* Current() { return current_; }

 private:
  Rig rig_;
  static inline Rig* current_ = nullptr;
};

inline const ::testing::Environment* const kPluginEnvironment =
    ::testing::AddGlobalTestEnvironment(new PluginEnvironment);

// The rig of the run; valid between the environment's set-up and tear-down.
inline Rig& R() { return *PluginEnvironment::Current(); }

// Parameters set by name.
using Settings = std::vector<std::pair<const char*, float>>;

// An instance of the plug-in at this size with these parameters; null (and a failure) if the
// plug-in refuses it or a parameter.
inline std::unique_ptr<vexhost::Instance> Make(int width, int height, const Settings& settings) {
  std::string error;
  auto instance = R().host->Instantiate(width, height, error);
  EXPECT_TRUE(instance) << error;
  if (!instance) return nullptr;
  for (const auto& [name, value] : settings) {
    const vexhost::ParamInfo* p = vexhost::FindParam(R().params, name);
    EXPECT_TRUE(p && instance->SetParam(p->index, value)) << name;
  }
  return instance;
}

}  // namespace vextest
