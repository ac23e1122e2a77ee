#include "fx_base.h"

#include <cmath>
#include <string>
#include <vector>

#include "assembly.h"
#include "diagnostics/pass_timer.h"
#include "framework_glsl.h"
#include "scoped.h"
#include "sdk_glsl.h"

namespace {

// Where the main pass draws.
enum class Destination { Host, Scaled, Debris };

enum class When { Always, Motion, Make3D };

struct FrameworkParam {
  const char* name;
  When when;
  float min, max, value;                  // ranged: range and default
  std::vector<const char*> elements = {};  // option: element names (default index in value)
};

// The framework's parameters, in host order after the effect's own. Scope and Mask_Source
// take their defaults from the mask-default argument.
const std::vector<FrameworkParam>& FrameworkParams() {
  static const std::vector<FrameworkParam> table = {
      {"Motion_Mode", When::Motion, 0, 0, 0, {"No Motion", "Motion"}},
      {"Motion", When::Motion, 0, 1, 1.0f},
      {"Motion_Sens", When::Motion, 0, 1, 0.6f},
      {"Motion_Decay", When::Motion, 0, 0.99f, 0.92f},
      {"Studio_3D", When::Make3D, 0, 1, 0.0f},
      {"Debris", When::Always, 0, 1, 0.35f},
      {"Collide", When::Always, 0, 1, 1.0f},
      {"Ground", When::Always, 0, 1, 1.0f},
      {"Material", When::Always, 0, 0, 0,
       {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light", "Sparks",
        "Sand Dust", "Digital"}},
      {"Edge_Smooth", When::Always, 0, 1, 0.8f},
      {"Inertia", When::Always, 0, 2, 1.0f},
      {"Scope", When::Always, 0, 0, 1, {"Full Frame", "Person"}},
      {"Mask_Source", When::Always, 0, 0, 0, {"Alpha (VexAlpha)", "Luma Key"}},
      {"Luma_Key", When::Always, 0, 1, 0.12f},
      {"Render_Scale", When::Always, 0, 0, 0, {"Auto", "Full", "75%", "50%"}},
  };
  return table;
}

std::string DisplayName(std::string name) {
  for (char& c : name)
    if (c == '_') c = ' ';
  return name;
}

}  // namespace

void FXBase::FrameworkSetup(const char* shaderText, int make3D, int autoMaterial, int maskDefault) {
  autoMaterial_ = autoMaterial < 0 ? 0 : (autoMaterial > 9 ? 9 : autoMaterial);
  const bool ownMotion = GetParam(std::string("Motion_Sens")) != nullptr;
  motionReveal_ = motionEnabled_ = !ownMotion;
  const std::string text = shaderText ? shaderText : "";
  genericInertia_ = text.find("bodyVel") == std::string::npos && text.find("inertia") == std::string::npos;

  for (const FrameworkParam& row : FrameworkParams()) {
    if ((row.when == When::Motion && !motionEnabled_) || (row.when == When::Make3D && !make3D)) continue;
    const std::string name = row.name;
    if (row.elements.empty()) {
      AddParam(ffglqs::ParamRange::Create(name, row.value, {row.min, row.max}));
      continue;
    }
    size_t index = static_cast<size_t>(row.value);
    if (name == "Scope") index = maskDefault == 2 ? 0 : 1;
    if (name == "Mask_Source") index = maskDefault == 1 ? 1 : 0;
    AddParam(ffglqs::ParamOption::Create(name, {row.elements.begin(), row.elements.end()}, index));
  }

  for (size_t i = 0; i < GetNumParams(); ++i) SetParamDisplayName(i, DisplayName(GetParam(i)->GetName()), false);

  effectText_ = text;
  flags_.genericInertia = genericInertia_;
  flags_.make3D = make3D != 0;
  flags_.motionReveal = motionReveal_;
  SetFragmentShader(fx::AssembleMainCode(text, flags_));
}

float FXBase::ParamValue(const char* name, float missing) const {
  const ffglqs::Param* p = GetParam(std::string(name));
  return p ? p->GetValue() : missing;
}

FFResult FXBase::Init() {
  // Built in this order; the first failure fails the set-up (the SDK then cleans up).
  const bool ok = mask_.BuildMask(motionEnabled_) && mask_.BuildBlur() &&
                  physics_.BuildPhysics() && stabiliser_.Build() && mask_.BuildSmoothing() &&
                  (!genericInertia_ || physics_.BuildInertia());
  return ok ? ffgl::kSuccess : ffgl::kFail;
}

void FXBase::StartPrograms() {
  // Nothing draws in their place: a frame that needs one later should find it built.
  debris_.StartPrograms();
  if (motionReveal_) stabiliser_.StartReveal();
  if (!blit_.Start(fx::PassVertexText(), glsl::kBlitPass)) blitFailed_ = true;
}

void FXBase::Clean() {
  variants_.Release();
  mask_.Release();
  physics_.Release();
  stabiliser_.Release();
  blit_.FreeGLResources();
  source_.FreeGLResources();
  fields_.Release();
  fx::Release(scaledSlot_);
  debris_.Release();
  monitor_.Release();
  timer_.Release();
  scaledW_ = scaledH_ = 0;
  blitFailed_ = false;
  sourceFailed_ = false;
}

bool FXBase::EnsureFieldTargets(GLsizei fw, GLsizei fh) {
  if (fw == fields_.width && fh == fields_.height && fields_.mask.Exists() && fields_.scratch.Exists()) return true;
  if (!fields_.Create(fw, fh, motionEnabled_, genericInertia_)) return false;
  lastFrameTime_ = -1.0;  // the next frame uses the default time step
  return true;
}

// What one frame decides once, before any pass runs.
struct FXBase::FrameValues {
  GLuint input = 0;    // the host's input texture
  GLuint working = 0;  // what every pass from the mask pass on samples
  GLsizei allocW = 0, allocH = 0;
  GLsizei usedW = 0, usedH = 0;
  float maxU = 1, maxV = 1;
  float texelX = 0, texelY = 0;
  GLint host[4] = {0, 0, 0, 0};  // the host viewport
  float scale = 1;
  GLsizei w = 0, h = 0;  // render size
  bool inertiaPre = false;
  float edgeSmooth = 0, amin = 1;
  float maskMode = 0, lumaKey = 0;
  bool scope = false, reveal = false;
};

FXBase::FrameValues FXBase::ReadFrame(const FFGLTextureStruct& tex) {
  FrameValues f;
  f.input = f.working = tex.Handle;
  f.allocW = static_cast<GLsizei>(tex.HardwareWidth);
  f.allocH = static_cast<GLsizei>(tex.HardwareHeight);
  f.usedW = static_cast<GLsizei>(tex.Width);
  f.usedH = static_cast<GLsizei>(tex.Height);
  f.maxU = static_cast<float>(tex.Width) / static_cast<float>(tex.HardwareWidth);
  f.maxV = static_cast<float>(tex.Height) / static_cast<float>(tex.HardwareHeight);
  f.texelX = 1.0f / static_cast<float>(fields_.width);
  f.texelY = 1.0f / static_cast<float>(fields_.height);

  const float scope = ParamValue("Scope");
  f.scope = scope >= 0.5f;
  f.maskMode = f.scope ? ParamValue("Mask_Source") : 2.0f;
  f.lumaKey = ParamValue("Luma_Key");
  glGetIntegerv(GL_VIEWPORT, f.host);

  f.scale = fx::RenderScale(ParamValue("Render_Scale"), f.host[2], f.host[3]);
  fx::RenderSize(f.host[2], f.host[3], f.scale, f.w, f.h);
  f.inertiaPre = genericInertia_ && static_cast<double>(f.w) * static_cast<double>(f.h) > 4000000.0;

  // Smoothing keep factor from the previous frame's time step.
  f.edgeSmooth = ParamValue("Edge_Smooth");
  const double keep = std::pow(0.9 * static_cast<double>(f.edgeSmooth), 60.0 * static_cast<double>(frameDt_));
  f.amin = 1.0f - static_cast<float>(keep);
  f.reveal = motionReveal_ && ParamValue("Motion_Mode") > 0.5f && ParamValue("Motion") > 0.001f;
  return f;
}

void FXBase::RunFieldPasses(FrameValues& f) {
  // Motion parameters, read once for the reveal and the motion field (declared only with motion).
  const float sens = motionEnabled_ ? ParamValue("Motion_Sens") : 0.6f;
  const float decay = motionEnabled_ ? fx::FrameDecay(ParamValue("Motion_Decay"), frameDt_) : 0.92f;

  // Stabiliser and reveal; the stabilised input is the working input from here on.
  fx::StabiliserInputs stab;
  stab.input = f.input;
  stab.allocW = f.allocW;
  stab.allocH = f.allocH;
  stab.usedW = f.usedW;
  stab.usedH = f.usedH;
  stab.scaled = f.scale < 0.999f;
  stab.renderW = f.w;
  stab.renderH = f.h;
  stab.scope = f.scope;
  stab.edgeSmooth = f.edgeSmooth;
  stab.reveal = f.reveal;
  // At full weight a frame whose trail shows nothing is the input itself (DrawPicture).
  stab.askReveal = f.reveal && ParamValue("Motion") >= 1.0f && questions_.Allowed();
  stab.amin = f.amin;
  stab.sens = sens;
  stab.decay = decay;
  f.working = stabiliser_.Run(quad_, stab);

  fx::MaskInputs mask;
  mask.input = f.working;
  mask.maxU = f.maxU;
  mask.maxV = f.maxV;
  mask.maskMode = f.maskMode;
  mask.lumaKey = f.lumaKey;
  mask.amin = f.edgeSmooth > 0.001f ? f.amin : 1.0f;
  fx::MotionInputs motion;
  motion.sens = sens;
  motion.decay = decay;
  if (motionEnabled_) mask.motion = &motion;
  timer_.Begin(diag::kFields);
  mask_.Run(quad_, fields_, mask);
}

void FXBase::AdvanceFrameTime() {
  const double now = GetHostTime();
  double dt = 1.0 / 60.0;
  if (lastFrameTime_ >= 0.0 && lastFrameTime_ < now) {
    dt = now - lastFrameTime_;
    dt = dt < 1.0 / 240.0 ? 1.0 / 240.0 : (dt > 1.0 / 15.0 ? 1.0 / 15.0 : dt);
  }
  lastFrameTime_ = now;
  frameDt_ = static_cast<float>(dt);
}

void FXBase::RunBodyPhysics(const FrameValues& f) {
  fx::PhysicsInputs in;
  in.dt = frameDt_;
  in.inertia = ParamValue("Inertia");
  in.preblur = f.inertiaPre;
  in.aspYX = static_cast<float>(f.host[3]) / static_cast<float>(f.host[2] > 1 ? f.host[2] : 1);
  physics_.Run(quad_, fields_, in);
}

void FXBase::CountBars() {
  // A wrap of the host's bar phase counts one bar.
  const float p = GetBarPhase();
  if (p < lastBarPhase_ - 0.5f) barCount_ += 1.0f;
  lastBarPhase_ = p;
}

bool FXBase::BindScaledTarget(const FrameValues& f) {
  if (f.scale >= 0.999f) return false;
  if (!blit_.IsReady() && !blitFailed_ && !blit_.Compile(fx::PassVertexText(), glsl::kBlitPass)) blitFailed_ = true;
  const bool ok = blit_.IsReady() && fx::Acquire(scaledSlot_, f.w, f.h);
  scaledW_ = ok ? f.w : 0;
  scaledH_ = ok ? f.h : 0;
  return ok;
}

ffgl::Shader& FXBase::MainProgram(const FrameValues& f) {
  // Each test as the stage's own in the shader, so a variant leaves out only what cannot act.
  fx::VariantNeeds needs;
  needs.inertia = ParamValue("Inertia") > 0.0f;
  needs.inertiaPre = f.inertiaPre;
  needs.make3D = ParamValue("Studio_3D") > 0.001f;
  needs.reveal = f.reveal;
  needs.stage = stageParam_.empty() || !(ParamValue(stageParam_.c_str(), 1.0f) <= 0.001f);
  ffgl::Shader* variant = variants_.Get(
      fx::VariantFlags(flags_, needs),
      [&](const fx::AssemblyFlags& flags) { return FragmentSource(fx::AssembleMainCode(effectText_, flags)); },
      glsl::kEffectVertex, CompilesInParallel());
  if (!variant) return shader_;  // uniforms already set by the SDK
  ffgl::Shader& program = *variant;
  ffgl::ScopedProgram bound(program.GetGLID());
  SetClockUniforms(program);
  for (const auto& p : Params()) {
    const FFUInt32 type = p->GetType();
    if (type == ffgl::kTypeStandard || type == ffgl::kTypeOption) program.Set(p->GetName().c_str(), p->GetValue());
  }
  return program;
}

void FXBase::DrawMainPass(const FrameValues& f, bool ownTarget) {
  ffgl::Shader& shader = MainProgram(f);
  ffgl::ScopedProgram bound(shader.GetGLID());
  ffgl::ScopedTexture2D input(0, f.working);
  shader.Set("inputTexture", 0);
  shader.Set("maxUV", f.maxU, f.maxV);
  shader.Set("fieldTexel", f.texelX, f.texelY);
  if (ownTarget) shader.Set("resolution", static_cast<float>(f.w), static_cast<float>(f.h));
  ffgl::ScopedTexture2D mask(1, fields_.maskField.Current().GetTextureID());
  shader.Set("maskField", 1);
  shader.Set("beatClock", BeatClock());
  ffgl::ScopedTexture2D motion(3, motionEnabled_ ? fields_.motion.Current().GetTextureID() : 0);
  if (motionEnabled_) shader.Set("motionField", 3);
  ffgl::ScopedTexture2D phys(5, fields_.body.Current(fx::kPhysLayer).GetTextureID());
  shader.Set("physField", 5);
  ffgl::ScopedTexture2D inertia(15, f.inertiaPre ? fields_.inertia.GetTextureID() : 0);
  if (f.inertiaPre) shader.Set("inertiaField", 15);
  if (genericInertia_) shader.Set("fxInertiaPre", f.inertiaPre ? 1.0f : 0.0f);
  // Always a defined texture: without a reveal trail the default texture reads (0, 0, 0, 1),
  // that is, nothing moves.
  ffgl::ScopedTexture2D reveal(6, motionReveal_ ? stabiliser_.RevealTexture() : 0);
  if (motionReveal_) shader.Set("revealField", 6);
  BeforeMainDraw();
  quad_.Draw();
  AfterMainDraw();
}

void FXBase::DrawPicture(const FrameValues& f, bool ownTarget) {
  // Asked only with "Motion" at its full weight, where a frame whose trail reveals nothing is the
  // input itself.
  const GLuint none = stabiliser_.RevealQuery(1);
  if (!none || !SourceReady()) {
    DrawMainPass(f, ownTarget);
    return;
  }
  {
    ffgl::ScopedConditionalRender when(none);
    ffgl::ScopedProgram bound(source_.GetGLID());
    ffgl::ScopedTexture2D input(0, f.working);
    source_.Set("inputTexture", 0);
    source_.Set("maxUV", f.maxU, f.maxV);
    quad_.Draw();
  }
  ffgl::ScopedConditionalRender when(stabiliser_.RevealQuery(0));
  DrawMainPass(f, ownTarget);
}

bool FXBase::SourceReady() {
  if (source_.IsReady() || sourceFailed_) return source_.IsReady();
  if (!CompilesInParallel()) {
    sourceFailed_ = !source_.Compile(glsl::kEffectVertex, glsl::kSourcePass);
  } else if (!source_.Started()) {
    sourceFailed_ = !source_.Start(glsl::kEffectVertex, glsl::kSourcePass);
  }
  // A failed build gives its program back.
  if (!source_.IsReady() && source_.Started() && !source_.Poll()) sourceFailed_ = !source_.Started();
  return source_.IsReady();
}

void FXBase::Blit(const FrameValues& f) {
  ffgl::SetViewport(f.host[0], f.host[1], f.host[2], f.host[3]);
  ffgl::ScopedProgram bound(blit_.GetGLID());
  ffgl::ScopedTexture2D src(0, fx::Target(scaledSlot_)->GetTextureID());
  blit_.Set("src", 0);
  quad_.Draw();
}

fx::DebrisParams FXBase::ReadDebrisParams() const {
  fx::DebrisParams p;
  p.amount = ParamValue("Debris", p.amount);
  p.material = ParamValue("Material", p.material);
  p.collide = ParamValue("Collide", p.collide);
  p.ground = ParamValue("Ground", p.ground);
  p.inertia = ParamValue("Inertia", p.inertia);
  return p;
}

// After the main pass of a debris frame: the pieces move, and the final picture goes to the host.
void FXBase::RunDebris(const FrameValues& f, int material, const fx::DebrisParams& params) {
  fx::DebrisStep step;
  step.material = material;
  step.params = params;
  step.dt = frameDt_;
  step.maskField = fields_.maskField.Current().GetTextureID();
  step.physField = fields_.body.Current(fx::kPhysLayer).GetTextureID();
  step.motionField = motionEnabled_ ? fields_.motion.Current().GetTextureID() : 0;
  for (int k = 0; k < 4; ++k) step.viewport[k] = f.host[k];
  step.ask = questions_.Allowed();
  debris_.RunDebrisStep(quad_, step);
}

FFResult FXBase::Render(const ProcessOpenGLStruct& frame) {
  // The input: a texture record with a size the sampling can divide by.
  if (frame.numInputTextures == 0 || !frame.inputTextures || !frame.inputTextures[0]) return ffgl::kFail;
  const FFGLTextureStruct& tex = *frame.inputTextures[0];
  if (tex.Width == 0 || tex.Height == 0 || tex.HardwareWidth == 0 || tex.HardwareHeight == 0) return ffgl::kFail;
  // Field targets for the viewport the host last gave us.
  if (!EnsureFieldTargets(fx::kFieldWidth, fx::FieldHeight(viewport_.width, viewport_.height))) return ffgl::kFail;

  FrameValues f = ReadFrame(tex);
  monitor_.FrameBegin();
  diag::PassTimer& timer = timer_;
  timer.Begin(diag::kStab);
  RunFieldPasses(f);
  AdvanceFrameTime();
  RunBodyPhysics(f);
  ffgl::SetViewport(f.host[0], f.host[1], f.host[2], f.host[3]);
  AfterFieldPasses();
  // Slots kept for the passes that run between the fields and the main pass.
  timer.Begin(diag::kHist);
  timer.Begin(diag::kPre);
  timer.Begin(diag::kState);
  CountBars();

  // Destination: the debris scene, a pooled target at the render size, or the host's framebuffer.
  timer.Begin(diag::kMain);
  const fx::DebrisParams debris = ReadDebrisParams();
  const int material = fx::DebrisMaterialIndex(debris, autoMaterial_);
  const Destination to = material >= 0 && debris_.EnsureDebrisResources(f.w, f.h) ? Destination::Debris
                         : BindScaledTarget(f)                                       ? Destination::Scaled
                                                                                     : Destination::Host;
  if (to == Destination::Host) {
    DrawPicture(f, false);
  } else {
    const ffgl::RenderTarget* own = to == Destination::Debris ? debris_.Scene() : fx::Target(scaledSlot_);
    ffgl::ScopedFramebuffer fb(own->GetFBOID());
    ffgl::SetViewport(0, 0, f.w, f.h);
    {
      ffgl::ScopedClearColour colour;
      glClear(GL_COLOR_BUFFER_BIT);
    }
    DrawPicture(f, true);
  }
  if (to == Destination::Scaled) {
    timer.Begin(diag::kBlit);
    Blit(f);
  }
  if (to == Destination::Debris) {
    timer.Begin(diag::kDebris);
    RunDebris(f, material, debris);
  }
  timer.Report();
  monitor_.FrameEnd(f.host[2], f.host[3], f.scale);
  return ffgl::kSuccess;
}
