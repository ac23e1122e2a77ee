// Recording the draws: frames of named configurations are rendered through the effect on
// llvmpipe (EGL) and every draw of the last frame is recorded as it is issued: its program, the
// timer group it belongs to, its fragments, whether a conditional render lets it run, the bytes
// it reads and writes and the true turns of the program's loops for that draw.
#pragma once

#include <GL/glew.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/pass_timer.h"

namespace gpucost {

// What a draw's loops really turn: the mean over the draw's waves (for the throughput) and the
// most any one wave turns (for the latency of one wave).
struct Turns {
  double mean = 0, max = 0;
};

struct DrawRecord {
  int group = -1;  // diag::Pass, or kCopyGroup
  GLuint program = 0;
  double fragments = 0;
  double bytesRead = 0, bytesWritten = 0;
  std::vector<std::pair<int, Turns>> loops;  // index in Loops(), turns
};

constexpr int kCopyGroup = diag::kPassCount;
inline constexpr const char* kGroupNames[] = {"stab", "fields", "hist", "pre", "state", "main", "blit", "debris", "copy"};

// What a turns function may ask about the draw being recorded.
struct DrawState {
  GLuint program;
  // The texture bound to the named sampler's unit and its size; 0 when there is none.
  GLuint Texture(const char* sampler, int& w, int& h, double* bytesPerTexel = nullptr) const;
  double Uniform(const char* name) const;
  int UniformInt(const char* name) const;
};

// Reads a texture's first level as floats, four a texel.
std::vector<float> ReadTexture(GLuint texture, int w, int h);

// A configuration the VJ may use, by the parameters it sets; each is priced at both sizes.
struct Config {
  const char* name;
  std::vector<std::pair<const char*, float>> settings;
  bool still = false;  // the clip's first frame throughout
};

const std::vector<Config>& Configs();

struct Frame {
  std::string config;
  int w = 0, h = 0;
  std::vector<DrawRecord> draws;
};

// The recorded frames (a plain copy pass of each size among them, named "copy") and the texts of
// every program their draws used.
struct Recording {
  std::vector<Frame> frames;
  std::map<GLuint, std::string> vertex, fragment;
};

// What a run renders: every configuration at both sizes; at 1920 x 1080 only with fewer frames
// (the CI check); or none, only the fixtures.
enum class Scope { kFull, kQuick, kFixtures };

// Every configuration in scope, then the fixtures (`fixtures` draws them in the same context).
bool RecordFrames(Recording& out, Scope scope, const std::function<bool(Recording&, std::string&)>& fixtures,
                  std::string& error);

// Records the draws `draw` issues as one frame of the recording.
void RecordFrame(Recording& out, const std::string& config, int w, int h, int group, const std::function<void()>& draw);

// The name of the pass a fragment text belongs to, "main" for the effect's program.
std::string ProgramName(const std::string& fragment);

}  // namespace gpucost

// The link wraps every glDrawArrays of the program (-Wl,--wrap): this is the driver's.
extern "C" void __real_glDrawArrays(GLenum mode, GLint first, GLsizei count);
