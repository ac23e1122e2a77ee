// The plug-in object model a host talks to through plugMain:
//   CFFGLPluginManager  parameter table (metadata and values)
//   CFFGLPlugin         one host instance: host values, frame clock, GL lifecycle hooks
//   ffglqs::Plugin      builds the effect program from a fragment text and a uniform per
//                       parameter, sets the default uniforms each frame, calls Render
//   ffglqs::Effect      a plug-in with exactly one input
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "ffgl_abi.h"
#include "frame_state.h"
#include "params.h"
#include "render_target.h"
#include "shader.h"

using FFResult = FFUInt32;

class CFFGLPluginManager {
 public:
  virtual ~CFFGLPluginManager() = default;
  size_t GetNumParams() const { return params_.size(); }
  // Null when there is no such parameter.
  ffglqs::Param* GetParam(size_t index) const;
  // First parameter whose name matches exactly, or null.
  ffglqs::Param* GetParam(const std::string& name) const;
  FFUInt32 GetMinInputs() const { return minInputs_; }
  FFUInt32 GetMaxInputs() const { return maxInputs_; }

 protected:
  void AddParam(std::shared_ptr<ffglqs::Param> param) { params_.push_back(std::move(param)); }
  void SetMinInputs(FFUInt32 n) { minInputs_ = n; }
  void SetMaxInputs(FFUInt32 n) { maxInputs_ = n; }
  const std::vector<std::shared_ptr<ffglqs::Param>>& Params() const { return params_; }

 private:
  std::vector<std::shared_ptr<ffglqs::Param>> params_;
  FFUInt32 minInputs_ = 1;
  FFUInt32 maxInputs_ = 1;
};

class CFFGLPlugin : public CFFGLPluginManager {
 public:
  // The display text keeps one buffer for the instance's life, so a pointer handed to the host
  // never dangles (every text fits).
  CFFGLPlugin() { display_.reserve(64); }

  // GL calls; the host's context is current.
  virtual FFResult InitGL(const FFGLViewportStruct& viewport) = 0;
  virtual FFResult DeInitGL() = 0;
  virtual FFResult ProcessOpenGL(const ProcessOpenGLStruct& frame) = 0;

  // Host values; only stored.
  // In the host's own unit; the clock reads seconds or milliseconds from how it runs.
  void SetTime(double hostTime) { clock_.hostValue = hostTime; }
  void SetBeatInfo(float bpm, float barPhase) { clock_.SetBeat(bpm, barPhase); }
  void Resize(const FFGLViewportStruct& viewport) { viewport_ = viewport; }
  void SetHostInfo(const char* name, const char* version);
  void Connect() { connected_ = true; }
  void Disconnect() { connected_ = false; }
  bool IsConnected() const { return connected_; }

  const ffgl::FrameClock& Clock() const { return clock_; }
  const FFGLViewportStruct& Viewport() const { return viewport_; }
  // Seconds.
  double GetHostTime() const { return clock_.HostSeconds(); }
  float GetBarPhase() const { return clock_.barPhase; }

  // Text shown by the host for a parameter's current value; the text changes with the next call.
  const char* DisplayText(size_t index);

 protected:
  ffgl::FrameClock clock_;
  FFGLViewportStruct viewport_{0, 0, 0, 0};

 private:
  bool connected_ = false;
  std::string hostName_;
  std::string hostVersion_;
  std::string display_;
};

namespace ffglqs {

class Plugin : public CFFGLPlugin {
 public:
  FFResult InitGL(const FFGLViewportStruct& viewport) final;
  FFResult DeInitGL() final;
  FFResult ProcessOpenGL(const ProcessOpenGLStruct& frame) final;

  // The fragment text as the SDK builds it: header, one "uniform float <name>;" per ranged or
  // option parameter in index order, then the plug-in's text.
  std::string FragmentSource() const { return FragmentSource(fragmentText_); }
  // The same header and parameter uniforms in front of another text (a variant of the program).
  std::string FragmentSource(const std::string& text) const;

 protected:
  void SetFragmentShader(std::string text) { fragmentText_ = std::move(text); }
  // Changes what the host shows; the host is not told.
  void SetParamDisplayName(size_t index, std::string text, bool notifyHost);
  // The frame clock's uniforms (time, deltaTime, frame, resolution, bpm, phase) on a bound program.
  void SetClockUniforms(ffgl::Shader& program) const;

  // Whether this instance's context builds programs on threads of its own (ffgl::ParallelCompile),
  // asked at the GL set-up.
  bool CompilesInParallel() const { return parallelCompile_; }

  // Hooks for the derived plug-in: GL set-up after the program and quad exist (a program compiled
  // there is only started, and waited for when Init returns), clean-up after they are freed, and the
  // frame with the program bound and its uniforms set.
  virtual FFResult Init() { return ffgl::kSuccess; }
  // After a set-up that succeeded, where the context builds in parallel: starts, without waiting,
  // the programs later frames may need.
  virtual void StartPrograms() {}
  virtual void Clean() {}
  virtual FFResult Render(const ProcessOpenGLStruct& frame) = 0;

  ffgl::Shader shader_;
  ffgl::ScreenQuad quad_;
  // Whether the frame may ask the GPU; asked afresh each frame.
  ffgl::GpuQuestions questions_;

 private:
  bool InputsUsable(const ProcessOpenGLStruct& frame) const;

  std::string fragmentText_;
  std::vector<GLint> paramLocations_;
  bool parallelCompile_ = false;
};

class Effect : public Plugin {
 public:
  Effect() {
    SetMinInputs(1);
    SetMaxInputs(1);
  }
};

}  // namespace ffglqs
