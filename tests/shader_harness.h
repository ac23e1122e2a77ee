// Runs effect-program GLSL on Mesa's llvmpipe for tests: builds the program as the plug-in does
// (SDK header, one uniform per parameter, assembled main code), draws it into a float target and
// reads every fragment back, so shader formulas can be checked against CPU references.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/assembly.h"
#include "gl_context.h"

namespace shadertest {

using Vec4 = std::array<float, 4>;

// The effect's 14 parameters, then the framework's 15, in host order, with their defaults.
struct Param {
  const char* name;
  float value;
};
const std::vector<Param>& Parameters();

// The fragment text the SDK compiles: its header, "uniform float <name>;" per parameter, then
// the main code.
std::string FragmentSource(const std::string& mainCode);

// Compiles and links; 0 with the driver's message in `log` on failure.
GLuint BuildProgram(const std::string& vertexText, const std::string& fragmentText, std::string& log);

struct Image {
  int width = 0;
  int height = 0;
  std::vector<Vec4> pixels;  // rows from the bottom up, like GL
  const Vec4& At(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

// One fragment of an evaluation: `expr` is a vec4 expression that may read the two argument
// vectors A and B of its case.
struct Case {
  std::string expr;
  Vec4 a{};
  Vec4 b{};
};

// CPU counterparts for references.
// fxSmoothstep: also for falling edges, a step at a for equal edges.
float SmoothStep(float a, float b, float x);
// A linear-filtered, clamp-to-edge read of an RGBA float image (rows from the bottom up) at
// texture coordinate (u, v), as GL filters it.
Vec4 SampleLinear(const std::vector<float>& rgba, int width, int height, float u, float v);

class ShaderHarness {
 public:
  // Null (with the reason in `error`) when the machine gives no GL context.
  static std::unique_ptr<ShaderHarness> Create(std::string& error);
  ~ShaderHarness();
  ShaderHarness(const ShaderHarness&) = delete;
  ShaderHarness& operator=(const ShaderHarness&) = delete;

  // Uniform values, kept until Reset. After Reset the parameters hold their defaults, maxUV is
  // (1, 1) and `resolution` follows the size drawn unless set here.
  void Set(const std::string& name, float v);
  void Set(const std::string& name, float x, float y);
  // Hand-filled sampler contents, rows from the bottom up, linear filtering, clamped to edge:
  // RGBA32F from floats or RGBA8 from bytes. A sampler left unset reads zero.
  void SetTexture(const std::string& sampler, int width, int height, const std::vector<float>& rgba);
  void SetTexture8(const std::string& sampler, int width, int height, const std::vector<uint8_t>& rgba);
  // Back to the state after Create: default uniforms, no textures.
  void Reset();

  // Assembles `effectText` as the framework does and draws it over a width x height target.
  // An effect that does not build gives an empty image and the driver's message in Error().
  Image Render(const std::string& effectText, const fx::AssemblyFlags& flags, int width, int height);

  // Evaluates every case in a fragment of its own (one program, one row of fragments) and returns
  // the results in case order. `prelude` is extra global GLSL placed before the entry point.
  std::vector<Vec4> Eval(const std::vector<Case>& cases, const std::string& prelude = "");

  const std::string& Error() const { return error_; }

 private:
  ShaderHarness() = default;
  GLuint Program(const std::string& mainCode);
  GLuint Texture(const std::string& sampler);
  Image Draw(GLuint program, int width, int height);

  std::unique_ptr<vexhost::GlContext> context_;
  GLuint vao_ = 0;
  GLuint vbo_ = 0;
  GLuint zero_ = 0;  // 1x1 transparent black for unset samplers
  std::map<std::string, GLuint> programs_;  // by main code: tables reuse one build
  std::map<std::string, GLuint> textures_;
  std::map<std::string, std::vector<float>> uniforms_;
  std::string error_;
};

// Test base: one harness (GL context and program cache) per test program, reset before each test.
class ShaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!harness_) harness_ = ShaderHarness::Create(error_);
  }
  void SetUp() override {
    ASSERT_NE(harness_, nullptr) << error_;
    harness_->Reset();
  }
  ShaderHarness& gpu() { return *harness_; }

  // Results must be near, per component: |got - want| <= tolerance + 1e-4 * |want|.
  static void ExpectNear(const Vec4& got, const Vec4& want, float tolerance, const std::string& what) {
    for (size_t c = 0; c < 4; ++c)
      EXPECT_LE(std::fabs(got[c] - want[c]), tolerance + 1e-4f * std::fabs(want[c]))
          << what << ", component " << c << ": got " << got[c] << ", want " << want[c];
  }

 private:
  static inline std::unique_ptr<ShaderHarness> harness_;
  static inline std::string error_;
};

}  // namespace shadertest
