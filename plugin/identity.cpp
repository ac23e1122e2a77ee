#include "identity.h"

#include <cstring>

#include "framework/fx_base.h"
#include "vex_version.h"

namespace vex {
namespace {

// Copies up to n bytes, stopping after the first zero byte; the rest stays zero.
void CopyField(char* field, const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    field[i] = text[i];
    if (!text[i]) break;
  }
}

FFResult Create(CFFGLPlugin** out) {
  if (!out) return ffgl::kFail;
  FXBase* effect = kIdentity.make();
  const PluginInfoStruct& info = Description().info;
  effect->SetMonitorName(info.PluginName, sizeof info.PluginName);
  *out = effect;
  return ffgl::kSuccess;
}

ffgl::PluginDescription Build() {
  ffgl::PluginDescription d;
  std::memset(&d, 0, sizeof d);
  d.info.APIMajorVersion = kApi.major;
  d.info.APIMinorVersion = kApi.minor;
  CopyField(d.info.PluginUniqueID, kIdentity.code, sizeof d.info.PluginUniqueID);
  CopyField(d.info.PluginName, kIdentity.name, sizeof d.info.PluginName);
  d.info.PluginType = ffgl::kEffect;
  d.extended.PluginMajorVersion = VEX_VERSION_MAJOR;
  d.extended.PluginMinorVersion = VEX_VERSION_MINOR;
  d.extended.Description = "";
  d.extended.About = "";
  d.factory = Create;
  d.ffgl1Only = kApi.ffgl1Only;
  return d;
}

// Built by a static initialiser when the library is loaded, before any host call.
const ffgl::PluginDescription description = Build();

}  // namespace

const ffgl::PluginDescription& Description() { return description; }

}  // namespace vex
