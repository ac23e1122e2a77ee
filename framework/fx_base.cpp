#include "fx_base.h"

#include <cmath>
#include <string>
#include <vector>

#include "assembly.h"
#include "framework_glsl.h"
#include "scoped.h"

namespace {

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

  fx::AssemblyFlags flags;
  flags.genericInertia = genericInertia_;
  flags.make3D = make3D != 0;
  flags.motionReveal = motionReveal_;
  SetFragmentShader(fx::AssembleMainCode(text, flags));
}

float FXBase::ParamValue(const char* name, float missing) const {
  const ffglqs::Param* p = GetParam(std::string(name));
  return p ? p->GetValue() : missing;
}

FFResult FXBase::Init() {
  // Built in this order; the first failure fails the set-up (the SDK then cleans up).
  const bool ok = mask_.BuildMask() && mask_.BuildBlur() && mask_.BuildSmoothing();
  return ok ? ffgl::kSuccess : ffgl::kFail;
}

void FXBase::Clean() {
  mask_.Release();
  blit_.FreeGLResources();
  fields_.Release();
  fx::Release(scaledSlot_);
  debris_.Release();
  scaledW_ = scaledH_ = 0;
  blitFailed_ = false;
}

bool FXBase::EnsureFieldTargets(GLsizei fw, GLsizei fh) {
  if (fw == fields_.width && fh == fields_.height && fields_.mask.Exists() && fields_.scratch.Exists()) return true;
  fields_.width = fields_.height = 0;
  if (!fields_.mask.Initialise(fw, fh, GL_RGBA16F) || !fields_.scratch.Initialise(fw, fh, GL_RGBA16F) ||
      !fields_.maskField.side[0].Initialise(fw, fh, GL_RGBA16F) ||
      !fields_.maskField.side[1].Initialise(fw, fh, GL_RGBA16F))
    return false;
  fields_.width = fw;
  fields_.height = fh;
  fields_.maskField.warmup = 2;

  if (motionEnabled_) {
    for (auto& side : fields_.motion.side) {
      if (!side.Initialise(fw, fh, GL_RGBA16F)) return false;
      fx::ClearTarget(side);
    }
    fields_.motion.warmup = 2;
  }
  for (int k = 0; k < 2; ++k) {
    if (!fields_.phys.side[k].Initialise(fw, fh, GL_RGBA16F) || !fields_.spring.side[k].Initialise(fw, fh, GL_RGBA16F))
      return false;
    if (k == 0 && genericInertia_) {
      if (!fields_.inertia.Initialise(fw, fh, GL_RGBA16F)) return false;
      fx::ClearTarget(fields_.inertia);  // read before any inertia pass has written it
    }
    fx::ClearTarget(fields_.phys.side[k]);
    fx::ClearTarget(fields_.spring.side[k]);
  }
  fields_.phys.warmup = 2;
  lastFrameTime_ = -1.0;  // the next frame uses the default time step
  return true;
}

struct FXBase::MainPass {
  GLuint input;
  float maxU, maxV;
  float texelX, texelY;
  bool ownSize;  // drawing into our own target: `resolution` is the render size
  GLsizei w, h;
  bool inertiaPre;
};

void FXBase::DrawMainPass(const MainPass& pass) {
  ffgl::ScopedProgram bound(shader_.GetGLID());
  ffgl::ScopedTexture2D input(0, pass.input);
  shader_.Set("inputTexture", 0);
  shader_.Set("maxUV", pass.maxU, pass.maxV);
  shader_.Set("fieldTexel", pass.texelX, pass.texelY);
  if (pass.ownSize) shader_.Set("resolution", static_cast<float>(pass.w), static_cast<float>(pass.h));
  ffgl::ScopedTexture2D mask(1, fields_.maskField.Current().GetTextureID());
  shader_.Set("maskField", 1);
  shader_.Set("beatClock", BeatClock());
  ffgl::ScopedTexture2D motion(3, motionEnabled_ ? fields_.motion.Current().GetTextureID() : 0);
  if (motionEnabled_) shader_.Set("motionField", 3);
  ffgl::ScopedTexture2D phys(5, fields_.phys.Current().GetTextureID());
  shader_.Set("physField", 5);
  ffgl::ScopedTexture2D inertia(15, pass.inertiaPre ? fields_.inertia.GetTextureID() : 0);
  if (pass.inertiaPre) shader_.Set("inertiaField", 15);
  if (genericInertia_) shader_.Set("fxInertiaPre", pass.inertiaPre ? 1.0f : 0.0f);
  BeforeMainDraw();
  quad_.Draw();
  AfterMainDraw();
}

FFResult FXBase::Render(const ProcessOpenGLStruct& frame) {
  // 1. The input: a texture record with a size the sampling can divide by.
  if (frame.numInputTextures == 0 || !frame.inputTextures || !frame.inputTextures[0]) return ffgl::kFail;
  const FFGLTextureStruct& tex = *frame.inputTextures[0];
  if (tex.Width == 0 || tex.Height == 0 || tex.HardwareWidth == 0 || tex.HardwareHeight == 0) return ffgl::kFail;
  const float maxU = static_cast<float>(tex.Width) / static_cast<float>(tex.HardwareWidth);
  const float maxV = static_cast<float>(tex.Height) / static_cast<float>(tex.HardwareHeight);

  // 2. Field targets for the viewport the host last gave us.
  const GLsizei fieldH = fx::FieldHeight(viewport_.width, viewport_.height);
  if (!EnsureFieldTargets(fx::kFieldWidth, fieldH)) return ffgl::kFail;

  // 3, 4. Mask mode and the host viewport.
  const float scope = ParamValue("Scope");
  const float maskMode = scope < 0.5f ? 2.0f : ParamValue("Mask_Source");
  const float lumaKey = ParamValue("Luma_Key");
  GLint host[4];
  glGetIntegerv(GL_VIEWPORT, host);
  const GLsizei W = host[2], H = host[3];

  // 6. Render scale and size.
  const float s = fx::RenderScale(ParamValue("Render_Scale"), W, H);
  GLsizei w = 0, h = 0;
  fx::RenderSize(W, H, s, w, h);
  const bool inertiaPre = genericInertia_ && static_cast<double>(w) * static_cast<double>(h) > 4000000.0;

  // 8. Smoothing keep factor from the previous frame's time step.
  const float E = ParamValue("Edge_Smooth");
  const double keep = std::pow(0.9 * static_cast<double>(E), 60.0 * static_cast<double>(frameDt_));
  const float amin = 1.0f - static_cast<float>(keep);

  // 11. The input stabiliser and the motion reveal do not run yet: the working input is the
  // host's texture.
  const GLuint working = tex.Handle;

  // 13. Mask field.
  fx::MaskInputs maskIn;
  maskIn.input = working;
  maskIn.maxU = maxU;
  maskIn.maxV = maxV;
  maskIn.maskMode = maskMode;
  maskIn.lumaKey = lumaKey;
  maskIn.amin = E > 0.001f ? amin : 1.0f;
  mask_.Run(quad_, fields_, maskIn);

  // 15. Frame time step from the host time.
  const double now = GetHostTime();
  double dt = 1.0 / 60.0;
  if (lastFrameTime_ >= 0.0 && lastFrameTime_ < now) {
    dt = now - lastFrameTime_;
    dt = dt < 1.0 / 240.0 ? 1.0 / 240.0 : (dt > 1.0 / 15.0 ? 1.0 / 15.0 : dt);
  }
  lastFrameTime_ = now;
  frameDt_ = static_cast<float>(dt);

  // 18.
  glViewport(host[0], host[1], W, H);
  AfterFieldPasses();

  // Bar counter: a wrap of the host's bar phase counts one bar.
  const float p = GetBarPhase();
  if (p < lastBarPhase_ - 0.5f) barCount_ += 1.0f;
  lastBarPhase_ = p;

  // 22. Destination: the debris scene, a pooled target at the render size, or the host's framebuffer.
  fx::DebrisParams debris;
  debris.amount = ParamValue("Debris", debris.amount);
  debris.material = ParamValue("Material", debris.material);
  const int material = fx::DebrisMaterialIndex(debris, autoMaterial_);
  const bool debrisFrame = material >= 0 && debris_.EnsureDebrisResources(w, h);
  bool scaled = false;
  if (!debrisFrame && s < 0.999f) {
    if (!blit_.IsReady() && !blitFailed_ && !blit_.Compile(fx::PassVertexText(), glsl::kBlitPass)) blitFailed_ = true;
    scaled = blit_.IsReady() && fx::Acquire(scaledSlot_, w, h);
    scaledW_ = scaled ? w : 0;
    scaledH_ = scaled ? h : 0;
  }
  const ffgl::RenderTarget* own = debrisFrame ? debris_.Scene() : (scaled ? fx::Target(scaledSlot_) : nullptr);

  // 23, 24. Main pass.
  MainPass pass{working, maxU, maxV, 1.0f / fx::kFieldWidth, 1.0f / static_cast<float>(fieldH), own != nullptr,
                w, h, inertiaPre};
  if (own) {
    ffgl::ScopedFramebuffer fb(own->GetFBOID());
    glViewport(0, 0, w, h);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    DrawMainPass(pass);
  } else {
    DrawMainPass(pass);
  }

  // 25. A reduced frame is stretched over the host viewport.
  if (scaled) {
    glViewport(host[0], host[1], W, H);
    ffgl::ScopedProgram bound(blit_.GetGLID());
    ffgl::ScopedTexture2D src(0, own->GetTextureID());
    blit_.Set("src", 0);
    quad_.Draw();
  }

  // 26. A debris frame: the pieces move, and the final picture goes to the host.
  if (debrisFrame) {
    fx::DebrisStep step;
    step.material = material;
    step.params = debris;
    step.params.collide = ParamValue("Collide", debris.collide);
    step.params.ground = ParamValue("Ground", debris.ground);
    step.params.inertia = ParamValue("Inertia", debris.inertia);
    step.dt = frameDt_;
    step.maskField = fields_.maskField.Current().GetTextureID();
    step.physField = fields_.phys.Current().GetTextureID();
    step.motionField = motionEnabled_ ? fields_.motion.Current().GetTextureID() : 0;
    for (int k = 0; k < 4; ++k) step.viewport[k] = host[k];
    debris_.RunDebrisStep(quad_, step);
  }
  return ffgl::kSuccess;
}
