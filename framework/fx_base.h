// FXBase: the framework every effect of the family derives from. An effect declares its own
// parameters, then calls FrameworkSetup once with its fragment text; the framework adds its
// parameters, assembles the program text and runs the analysis passes around the effect's
// main pass every frame.
#pragma once

#include <string>

#include "diagnostics/frame_monitor.h"
#include "diagnostics/pass_timer.h"
#include "framework/assembly.h"
#include "framework/debris/debris.h"
#include "framework/main_variants.h"
#include "framework/passes/body_physics.h"
#include "framework/passes/mask_field.h"
#include "framework/passes/motion_field.h"
#include "framework/passes/stabiliser.h"
#include "framework/resources.h"
#include "plugin.h"

class FXBase : public ffglqs::Effect {
 public:
  int AutoMaterial() const { return autoMaterial_; }
  bool MotionEnabled() const { return motionEnabled_; }
  bool MotionReveal() const { return motionReveal_; }
  bool GenericInertia() const { return genericInertia_; }
  // The name the performance log gives this instance's lines (the plug-in's name).
  void SetMonitorName(const char* name, size_t size) { monitor_.SetName(name, size); }

  // Frame values and resources, exposed for diagnostics and tests.
  float FrameTimeStep() const { return frameDt_; }
  float BeatClock() const { return barCount_ + lastBarPhase_; }
  const fx::FieldSet& Fields() const { return fields_; }
  const fx::InputStabiliser& Stabiliser() const { return stabiliser_; }
  const fx::PoolSlot& ScaledSlot() const { return scaledSlot_; }
  GLsizei ScaledWidth() const { return scaledW_; }
  GLsizei ScaledHeight() const { return scaledH_; }
  const fx::Debris& DebrisSystem() const { return debris_; }

 protected:
  // Last step of the effect's constructor.
  void FrameworkSetup(const char* shaderText, int make3D, int autoMaterial, int maskDefault);
  // Names the parameter that switches the effect's own optional stage, the part of its text under
  // "#if FX_EFFECT_STAGE": frames where the value is 0.001 or less draw with a program built
  // without that part. Without a name the stage is always built in.
  void SetStageParam(const char* name) { stageParam_ = name; }

  FFResult Init() override;
  void StartPrograms() override;
  void Clean() override;
  FFResult Render(const ProcessOpenGLStruct& frame) override;

  // Called with every main-pass binding in place, just before and after the draw.
  virtual void BeforeMainDraw() {}
  virtual void AfterMainDraw() {}
  // After the body-physics passes, with the host viewport restored.
  virtual void AfterFieldPasses() {}
  // Reserved for overlay effects; never called by the framework itself.
  virtual void BindOverlay(GLuint /*program*/) {}
  virtual void UnbindOverlay() {}

 private:
  struct FrameValues;
  // `missing` stands for a parameter the instance does not have.
  float ParamValue(const char* name, float missing = 0.0f) const;
  bool EnsureFieldTargets(GLsizei fw, GLsizei fh);
  FrameValues ReadFrame(const FFGLTextureStruct& input);
  void RunFieldPasses(FrameValues& f);
  void AdvanceFrameTime();
  void RunBodyPhysics(const FrameValues& f);
  void CountBars();
  bool BindScaledTarget(const FrameValues& f);
  // The main program variant this frame needs (the SDK's full program if it does not build),
  // with the SDK's frame uniforms set on it.
  ffgl::Shader& MainProgram(const FrameValues& f);
  void DrawMainPass(const FrameValues& f, bool ownTarget);
  // The main pass, or where the motion reveal may show nothing this frame, the input alone in its
  // place: the GPU draws the one the reveal's queries pass.
  void DrawPicture(const FrameValues& f, bool ownTarget);
  // The program drawing the input alone, once built; until then the main pass alone gives the
  // same picture.
  bool SourceReady();
  void Blit(const FrameValues& f);
  fx::DebrisParams ReadDebrisParams() const;
  void RunDebris(const FrameValues& f, int material, const fx::DebrisParams& params);

  int autoMaterial_ = 0;
  bool motionEnabled_ = false;
  bool motionReveal_ = false;
  bool genericInertia_ = false;
  std::string effectText_;
  std::string stageParam_;
  fx::AssemblyFlags flags_;

  // GPU resources
  fx::MainVariants variants_;
  fx::MaskFieldPasses mask_;
  fx::BodyPhysics physics_;
  fx::InputStabiliser stabiliser_;
  ffgl::Shader blit_;
  bool blitFailed_ = false;
  ffgl::Shader source_;  // the input alone, for frames the reveal shows nothing of
  bool sourceFailed_ = false;
  fx::FieldSet fields_;
  fx::PoolSlot scaledSlot_;
  fx::Debris debris_;

  // Across frames
  float frameDt_ = 1.0f / 60.0f;
  double lastFrameTime_ = -1.0;
  float barCount_ = 0.0f;
  float lastBarPhase_ = 0.0f;
  GLsizei scaledW_ = 0;
  GLsizei scaledH_ = 0;
  diag::FrameMonitor monitor_;
  diag::PassTimer timer_{diag::PassTimesWanted(), stderr};
};
