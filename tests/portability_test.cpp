// Every program the plug-ins can build, the aura's and the example's, checked as a driver other
// than Mesa would see it: the reference GLSL front end (glslangValidator) accepts each stage
// against the version it declares, and what each stage uses stays within the least OpenGL 4.1
// guarantees. The frames below reach every main program variant, every pass and the debris
// programs; the texts come from the shared program registry, so nothing is listed twice by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "effects/kemo_echo.h"
#include "effects/kemo_sunwraith.h"
#include "gl_environment.h"
#include "gl_helpers.h"
#include "sample.h"
#include "shader.h"

namespace {

const auto* const gl = ::testing::AddGlobalTestEnvironment(new vextest::GlEnvironment);

// The least an OpenGL 4.1 implementation must offer: what a driver that stops at 4.1 guarantees.
constexpr int kTextureUnits = 16;         // MAX_TEXTURE_IMAGE_UNITS, per stage
constexpr int kUniformComponents = 1024;  // MAX_VERTEX / FRAGMENT_UNIFORM_COMPONENTS
constexpr int kVaryingComponents = 60;    // MAX_VARYING_COMPONENTS
constexpr int kVertexAttribs = 16;        // MAX_VERTEX_ATTRIBS
constexpr int kDrawBuffers = 8;           // MAX_DRAW_BUFFERS

// Components of a reflected type; samplers count as texture units instead (0 here). A type not
// in the table fails the check, so that a new one is looked at rather than counted as nothing.
// vec3 counts as four: drivers give each vector a whole slot.
int Components(unsigned type, bool& sampler, bool& known) {
  static const std::map<unsigned, int> kTypes = {
      {0x1406, 1},  {0x8B50, 2}, {0x8B51, 4}, {0x8B52, 4},  // float, vec2, vec3, vec4
      {0x1404, 1},  {0x8B53, 2}, {0x8B54, 4}, {0x8B55, 4},  // int, ivec2..4
      {0x1405, 1},  {0x8DC6, 2}, {0x8DC7, 4}, {0x8DC8, 4},  // uint, uvec2..4
      {0x8B56, 1},  {0x8B57, 2}, {0x8B58, 4}, {0x8B59, 4},  // bool, bvec2..4
      {0x8B5A, 8},  {0x8B5B, 12}, {0x8B5C, 16},            // mat2, mat3, mat4 (columns as slots)
  };
  sampler = type >= 0x8B5D && type <= 0x8B62;  // sampler1D ... sampler2DShadow
  const auto found = kTypes.find(type);
  known = sampler || found != kTypes.end();
  return found == kTypes.end() ? 0 : found->second;
}

struct Resources {
  int samplers = 0, uniforms = 0, inputs = 0, outputs = 0, inputCount = 0, outputCount = 0;
  std::vector<std::string> unknown;
};

// Sums one section of glslangValidator's reflection ("name: offset .., type 8b52, size 1, ...").
void Sum(const std::string& section, const std::string& line, Resources& r) {
  const size_t colon = line.find(':');
  const size_t type = line.find("type ");
  const size_t size = line.find("size ");
  if (colon == std::string::npos || type == std::string::npos || size == std::string::npos) return;
  const std::string name = line.substr(0, colon);
  if (name.rfind("gl_", 0) == 0 || name.rfind("anon@", 0) == 0) return;  // built-ins
  const unsigned code = static_cast<unsigned>(std::stoul(line.substr(type + 5), nullptr, 16));
  const int count = std::stoi(line.substr(size + 5));
  bool sampler = false, known = false;
  const int n = Components(code, sampler, known) * count;
  if (!known) r.unknown.push_back(name);
  if (section == "Uniform reflection:") {
    (sampler ? r.samplers : r.uniforms) += sampler ? count : n;
  } else if (section == "Pipeline input reflection:") {
    r.inputs += n;
    r.inputCount += count;
  } else if (section == "Pipeline output reflection:") {
    r.outputs += n;
    r.outputCount += count;
  }
}

// Runs the validator on one stage; false with its messages when it refuses the text.
bool Validate(const std::string& path, Resources& r, std::string& messages) {
  const std::string command = "glslangValidator -l -q --reflect-intermediate-io '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    messages = "cannot run glslangValidator (Debian package glslang-tools)";
    return false;
  }
  std::string output;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  std::istringstream lines(output);
  std::string line, section;
  while (std::getline(lines, line)) {
    if (line.find("reflection:") != std::string::npos)
      section = line;
    else
      Sum(section, line, r);
  }
  messages = output;
  return status == 0;
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class Effect {
 public:
  explicit Effect(int width, int height, std::unique_ptr<FXBase> fx = std::make_unique<Kemo_Sunwraith>())
      : owned_(std::move(fx)), fx_(*owned_) {
    ok_ = fx_.InitGL(FFGLViewportStruct{0, 0, static_cast<FFUInt32>(width), static_cast<FFUInt32>(height)}) ==
          ffgl::kSuccess;
  }
  ~Effect() {
    if (ok_) fx_.DeInitGL();
  }
  bool ok() const { return ok_; }
  void Set(const char* name, float value) { ASSERT_TRUE(fx_.GetParam(std::string(name))->SetValue(value)) << name; }
  // Two frames, so the passes that start on the second (history past its warm-up) run too.
  void Frames(const vexhost::InputTexture& input, const vexhost::OutputTarget& output) {
    for (int n = 0; n < 2; ++n) {
      fx_.SetTime(n / 30.0);
      output.Bind();
      FFGLTextureStruct record = input.Record();
      FFGLTextureStruct* records[] = {&record};
      EXPECT_EQ(fx_.ProcessOpenGL(ProcessOpenGLStruct{1, records, output.framebuffer()}), ffgl::kSuccess);
    }
  }

 private:
  std::unique_ptr<FXBase> owned_;
  FXBase& fx_;
  bool ok_ = false;
};

// Frames that between them need every program: each main variant (inertia off, generic, or
// through the pre-blur field above four million pixels; Studio 3D; the motion reveal; the
// volume light), the debris, and the scaled output's blit. The effects stay alive, so their
// programs stay in the registry.
std::vector<std::unique_ptr<Effect>> BuildEverything() {
  std::vector<std::unique_ptr<Effect>> effects;
  struct Size {
    int w, h;
  };
  for (const Size size : {Size{160, 90}, Size{2560, 1600}}) {
    const bool large = size.w > 1000;
    const vexhost::InputTexture input(vexhost::SampleFrame(size.w, size.h, 30));
    const vexhost::OutputTarget output(size.w, size.h);
    for (int bits = 0; bits < 16; ++bits) {
      const bool inertia = bits & 1;
      if (large && !inertia) continue;  // the large size is for the pre-blur route only
      auto& e = effects.emplace_back(std::make_unique<Effect>(size.w, size.h));
      EXPECT_TRUE(e->ok());
      e->Set("Inertia", inertia ? 1.0f : 0.0f);
      e->Set("Studio_3D", (bits & 2) ? 1.0f : 0.0f);
      e->Set("Motion_Mode", (bits & 4) ? 1.0f : 0.0f);
      e->Set("Volume_3D", (bits & 8) ? 1.0f : 0.0f);
      e->Frames(input, output);
    }
    if (large) continue;
    auto& debris = effects.emplace_back(std::make_unique<Effect>(size.w, size.h));
    debris->Set("Material", 9.0f);
    debris->Set("Debris", 1.0f);
    debris->Frames(input, output);
    auto& scaled = effects.emplace_back(std::make_unique<Effect>(size.w, size.h));
    scaled->Set("Render_Scale", 3.0f);
    scaled->Frames(input, output);
    // The example effect: its variants with and without the motion reveal.
    for (const float reveal : {0.0f, 1.0f}) {
      auto& echo = effects.emplace_back(std::make_unique<Effect>(size.w, size.h, std::make_unique<Kemo_Echo>()));
      EXPECT_TRUE(echo->ok());
      echo->Set("Motion_Mode", reveal);
      echo->Frames(input, output);
    }
  }
  return effects;
}

TEST(Portability, EveryProgramPassesTheReferenceCompilerWithinOpenGl41Limits) {
  const auto effects = BuildEverything();
  const std::vector<ffgl::ProgramSource> programs = ffgl::SharedPrograms();
  EXPECT_FALSE(programs.empty());
  const std::string dir = ::testing::TempDir();
  int checked = 0;
  for (const ffgl::ProgramSource& p : programs) {
    const std::string base = dir + "vex_program_" + std::to_string(p.program);
    struct Stage {
      const char* ext;
      const std::string& text;
    };
    Resources vertex, fragment;
    for (const Stage& stage : {Stage{".vert", p.vertex}, Stage{".frag", p.fragment}}) {
      const std::string path = base + stage.ext;
      Write(path, stage.text);
      Resources& r = stage.ext[1] == 'v' ? vertex : fragment;
      std::string messages;
      EXPECT_TRUE(Validate(path, r, messages)) << path << ":\n" << messages;
      EXPECT_TRUE(r.unknown.empty()) << path << ": a type the limits do not count: " << r.unknown.front();
    }
    SCOPED_TRACE(base + ".frag");
    EXPECT_LE(vertex.inputCount, kVertexAttribs);
    EXPECT_LE(vertex.outputs, kVaryingComponents);
    EXPECT_LE(fragment.inputs, kVaryingComponents);
    EXPECT_LE(fragment.outputCount, kDrawBuffers);
    EXPECT_LE(vertex.samplers, kTextureUnits);
    EXPECT_LE(fragment.samplers, kTextureUnits);
    EXPECT_LE(vertex.uniforms, kUniformComponents);
    EXPECT_LE(fragment.uniforms, kUniformComponents);
    // The units the samplers are set to, as the last frame left them.
    GLint active = 0;
    glGetProgramiv(p.program, GL_ACTIVE_UNIFORMS, &active);
    for (GLint i = 0; i < active; ++i) {
      char name[256];
      GLint size = 0;
      GLenum type = 0;
      glGetActiveUniform(p.program, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
      if (type != GL_SAMPLER_2D) continue;
      GLint unit = -1;
      glGetUniformiv(p.program, glGetUniformLocation(p.program, name), &unit);
      EXPECT_TRUE(unit >= 0 && unit < kTextureUnits) << name << " on unit " << unit;
    }
    ++checked;
  }
  std::printf("%d programs checked with glslangValidator and against the OpenGL 4.1 minimums\n", checked);
}

}  // namespace
