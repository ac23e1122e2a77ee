#include "plugin.h"

#include <cstdio>

#include "scoped.h"
#include "sdk_glsl.h"

ffglqs::Param* CFFGLPluginManager::GetParam(size_t index) const {
  return index < params_.size() ? params_[index].get() : nullptr;
}

ffglqs::Param* CFFGLPluginManager::GetParam(const std::string& name) const {
  for (const auto& p : params_)
    if (p->GetName() == name) return p.get();
  return nullptr;
}

void CFFGLPlugin::SetHostInfo(const char* name, const char* version) {
  hostName_ = name ? name : "";
  hostVersion_ = version ? version : "";
}

const char* CFFGLPlugin::DisplayText(size_t index) {
  const ffglqs::Param* p = GetParam(index);
  if (!p) return nullptr;
  const auto& elements = p->GetElements();
  const float v = p->GetValue();
  if (!elements.empty()) {
    display_ = elements[static_cast<size_t>(v)];  // SetValue keeps it a valid index
  } else {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", static_cast<double>(v));
    display_ = text;  // at most 31 characters: within the reserved buffer
  }
  return display_.c_str();
}

namespace ffglqs {

std::string Plugin::FragmentSource(const std::string& text) const {
  std::string source = glsl::kFragmentHeader;
  for (const auto& p : Params()) {
    const FFUInt32 type = p->GetType();
    if (type == ffgl::kTypeStandard || type == ffgl::kTypeOption)
      source += "uniform float " + p->GetName() + ";\n";
  }
  source += text;
  return source;
}

void Plugin::SetParamDisplayName(size_t index, std::string text, bool /*notifyHost*/) {
  if (Param* p = GetParam(index)) p->SetDisplayName(std::move(text));
}

FFResult Plugin::InitGL(const FFGLViewportStruct& viewport) {
  // What the set-up made is given back when it fails, also when it throws: the instance's
  // destructor releases no GL object.
  try {
    parallelCompile_ = ffgl::ParallelCompile();
    bool ok = false;
    {
      // Every program the set-up needs is issued before it waits for any, so that a driver can
      // build them side by side; they are then waited for in this order, the first failure
      // failing it.
      ffgl::CompileBatch batch;
      ok = shader_.Compile(glsl::kEffectVertex, FragmentSource()) && quad_.Initialise() &&
           Init() == ffgl::kSuccess && batch.Wait();
    }
    if (!ok) {
      DeInitGL();
      return ffgl::kFail;
    }
    paramLocations_.clear();
    for (const auto& p : Params()) paramLocations_.push_back(shader_.Location(p->GetName().c_str()));
    viewport_ = viewport;
    if (parallelCompile_) StartPrograms();
    return ffgl::kSuccess;
  } catch (...) {
    DeInitGL();
    throw;
  }
}

FFResult Plugin::DeInitGL() {
  shader_.FreeGLResources();
  quad_.Release();
  questions_.Release();
  paramLocations_.clear();
  Clean();
  return ffgl::kSuccess;
}

// Every input the plug-in needs names a texture of this context (or none, 0): binding any other
// name would leave a GL error for the host.
bool Plugin::InputsUsable(const ProcessOpenGLStruct& frame) const {
  if (frame.numInputTextures < GetMinInputs() || (GetMinInputs() > 0 && !frame.inputTextures)) return false;
  for (FFUInt32 i = 0; i < GetMinInputs(); ++i) {
    const FFGLTextureStruct* t = frame.inputTextures[i];
    if (!t || (t->Handle != 0 && !glIsTexture(t->Handle))) return false;
  }
  return true;
}

void Plugin::SetClockUniforms(ffgl::Shader& program) const {
  program.Set("time", clock_.time);
  program.Set("deltaTime", clock_.deltaTime);
  program.Set("frame", static_cast<int>(clock_.frame));
  program.Set("resolution", static_cast<float>(viewport_.width), static_cast<float>(viewport_.height));
  program.Set("bpm", clock_.bpm);
  program.Set("phase", clock_.barPhase);
}

FFResult Plugin::ProcessOpenGL(const ProcessOpenGLStruct& frame) {
  if (!shader_.IsReady() || !InputsUsable(frame)) return ffgl::kFail;
  clock_.Update();
  questions_.NewFrame();
  FFResult result;
  {
    ffgl::ScopedProgram bound(shader_.GetGLID());
    SetClockUniforms(shader_);
    const auto& params = Params();
    for (size_t i = 0; i < params.size() && i < paramLocations_.size(); ++i)
      if (paramLocations_[i] >= 0) glUniform1f(paramLocations_[i], params[i]->GetValue());
    result = Render(frame);
  }
  return result;
}

}  // namespace ffglqs
